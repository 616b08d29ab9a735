#!/usr/bin/env bash
# A throw-away Wine prefix for one test run, shared by its tests.
#   wine-run.sh setup STATE            makes the prefix, notes its folder in STATE
#   wine-run.sh run STATE PROGRAM ARG  runs a Windows program in it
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
    [ -s "$state" ] || { echo "no Wine prefix: run the wine_prefix_setup test first" >&2; exit 1; }
    export WINEPREFIX=$(cat "$state")/prefix
    exec wine "$@"
    ;;
  cleanup)
    [ -s "$state" ] || exit 0
    folder=$(cat "$state")
    WINEPREFIX=$folder/prefix wineserver -k 2>/dev/null || true
    rm -rf "$folder" "$state"
    ;;
  *)
    echo "usage: $0 setup|run|cleanup STATE [PROGRAM ARGS...]" >&2
    exit 2
    ;;
esac
