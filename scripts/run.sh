#!/usr/bin/env bash
# Installs what is needed, builds Pondrake and starts it on the sample Wine
# prefix. Without a display it runs under Xvfb, saves a screenshot of the
# window (or of the message that ended it) and prints where.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target pondrake pondrake-window
exe=build/release/bin/pondrake
prefix=examples/prefix

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe" --prefix "$prefix"
fi
shot=build/release/pondrake-window.png
rm -f "$shot"
# Waits for the window (its title starts "TOVASK Pondrake") or a message box
# ("Pondrake"), pictures it, then ends the program.
inner=$(cat <<'INNER'
"$1" --prefix "$2" >/dev/null & pid=$!
for _ in $(seq 100); do
  id=$(xwininfo -root -children 2>/dev/null | awk '/"(TOVASK )?Pondrake[" ]/ {print $1; exit}')
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] && sleep 0.5 && import -window "$id" "$3"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
INNER
)
timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$inner" run "$exe" "$prefix" "$shot" || true
[ -s "$shot" ] || { echo "no screenshot was made" >&2; exit 1; }
echo "screenshot: $(realpath "$shot")"
