#!/usr/bin/env bash
# Machines that never answer cost one limit, not one each: 200 hosts of which
# 190 hang for ever, read by one run with a limit of 2 s, every host waited for
# side by side. The hosts are the tests' pretend network (no network is
# reached); what is measured is the program's waiting and what it holds.
# Goal and limit: the run ends within 2x the limit; its peak memory is at most
# 8 MB + 64 KB a host.
# Usage: bench/remote-hosts.sh [hosts] [silent] [limit-ms]
set -euo pipefail
cd "$(dirname "$0")/.."
hosts=${1:-200}
silent=${2:-190}
limit_ms=${3:-2000}
runs=1

cmake --preset release >/dev/null
cmake --build --preset release --target remote_hosts_bench >/dev/null
bench=build/release/bench/remote_hosts_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/timing.sh

start=$(date +%s%N)
peak=$(peak_kb "$bench" "$hosts" "$silent" "$limit_ms") || true
end=$(date +%s%N)
answered=$(grep -c ',ok,' "$work/out" || true)
given_up=$(grep -c 'did not answer within' "$work/out" || true)
[ "$answered" = $((hosts - silent)) ] && [ "$given_up" = "$silent" ] || {
  echo "expected $((hosts - silent)) hosts read and $silent given up, got $answered and $given_up"
  exit 1
}
awk -v t=$(((end - start) / 1000000)) -v l="$limit_ms" -v p="$peak" -v h="$hosts" -v s="$silent" 'BEGIN {
  budget = 8 * 1024 + 64 * h
  printf "%d hosts, %d never answering, limit %.1f s: %.2f s (%.2fx the limit; at most 2x)\n", h, s, l / 1000, t / 1000, t / l
  printf "peak memory: %.1f MB (at most %.1f MB: 8 MB + 64 KB a host)\n", p / 1024, budget / 1024
  exit (t > 2 * l || p > budget) }'
