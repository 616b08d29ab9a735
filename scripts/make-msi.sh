#!/usr/bin/env bash
# Makes the Windows installer from dist/windows/pondrake.wxs with wixl.
#   scripts/make-msi.sh OUT.msi VERSION FOLDER
# FOLDER holds pondrake.exe, pondrake.com, README.txt and LICENSE.txt, signed
# already if they are to be; VERSION is MAJOR.MINOR.PATCH. The package is
# written beside OUT.msi first and moved into its place once whole.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 OUT.msi VERSION FOLDER" >&2
  exit 2
fi
out=$1 version=$2 folder=$3
sources=$(cd "$(dirname "$0")/.." && pwd)

# Windows Installer compares three fields, at most 255.255.65535.
if ! [[ $version =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] ||
  ((BASH_REMATCH[1] > 255 || BASH_REMATCH[2] > 255 || BASH_REMATCH[3] > 65535)); then
  echo "$0: version $version is not MAJOR.MINOR.PATCH within 255.255.65535" >&2
  exit 1
fi
for f in pondrake.exe pondrake.com README.txt LICENSE.txt; do
  [ -f "$folder/$f" ] && [ -r "$folder/$f" ] || { echo "$0: cannot read $folder/$f" >&2; exit 1; }
done
[ -d "$(dirname "$out")" ] && [ -w "$(dirname "$out")" ] ||
  { echo "$0: cannot write to $(dirname "$out")" >&2; exit 1; }
command -v wixl >/dev/null || { echo "$0: wixl is missing (scripts/install-deps.sh)" >&2; exit 1; }

# wixl takes sources relative to where it runs: everything goes in one folder.
stage=$(mktemp -d)
partial=""
trap 'rm -rf "$stage" ${partial:+"$partial"}' EXIT
cp "$folder"/pondrake.exe "$folder"/pondrake.com "$folder"/README.txt "$folder"/LICENSE.txt "$stage"/
cp "$sources/platform/win32/res/pondrake.ico" "$sources/dist/windows/pondrake.wxs" "$stage"/

partial=$(mktemp "$(dirname "$out")/.msi.XXXXXX")
# wixl reports errors on stderr and still exits 0 for some of them: its
# output is kept only when it says nothing.
if ! log=$(cd "$stage" && wixl -a x64 -D Version="$version" -D Folder=. -D Icon=pondrake.ico \
  -o package.msi pondrake.wxs 2>&1) || [ -n "$log" ] || [ ! -s "$stage/package.msi" ]; then
  echo "$0: wixl could not make the package:" >&2
  echo "$log" >&2
  exit 1
fi
mv -f "$stage/package.msi" "$partial"
mv -f "$partial" "$out"
partial=""
echo "$out"
