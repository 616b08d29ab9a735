#!/usr/bin/env bash
# Builds pondrake.exe, starts it under Wine on a display of its own with a
# sample install in a throw-away prefix, and saves a picture of its window.
#   scripts/windows-screenshot.sh [OUT.png]   (default docs/pondrake-windows-wine.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/pondrake-windows-wine.png}

cmake --preset mingw >/dev/null
cmake --build --preset mingw --target pondrake registry_fill

state=$(mktemp)
trap 'tests/wine/wine-run.sh cleanup "$state"; rm -f "$state"' EXIT
tests/wine/wine-run.sh setup "$state"
tests/wine/wine-run.sh run "$state" build/mingw/tests/differential/registry_fill.exe installed
tests/wine/wine-run.sh flush "$state"

WINEPREFIX=$(tests/wine/wine-run.sh prefix "$state")
export WINEPREFIX WINEDEBUG=-all LC_ALL=C.UTF-8
picture=$(mktemp --suffix=.png)
# A Wine desktop draws the window's frame and title; Xvfb has no window manager.
xvfb-run -a -s "-screen 0 640x300x24" sh -c '
  wine explorer /desktop=Pondrake,640x300 "$1" &
  sleep 8
  import -window root "$2"
  wineserver -k' shot build/mingw/bin/pondrake.exe "$picture"
convert "$picture" -crop 586x194+0+0 +repage "$out"
rm -f "$picture"
echo "saved $out"
