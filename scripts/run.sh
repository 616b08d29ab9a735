#!/usr/bin/env bash
# Installs what is needed, builds Pondrake and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target probe_demo
build/release/examples/probe_demo --prefix examples/prefix
