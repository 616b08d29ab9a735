#!/usr/bin/env bash
# Whole-process timing of `pondrake --print` against /bin/true: what the
# command line costs beyond starting a process at all. Two runs of it: on a
# system.reg of real size (1.7 MB, as a fresh prefix has; goal: at most 2),
# and on the 8 KB sample hive, the start-up alone (goal: at most 1.5). Prints
# the medians and their ratios and fails above twice the goal, room for a
# noisy machine.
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

# compare WHAT GOAL ARGS...
failed=0
compare() {
  local what=$1 goal=$2
  shift 2
  "$pondrake" --print "$@" >/dev/null  # warm the caches
  local true_ms print_ms
  true_ms=$(median_ms /bin/true)
  print_ms=$(median_ms "$pondrake" --print "$@")
  grep -q "^Serial: " "$work/out" || { echo "pondrake printed no serial"; exit 1; }
  echo "/bin/true: $true_ms ms; pondrake --print, $what: $print_ms ms"
  awk -v p="$print_ms" -v t="$true_ms" -v g="$goal" 'BEGIN {
    r = p / t; printf "ratio pondrake/true: %.2f (goal %.2f, limit %.2f)\n", r, g, 2 * g; exit (r > 2 * g) }' ||
    failed=1
}
compare "a 1.7 MB system.reg" 2 --prefix "$work/prefix"
compare "the 8 KB sample hive" 1.5 --hive examples/windows/Windows/System32/config/SOFTWARE
exit "$failed"
