#!/usr/bin/env bash
# Installs what is needed, builds every configuration and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in dev asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done

echo "== mingw (Windows program; its tests run under Wine)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw
ctest --preset mingw

echo "== release (benchmarks build)"
cmake --preset release >/dev/null
cmake --build --preset release
