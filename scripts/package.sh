#!/usr/bin/env bash
# Builds the Debian package in build/package with Debian's hardening flags
# and checks it (tests/install/deb-check.sh); prints the package's path.
#   scripts/package.sh [--no-check]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/package

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DPONDRAKE_TESTS=OFF -DPONDRAKE_ZSH_COMPLETION_DIR=share/zsh/vendor-completions \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j2
rm -f "$build"/packages/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/packages/*.deb)
[ "${1:-}" = --no-check ] || tests/install/deb-check.sh "$deb" examples/prefix
echo "$deb"
