#!/usr/bin/env bash
# Installs what is needed, builds Pondrake and starts it on the sample Wine
# prefix. Without a display it runs under Xvfb, saves a screenshot of the
# window and prints where.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target pondrake
exe=build/release/platform/qt/pondrake
prefix=examples/prefix

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe" --prefix "$prefix"
fi
shot=build/release/pondrake-window.png
rm -f "$shot"
# A start-up message ends the program with status 1; its box is the screenshot then.
timeout 120 xvfb-run -a "$exe" --prefix "$prefix" --screenshot "$shot" >/dev/null || true
[ -s "$shot" ] || { echo "no screenshot was made" >&2; exit 1; }
echo "screenshot: $(realpath "$shot")"
