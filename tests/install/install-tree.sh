#!/usr/bin/env bash
# `cmake --install` into a throw-away DESTDIR, then the installed tree as a
# desktop and a user see it: files in the usual places, the validators, the
# programs run from there, the window's class against the desktop entry.
#   install-tree.sh BUILD_DIR SAMPLE_PREFIX [PICTURES_DIR]
# With PICTURES_DIR, pictures of the installed window and of the menu entry's
# icon and texts are saved there.
set -uo pipefail
build=$1 sample=$2 pictures=${3:-}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }
ok() { printf 'ok   %s\n' "$*"; }
check() {  # check NAME COMMAND...: passes when the command does
  local name=$1
  shift
  if out=$("$@" 2>&1); then ok "$name"; else fail "$name"; printf '%s\n' "$out"; fi
}

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null || { fail "cmake --install"; exit 1; }
usr=$root/usr
id=io.github.tovask.pondrake
desktop=$usr/share/applications/$id.desktop
metainfo=$usr/share/metainfo/$id.metainfo.xml
man=$usr/share/man/man1/pondrake.1.gz
exe=$usr/bin/pondrake

for f in bin/pondrake libexec/pondrake/pondrake-window share/applications/$id.desktop \
  share/metainfo/$id.metainfo.xml share/icons/hicolor/scalable/apps/$id.svg \
  share/man/man1/pondrake.1.gz share/bash-completion/completions/pondrake \
  share/doc/pondrake/copyright share/doc/pondrake/changelog.gz; do
  [ -s "$usr/$f" ] || fail "installed: $f"
done
for size in 16 22 24 32 48 64 128 256; do
  png=$usr/share/icons/hicolor/${size}x$size/apps/$id.png
  got=$(identify -format '%wx%h' "$png" 2>/dev/null)
  [ "$got" = "${size}x$size" ] || fail "icon $size: [$got]"
done

check "desktop-file-validate" desktop-file-validate "$desktop"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ -x "$usr/bin/$(entry Exec)" ] || fail "Exec=$(entry Exec) is not the installed program"
[ -s "$usr/share/icons/hicolor/scalable/apps/$(entry Icon).svg" ] || fail "Icon=$(entry Icon) not installed"

out=$(appstreamcli validate --no-net "$metainfo" 2>&1)
if [ $? -ne 0 ] || grep -q '^[EW]:' <<<"$out"; then fail "appstreamcli validate"; echo "$out"; else ok "appstreamcli validate"; fi
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo launches $id.desktop"
version=$("$exe" --version | awk '{print $NF}')
release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d '"' -f 2)
[ "$release" = "$version" ] || fail "the newest release in the metainfo is $release, the program is $version"

out=$(mandoc -T lint -W warning "$man" 2>&1)
[ -z "$out" ] && ok "mandoc lint" || { fail "mandoc lint"; echo "$out"; }
page=$(MANWIDTH=100 man -l "$man" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
  grep -q "^$section\$" <<<"$page" || fail "man page section $section"
done
for option in $("$exe" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$page" || fail "man page lacks $option"
done

got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$exe" --print --prefix "$sample" 2>&1)
[ "$got" = $'Version: 24.0\nSerial: 400-12345678' ] && ok "--print from the install" || fail "--print from the install: [$got]"

# The window: the same process becomes the installed window program.
QT_QPA_PLATFORM=offscreen "$exe" --prefix "$sample" >/dev/null 2>&1 &
pid=$!
window=$usr/libexec/pondrake/pondrake-window
started=""
# Up to a minute: a guard against hanging only, for a machine busy with other work.
for _ in $(seq 600); do
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$window" ] && { started=yes; break; }
  sleep 0.1
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ -n "$started" ] && ok "the window program starts from the install" || fail "the window program did not start from the install"

# On a display: the window's class is the entry's StartupWMClass; pictures.
if command -v xvfb-run >/dev/null; then
  inner=$(cat <<'INNER'
"$1" --prefix "$2" >/dev/null 2>&1 & pid=$!
for _ in $(seq 600); do
  id=$(xwininfo -root -children 2>/dev/null | awk '/"TOVASK Pondrake": \(/ {print $1; exit}')
  [ -n "$id" ] && break
  sleep 0.1
done
if [ -n "$id" ]; then
  xprop -id "$id" WM_CLASS | sed 's/.*= //'
  [ -n "$3" ] && sleep 0.5 && import -window "$id" "$3/window.png"
fi
kill "$pid"; wait "$pid" 2>/dev/null
INNER
)
  [ -n "$pictures" ] && mkdir -p "$pictures"
  class=$(timeout 180 xvfb-run -a -s "-screen 0 800x400x24" bash -c "$inner" run "$exe" "$sample" "$pictures")
  [[ $class == *", \"$(entry StartupWMClass)\"" ]] && ok "WM_CLASS $class" || fail "WM_CLASS [$class] against StartupWMClass=$(entry StartupWMClass)"
fi

if [ -n "$pictures" ]; then
  # What a menu shows of the entry: its icon, name and comment.
  convert -size 420x64 xc:white \
    \( "$usr/share/icons/hicolor/48x48/apps/$id.png" \) -geometry +8+8 -composite \
    -font /usr/share/wine/fonts/tahoma.ttf -pointsize 15 -fill black -annotate +68+28 "$(entry Name)" \
    -pointsize 11 -fill '#555555' -annotate +68+48 "$(entry Comment)" "$pictures/menu-entry.png" &&
    cp "$usr/share/icons/hicolor/256x256/apps/$id.png" "$pictures/icon-256.png" &&
    ok "pictures in $pictures" || fail "pictures"
fi

((failures == 0))
