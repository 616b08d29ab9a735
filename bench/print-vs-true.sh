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

median_us() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >"$work/out"
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

"$pondrake" --print --prefix "$work/prefix" >/dev/null  # warm the caches
true_us=$(median_us /bin/true)
print_us=$(median_us "$pondrake" --print --prefix "$work/prefix")
grep -q "^Serial: " "$work/out" || { echo "pondrake printed no serial"; exit 1; }
echo "/bin/true:        $(awk -v t="$true_us" 'BEGIN {printf "%.2f", t / 1000}') ms"
echo "pondrake --print: $(awk -v t="$print_us" 'BEGIN {printf "%.2f", t / 1000}') ms"
awk -v p="$print_us" -v t="$true_us" 'BEGIN {
  r = p / t; printf "ratio pondrake/true: %.2f (goal 2.00, limit 4.00)\n", r; exit (r > 4.0) }'
