#!/usr/bin/env bash
# Whole-process timing of many sources in one run: 1,000 generated hives of
# about 1 MB each read by one `pondrake --print --format json --sources -`
# against 1,000 separate `pondrake --print --hive` runs. Prints both, their
# ratio (goal: at most 0.05) and the wall time per source; fails above 0.1,
# room for a noisy machine.
# Usage: bench/sources-vs-runs.sh [sources]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}

cmake --preset release >/dev/null
cmake --build --preset release --target pondrake hive_make >/dev/null
pondrake=build/release/bin/pondrake

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/release/tests/support/hive_make large "$work/hive" 1
for ((i = 0; i < count; i++)); do cp "$work/hive" "$work/SOFTWARE-$i"; done
rm "$work/hive"
ls "$work"/SOFTWARE-* >"$work/list"
cat "$work"/SOFTWARE-* >/dev/null  # both start from the page cache

now() { date +%s%N; }
start=$(now)
"$pondrake" --print --format json --sources - <"$work/list" >"$work/records"
one=$(( $(now) - start ))
[ "$(grep -c '"status":"ok"' "$work/records")" = "$count" ] || { echo "not every source was read"; exit 1; }

start=$(now)
while read -r file; do "$pondrake" --print --hive "$file" >/dev/null; done <"$work/list"
separate=$(( $(now) - start ))

awk -v a="$one" -v b="$separate" -v n="$count" 'BEGIN {
  printf "%d sources: one run %.1f ms (%.3f ms a source), separate runs %.1f ms\n", n, a / 1e6, a / 1e6 / n, b / 1e6
  r = a / b; printf "ratio: %.4f (goal 0.05, limit 0.1)\n", r; exit (r > 0.1) }'
