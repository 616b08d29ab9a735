#!/usr/bin/env bash
# Whole-process timing over a 100 MB system.reg: `pondrake --print --prefix`
# against `grep -c '^\['` on the same file. Prints the
# median of each, their ratio and the peak memory of one run of each; fails
# above a ratio of 1.5 (the goal is 0.8; the rest is room for a busy machine).
# Usage: bench/registry-vs-grep.sh [megabytes] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."

pondrake=build/release/bin/pondrake
limit=1.5

megabytes=${1:-100}
runs=${2:-15}

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target wine_registry_bench pondrake >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/prefix"
file="$work/prefix/system.reg"
build/release/bench/wine_registry_bench --generate "$file" "$megabytes"
cat "$file" >/dev/null  # both start from the page cache

source bench/timing.sh

echo "file: $(du -m "$file" | cut -f1) MB, $(grep -c '^\[' "$file") key lines, $runs runs each"
grep_ms=$(median_ms grep -c '^\[' "$file")
probe_ms=$(median_ms "$pondrake" --print --prefix "$work/prefix")
grep -q "Serial: 400-12345678" "$work/out" || { echo "probe did not find the serial"; exit 1; }
echo "grep -c '^\\[':  ${grep_ms} ms  (peak $(peak_kb grep -c '^\[' "$file") KB)"
echo "$pondrake --print: ${probe_ms} ms  (peak $(peak_kb "$pondrake" --print --prefix "$work/prefix") KB)"
awk -v p="$probe_ms" -v g="$grep_ms" -v limit="$limit" 'BEGIN {
  r = p / g; printf "ratio pondrake/grep: %.2f (limit %.2f)\n", r, limit; exit (r > limit) }'
