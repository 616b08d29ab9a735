#!/usr/bin/env bash
# Whole-process timing of `pondrake --print` on a system.reg of real size
# (1.7 MB, as a fresh prefix has) against /bin/true: what the command line
# costs beyond starting a process at all. Prints the medians and their ratio
# (goal: at most 2) and fails above a ratio of 4, room for a noisy machine.
# Usage: bench/print-vs-true.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-41}

cmake --preset release >/dev/null
cmake --build --preset release --target wine_registry_bench pondrake >/dev/null
pondrake=build/release/bin/pondrake

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/prefix"
build/release/bench/wine_registry_bench --generate "$work/prefix/system.reg" 1.7

source bench/timing.sh

"$pondrake" --print --prefix "$work/prefix" >/dev/null  # warm the caches
true_ms=$(median_ms /bin/true)
print_ms=$(median_ms "$pondrake" --print --prefix "$work/prefix")
grep -q "^Serial: " "$work/out" || { echo "pondrake printed no serial"; exit 1; }
echo "/bin/true:        $true_ms ms"
echo "pondrake --print: $print_ms ms"
awk -v p="$print_ms" -v t="$true_ms" 'BEGIN {
  r = p / t; printf "ratio pondrake/true: %.2f (goal 2.00, limit 4.00)\n", r; exit (r > 4.0) }'
