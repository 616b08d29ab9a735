#!/usr/bin/env bash
# Makes and checks the packages; prints their paths.
#   scripts/package.sh [deb|windows|all] [--no-check]
# deb:     build/package with Debian's hardening flags, a .deb checked by
#          tests/install/deb-check.sh.
# windows: the mingw build's pondrake.exe, signed when PONDRAKE_SIGN_CERT and
#          PONDRAKE_SIGN_KEY name a certificate and its key
#          (scripts/sign-windows.sh), in a zip with its README and licence.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all} check=yes
[ "${2:-}" = --no-check ] && check=""

deb() {
  local build=build/package
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DPONDRAKE_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
  cmake --build "$build" -j2
  rm -f "$build"/packages/*.deb
  (cd "$build" && cpack -G DEB >/dev/null)
  local package
  package=$(ls "$build"/packages/*.deb)
  [ -z "$check" ] || tests/install/deb-check.sh "$package" examples/prefix >&2
  echo "$package"
}

windows() {
  local build=build/mingw
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw --target pondrake pondrake_console
  if [ -n "${PONDRAKE_SIGN_CERT:-}" ]; then
    scripts/sign-windows.sh "$build/bin/pondrake.exe" "$PONDRAKE_SIGN_CERT" "${PONDRAKE_SIGN_KEY:?}" >&2
  fi
  rm -f "$build"/packages/*.zip
  (cd "$build" && cpack -G ZIP >/dev/null)
  local package
  package=$(ls "$build"/packages/*.zip)
  if [ -n "$check" ]; then
    local listed expected
    listed=$(unzip -Z1 "$package" | sed 's|^[^/]*/||' | grep -v '/$' | sort | xargs)
    expected="LICENSE.txt README.txt pondrake.com pondrake.exe"
    [ "$listed" = "$expected" ] || { echo "the zip holds [$listed], not [$expected]" >&2; exit 1; }
    echo "ok   the zip holds $expected" >&2
  fi
  echo "$package"
}

case $what in
  deb) deb ;;
  windows) windows ;;
  # Not `deb && windows`: a function on the left of && runs with errexit off,
  # so a failed check inside it went unnoticed.
  all) deb; windows ;;
  *) echo "usage: $0 [deb|windows|all] [--no-check]" >&2; exit 2 ;;
esac
