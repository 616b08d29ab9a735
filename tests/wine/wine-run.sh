#!/usr/bin/env bash
# A throw-away Wine prefix for one test run, shared by its tests.
#   wine-run.sh setup STATE            makes the prefix, notes its folder in STATE
#   wine-run.sh run STATE PROGRAM ARG  runs a Windows program in it
#   wine-run.sh gui STATE PROGRAM ARG  the same on a display of its own (Xvfb)
#   wine-run.sh prefix STATE           prints the prefix's folder
#   wine-run.sh flush STATE            waits until its registry is on disk
#   wine-run.sh cleanup STATE          stops its wineserver and removes it
set -euo pipefail

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
action=$1 state=$2
shift 2

case $action in
  setup)
    folder=$(mktemp -d)
    export WINEPREFIX=$folder/prefix
    wineboot -i >/dev/null 2>&1
    wineserver -w
    echo "$folder" >"$state"
    ;;
  run)
    WINEPREFIX=$("$0" prefix "$state")
    export WINEPREFIX
    exec wine "$@"
    ;;
  gui)
    WINEPREFIX=$("$0" prefix "$state")
    export WINEPREFIX
    # Programs still running from earlier tests have no display to share.
    wineserver -k 2>/dev/null || true
    exec xvfb-run -a -s "-screen 0 1024x768x24" \
      sh -c 'wine "$@"; status=$?; wineserver -k 2>/dev/null; exit $status' gui "$@"
    ;;
  prefix)
    [ -f "$state" ] && [ -s "$state" ] ||
      { echo "no Wine prefix noted in $state: run the wine_prefix_setup test first" >&2; exit 1; }
    folder=$(cat "$state")
    [ -d "$folder/prefix" ] || { echo "no Wine prefix in $folder" >&2; exit 1; }
    echo "$folder/prefix"
    ;;
  flush)
    # The registry is written out when the last program ends and the server
    # stops after it.
    WINEPREFIX=$("$0" prefix "$state") wineserver -w
    ;;
  cleanup)
    [ -f "$state" ] && [ -s "$state" ] || exit 0
    folder=$(cat "$state")
    WINEPREFIX=$folder/prefix wineserver -k 2>/dev/null || true
    rm -rf "$folder" "$state"
    ;;
  *)
    echo "usage: $0 setup|run|gui|prefix|flush|cleanup STATE [PROGRAM ARGS...]" >&2
    exit 2
    ;;
esac
