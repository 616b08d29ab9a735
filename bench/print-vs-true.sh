#!/usr/bin/env bash
# Whole-process timing of `pondrake --print` against /bin/true: what the
# command line costs beyond starting a process at all, over a system.reg of
# real size (1.7 MB): one generated with Inventor's keys last, and the one of
# a fresh Wine prefix, without Inventor (both views are looked through) and
# with Inventor's keys added. Prints the medians and their ratios (goal: at
# most 2) and fails above a ratio of 4, room for a noisy machine.
# Usage: bench/print-vs-true.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-41}

cmake --preset release >/dev/null
cmake --build --preset release --target wine_registry_bench pondrake >/dev/null
pondrake=build/release/bin/pondrake

work=$(mktemp -d)
fresh=
trap '[ -n "$fresh" ] && WINEPREFIX="$fresh" wineserver -k 2>/dev/null; rm -rf "$work" ${fresh:+"$fresh"}' EXIT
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

true_ms=$(median_ms /bin/true)
echo "/bin/true: $true_ms ms"
failed=0
for name in "${prefixes[@]}"; do
  prefix=$work/$name
  "$pondrake" --print --prefix "$prefix" >/dev/null 2>&1 || true  # warm the caches
  print_ms=$(median_ms "$pondrake" --print --prefix "$prefix" 2>/dev/null || true)
  if [ "$name" != fresh ]; then
    grep -q "^Serial: 400-12345678" "$work/out" || { echo "pondrake printed no serial for $name"; exit 1; }
  fi
  echo "pondrake --print, $name ($(stat -c %s "$prefix/system.reg") bytes): $print_ms ms"
  awk -v p="$print_ms" -v t="$true_ms" -v n="$name" 'BEGIN {
    r = p / t; printf "ratio pondrake/true, %s: %.2f (goal 2.00, limit 4.00)\n", n, r; exit (r > 4.0) }' ||
    failed=1
done
exit $failed
