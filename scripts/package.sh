#!/usr/bin/env bash
# Makes and checks the packages; prints their paths.
#   scripts/package.sh [deb|windows|msi|all] [--no-check]
# deb:     build/package with Debian's hardening flags, a .deb checked by
#          tests/install/deb-check.sh.
# windows: the mingw build's pondrake.exe and pondrake.com, signed when
#          PONDRAKE_SIGN_CERT and PONDRAKE_SIGN_KEY name a certificate and its
#          key (scripts/sign-windows.sh), in a zip with their README and licence.
# msi:     the same programs, signed the same way, in an installer made by
#          scripts/make-msi.sh, then the installer signed; checked by
#          tests/install/msi-check.sh.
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

# Built and signed once per run, for the zip and the installer alike.
windows_programs() {
  [ -z "${windows_built:-}" ] || return 0
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw --target pondrake pondrake_console
  if [ -n "${PONDRAKE_SIGN_CERT:-}" ]; then
    for program in pondrake.exe pondrake.com; do
      scripts/sign-windows.sh "build/mingw/bin/$program" "$PONDRAKE_SIGN_CERT" "${PONDRAKE_SIGN_KEY:?}" >&2
    done
  fi
  windows_built=yes
}

windows() {
  local build=build/mingw
  windows_programs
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
    if [ -n "${PONDRAKE_SIGN_CERT:-}" ]; then
      local unpacked
      unpacked=$(mktemp -d)
      unzip -q "$package" -d "$unpacked"
      for program in "$unpacked"/*/pondrake.exe "$unpacked"/*/pondrake.com; do
        osslsigncode verify -CAfile "$PONDRAKE_SIGN_CERT" -in "$program" >/dev/null 2>&1 ||
          { echo "$(basename "$program") in the zip is not signed" >&2; rm -rf "$unpacked"; exit 1; }
      done
      rm -rf "$unpacked"
      echo "ok   both programs in the zip are signed" >&2
    fi
  fi
  echo "$package"
}

msi() {
  local build=build/mingw
  windows_programs
  local version stage package
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  stage=$build/msi
  rm -rf "$stage" "$build"/packages/*.msi
  mkdir -p "$stage" "$build/packages"
  cp "$build/bin/pondrake.exe" "$build/bin/pondrake.com" "$stage"/
  cp README.md "$stage/README.txt"
  cp LICENSE "$stage/LICENSE.txt"
  package=$build/packages/pondrake-$version-windows-x86_64.msi
  scripts/make-msi.sh "$package" "$version" "$stage" >/dev/null
  if [ -n "${PONDRAKE_SIGN_CERT:-}" ]; then
    scripts/sign-windows.sh "$package" "$PONDRAKE_SIGN_CERT" "${PONDRAKE_SIGN_KEY:?}" >&2
  fi
  [ -z "$check" ] || tests/install/msi-check.sh "$package" "$version" "${PONDRAKE_SIGN_CERT:-}" >&2
  echo "$package"
}

case $what in
  deb) deb ;;
  windows) windows ;;
  msi) msi ;;
  # Not `deb && windows`: a function on the left of && runs with errexit off,
  # so a failed check inside it went unnoticed.
  all) deb; windows; msi ;;
  *) echo "usage: $0 [deb|windows|msi|all] [--no-check]" >&2; exit 2 ;;
esac
