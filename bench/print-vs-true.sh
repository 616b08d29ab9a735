#!/usr/bin/env bash
# Whole-process timing of `pondrake --print` against /bin/true: what the
# command line costs beyond starting a process at all. Over a system.reg of
# real size (1.7 MB): one generated with Inventor's keys last, and the one of
# a fresh Wine prefix, without Inventor (both views are looked through) and
# with Inventor's keys added (goal: at most 2); and on the 8 KB sample hive,
# the start-up alone (goal: at most 1.5). Prints the medians and their ratios
# and fails above twice the goal, room for a noisy machine.
# Usage: bench/print-vs-true.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-41}

cmake --preset release >/dev/null
cmake --build --preset release --target wine_registry_bench pondrake >/dev/null
pondrake=build/release/bin/pondrake

work=$(mktemp -d)
fresh=
# wineserver -k fails when the server has already gone: not this script's failure.
trap 'if [ -n "$fresh" ]; then WINEPREFIX="$fresh" wineserver -k 2>/dev/null || true; fi
      rm -rf "$work" ${fresh:+"$fresh"}' EXIT
mkdir "$work/generated"
build/release/bench/wine_registry_bench --generate "$work/generated/system.reg" 1.7

prefixes=(generated)
if command -v wineboot >/dev/null; then
  fresh=$(mktemp -d)
  WINEPREFIX="$fresh" WINEDEBUG=-all wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX="$fresh" wineserver -w
  if [ -s "$fresh/system.reg" ]; then
    mkdir "$work/fresh" "$work/fresh-inventor"
    cp "$fresh/system.reg" "$work/fresh/"
    { cat "$fresh/system.reg"
      printf '\n[Software\\\\Autodesk\\\\Inventor\\\\24.0\\\\System\\\\License] 1733990400\n'
      printf '"SerialNumber"="400-12345678"\n\n'
      printf '[Software\\\\Autodesk\\\\Inventor\\\\Current Version] 1733990400\n'
      printf '"RegistryVersion"="24.0"\n'; } >"$work/fresh-inventor/system.reg"
    prefixes+=(fresh fresh-inventor)
  else
    echo "wineboot made no system.reg: the fresh prefix is not timed"
  fi
else
  echo "no wineboot: the fresh prefix is not timed"
fi

source bench/timing.sh

# compare WHAT GOAL EXPECT ARGS...: EXPECT is the serial line looked for, or "".
failed=0
true_ms=$(median_ms /bin/true)
echo "/bin/true: $true_ms ms"
compare() {
  local what=$1 goal=$2 expect=$3
  shift 3
  "$pondrake" --print "$@" >/dev/null 2>&1 || true  # warm the caches
  local print_ms
  print_ms=$(median_ms "$pondrake" --print "$@" 2>/dev/null || true)
  if [ -n "$expect" ]; then
    grep -q "^$expect" "$work/out" || { echo "pondrake printed no serial for $what"; exit 1; }
  fi
  echo "pondrake --print, $what: $print_ms ms"
  awk -v p="$print_ms" -v t="$true_ms" -v g="$goal" -v n="$what" 'BEGIN {
    r = p / t; printf "ratio pondrake/true, %s: %.2f (goal %.2f, limit %.2f)\n", n, r, g, 2 * g
    exit (r > 2 * g) }' || failed=1
}
for name in "${prefixes[@]}"; do
  expect="Serial: 400-12345678"
  [ "$name" = fresh ] && expect=""
  compare "$name system.reg ($(stat -c %s "$work/$name/system.reg") bytes)" 2 "$expect" \
    --prefix "$work/$name"
done
compare "the 8 KB sample hive" 1.5 "Serial: " --hive examples/windows/Windows/System32/config/SOFTWARE
exit "$failed"
