#!/usr/bin/env bash
# Compares what the Windows build (under Wine) and the Linux build read from
# the same Wine prefix.
#   differential.sh calls STATE WINDOWS_BUILD LINUX_BUILD
#       every answer of the four registry calls for the call-level case
#   differential.sh programs STATE WINDOWS_BUILD LINUX_BUILD
#       pondrake.exe --print and pondrake --print --prefix, case by case
#   differential.sh hives STATE WINDOWS_BUILD LINUX_BUILD
#       pondrake.exe --print --hive and pondrake --print --hive on the same
#       hive files: each layout the test writer makes, the sample tree, damage
set -euo pipefail

mode=$1 state=$2 windows=$3 linux=$4
here=$(dirname "$0")
run() { "$here/wine-run.sh" run "$state" "$@"; }
prefix=$("$here/wine-run.sh" prefix "$state")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

need() {
  [ -x "$1" ] || { echo "missing $1: build the Linux side first (cmake --build --preset dev)" >&2; exit 1; }
}

# Writes a case into the prefix and waits until system.reg holds it.
fill() {
  run "$windows/tests/differential/registry_fill.exe" "$1"
  "$here/wine-run.sh" flush "$state"
}

# Compares two outputs: the Windows one is in the prefix's ANSI code page
# (1252) with CR LF line ends, the Linux one in UTF-8 with LF.
same() {
  iconv -f CP1252 -t UTF-8 <"$work/$2" | tr -d '\r' >"$work/$2.lf"
  diff -u --label "windows $1" --label "linux $1" "$work/$2.lf" "$work/$3"
}

# Both programs' answers for one case: w.out/w.err and l.out/l.err, and statuses.
compare_runs() {
  if same "$1 stdout" w.out l.out && same "$1 stderr" w.err l.err && [ "$2" = "$3" ]; then
    echo "same: $1 (exit $2) $(tr '\r\n' '  ' <"$work/l.out")"
  else
    echo "DIFFERENT: $1 (exit windows $2, linux $3)"
    return 1
  fi
}

case $mode in
  calls)
    need "$linux/tests/differential/registry_dump"
    fill calls
    run "$windows/tests/differential/registry_dump.exe" >"$work/windows.txt"
    "$linux/tests/differential/registry_dump" "$prefix" >"$work/linux.txt"
    same dump windows.txt linux.txt
    echo "same dump: $(wc -l <"$work/linux.txt") lines"
    ;;
  programs)
    need "$linux/bin/pondrake"
    failed=0
    for name in $(run "$windows/tests/differential/registry_fill.exe" --list | tr -d '\r'); do
      fill "$name"
      set +e
      run "$windows/bin/pondrake.exe" --print >"$work/w.out" 2>"$work/w.err"
      windowsStatus=$?
      QT_QPA_PLATFORM=offscreen "$linux/bin/pondrake" --print --prefix "$prefix" \
        >"$work/l.out" 2>"$work/l.err"
      linuxStatus=$?
      set -e
      compare_runs "$name" "$windowsStatus" "$linuxStatus" || failed=1
    done
    exit $failed
    ;;
  hives)
    need "$linux/bin/pondrake"
    need "$linux/tests/support/hive_make"
    "$linux/tests/support/hive_make" cases "$work/cases" >/dev/null
    "$linux/tests/support/hive_make" sample "$work/cases/tree" >/dev/null
    cp "$work/cases/tree/Windows/System32/config/SOFTWARE" "$work/cases/sample-hive"
    head -c 6000 "$work/cases/sample-hive" >"$work/cases/cut-short"
    # Hostile hives: lists and big-data segments claimed again and again.
    "$linux/tests/support/hive_make" repeated-list "$work/cases/repeated-list" 200 >/dev/null
    "$linux/tests/support/hive_make" repeated-segment "$work/cases/repeated-segment" 6000 >/dev/null
    printf 'not a hive' >"$work/cases/junk"
    failed=0
    for file in "$work"/cases/*; do
      [ -f "$file" ] || continue
      name=$(basename "$file")
      set +e
      run "$windows/bin/pondrake.exe" --print --hive "$(winepath -w "$file")" \
        >"$work/w.out" 2>"$work/w.err"
      windowsStatus=$?
      "$linux/bin/pondrake" --print --hive "$file" >"$work/l.out" 2>"$work/l.err"
      linuxStatus=$?
      set -e
      # Messages name the file as each system writes its path.
      sed -i "s|$(winepath -w "$file" | sed 's/\\/\\\\/g')|FILE|g" "$work/w.err"
      sed -i "s|$file|FILE|g" "$work/l.err"
      compare_runs "$name" "$windowsStatus" "$linuxStatus" || failed=1
    done
    exit $failed
    ;;
  *)
    echo "usage: $0 calls|programs|hives STATE WINDOWS_BUILD LINUX_BUILD" >&2
    exit 2
    ;;
esac
