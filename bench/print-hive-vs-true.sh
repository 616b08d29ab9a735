#!/usr/bin/env bash
# Whole-process timing of `pondrake --print` on the 8 KB sample hive against
# /bin/true: what starting the command line costs, with next to nothing to
# read. Prints the medians and their ratio (goal: at most 1.5) and fails above
# 3, room for a noisy machine.
# Usage: bench/print-hive-vs-true.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-201}

cmake --preset release >/dev/null
cmake --build --preset release --target pondrake >/dev/null
pondrake=build/release/bin/pondrake
hive=examples/windows/Windows/System32/config/SOFTWARE

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/timing.sh

"$pondrake" --print --hive "$hive" >/dev/null  # warm the caches
true_ms=$(median_ms /bin/true)
print_ms=$(median_ms "$pondrake" --print --hive "$hive")
grep -q "^Serial: " "$work/out" || { echo "pondrake printed no serial"; exit 1; }
echo "/bin/true:                     $true_ms ms"
echo "pondrake --print --hive (8 KB): $print_ms ms"
awk -v p="$print_ms" -v t="$true_ms" 'BEGIN {
  r = p / t; printf "ratio pondrake/true: %.2f (goal 1.50, limit 3.00)\n", r; exit (r > 3.0) }'
