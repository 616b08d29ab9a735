#!/usr/bin/env bash
# What looking for other Windows installations costs a run when there are
# none: `pondrake --print` with no source (its own prefix, then the mount
# table and the partitions) against the same prefix named (no looking), whole
# processes, medians. Goal: at most 1 ms more; fails above 3 ms, room for a
# noisy machine.
# Usage: bench/discovery-cost.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-101}

cmake --preset release >/dev/null
cmake --build --preset release --target wine_registry_bench pondrake >/dev/null
pondrake=$PWD/build/release/bin/pondrake

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/prefix"
build/release/bench/wine_registry_bench --generate "$work/prefix/system.reg" 1.7

export WINEPREFIX=$work/prefix
"$pondrake" --print >/dev/null  # warm the caches
found=$("$pondrake" --format csv | tail -n +3 | cut -d, -f1)
[[ -z $found ]] || echo "note: this machine has Windows installations mounted: $found"
# Taken in turns, so that a machine getting busier weighs on both alike.
named=() unnamed=()
for ((i = 0; i < runs; i++)); do
  start=$(date +%s%N); "$pondrake" --print --prefix "$work/prefix" >"$work/out"; end=$(date +%s%N)
  named+=($(((end - start) / 1000)))
  start=$(date +%s%N); "$pondrake" --print >"$work/out"; end=$(date +%s%N)
  unnamed+=($(((end - start) / 1000)))
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'; }
named_ms=$(median "${named[@]}")
unnamed_ms=$(median "${unnamed[@]}")
grep -q "^Serial: " "$work/out" || { echo "pondrake printed no serial"; exit 1; }
echo "pondrake --print --prefix P: $named_ms ms"
echo "pondrake --print (looks):    $unnamed_ms ms"
awk -v u="$unnamed_ms" -v n="$named_ms" 'BEGIN {
  d = u - n; printf "looking costs: %.2f ms (goal 1.00, limit 3.00)\n", d; exit (d > 3.0) }'
