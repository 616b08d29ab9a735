#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Idempotent: only what is missing is installed.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld clang-format
  libcli11-dev nlohmann-json3-dev python3-jsonschema
  qt6-base-dev xvfb xauth x11-utils imagemagick fonts-wine time bc
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 libwine
  help2man librsvg2-bin desktop-file-utils appstream mandoc man-db dpkg-dev lintian
  osslsigncode openssl unzip ansible msitools wixl
  reglookup libhivex-bin python3-hivex xz-utils
  libfsntfs-dev libvhdi-dev libvmdk-dev libqcow-dev libewf-dev libbfio-dev libblkid-dev zlib1g-dev
  libssl-dev
  ntfs-3g fuse3 qemu-utils ewf-tools gdisk fdisk util-linux strace
  dislocker libbde-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
