#!/usr/bin/env bash
# Checks that the C++ sources are laid out as .clang-format says; with --fix,
# lays them out so.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(--dry-run --Werror)
[ "${1:-}" = --fix ] && mode=(-i)
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --style=file "${mode[@]}"
