#!/usr/bin/env bash
# Peak resident memory of one run over many sources against a run over one:
# 30 prefixes, each with a serial of 40 MB, read by one
# `pondrake --format json` run. Records are written and let go as they come,
# so the many cost what as many sources as there are cores cost at once, not
# what all of them do. Prints both peaks and their ratio (goal: at most the
# number of cores, 2 here) and fails above 3.
# Usage: bench/sources-memory.sh [sources] [serial-MB]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-30}
megabytes=${2:-40}
runs=1

cmake --preset release >/dev/null
cmake --build --preset release --target pondrake >/dev/null
pondrake=build/release/bin/pondrake

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/prefix"
{
  printf 'WINE REGISTRY Version 2\n'
  printf '[Software\\\\Autodesk\\\\Inventor\\\\24.0\\\\System\\\\License] 1\n"SerialNumber"="400-'
  head -c $((megabytes * 1024 * 1024)) /dev/zero | tr '\0' 7
  printf '"\n[Software\\\\Autodesk\\\\Inventor\\\\Current Version] 1\n"RegistryVersion"="24.0"\n'
} >"$work/prefix/system.reg"
sources=()
for ((i = 0; i < count; i++)); do
  ln -s "$work/prefix" "$work/prefix-$i"
  sources+=(--prefix "$work/prefix-$i")
done

source bench/timing.sh

one_kb=$(peak_kb "$pondrake" --format json --prefix "$work/prefix")
many_kb=$(peak_kb "$pondrake" --format json "${sources[@]}")
[ "$(grep -c '"status":"ok"' "$work/out")" = "$count" ] || { echo "not every source was read"; exit 1; }
cores=$(nproc)
awk -v a="$one_kb" -v b="$many_kb" -v n="$count" -v m="$megabytes" -v c="$cores" 'BEGIN {
  printf "peak memory, serials of %d MB: one source %.1f MB, %d sources %.1f MB\n", m, a / 1024, n, b / 1024
  r = b / a; printf "ratio: %.2f (goal %d, the cores; limit 3)\n", r, c; exit (r > 3) }'
