#!/usr/bin/env bash
# The .deb as Debian sees it: its control fields, its files, lintian, whether
# it would install here, and the program run from the unpacked package.
#   deb-check.sh PACKAGE.deb SAMPLE_PREFIX
set -uo pipefail
deb=$(realpath "$1") sample=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }
ok() { printf 'ok   %s\n' "$*"; }

field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {  # expect_field FIELD PATTERN
  if [[ $(field "$1") =~ $2 ]]; then ok "$1: $(field "$1" | head -n 1)"; else fail "$1: [$(field "$1")] !~ $2"; fi
}
expect_field Package '^pondrake$'
expect_field Section '^utils$'
expect_field Maintainer '^[^<]+ <[^@>]+@[^>]+>$'
expect_field Homepage '^https://'
expect_field Recommends 'fonts-wine'
# Computed from the programs' libraries, not written by hand.
expect_field Depends 'libqt6widgets6 \(>= [0-9.]+\)'
expect_field Depends 'libc6 \(>= [0-9.]+\)'
expect_field Depends 'zlib1g \(>= [0-9.:]+\)'
# The disk and image readers are linked in from their archives (start-up).
for library in libfsntfs1 libvhdi1 libvmdk1 libqcow1 libewf2 libbfio1 libblkid1; do
  if [[ $(field Depends) =~ (^|, )$library( |,|$) ]]; then fail "Depends names $library"; else ok "linked in: $library"; fi
done
expect_field Description $'^[a-z].{0,78}\n( .{1,79}\n?)+$'

files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/pondrake ./usr/libexec/pondrake/pondrake-window \
  ./usr/share/applications/io.github.tovask.pondrake.desktop ./usr/share/man/man1/pondrake.1.gz \
  ./usr/share/doc/pondrake/copyright ./usr/share/doc/pondrake/changelog.gz; do
  grep -qx -- "$f" <<<"$files" || fail "in the package: $f"
done
if dpkg-deb -c "$deb" | awk '$2 != "root/root" {bad = 1} END {exit bad}'; then ok "owned by root"; else fail "files not owned by root"; fi

lint=$(lintian --info "$deb" 2>&1)
echo "$lint" | grep -E '^[EWI]:' | sed 's/^/     lintian /'
if grep -q '^E:' <<<"$lint"; then fail "lintian errors"; else ok "lintian: no errors"; fi

if out=$(apt-get install --simulate "$deb" 2>&1); then ok "apt-get install --simulate"; else fail "apt-get install --simulate"; echo "$out"; fi
if out=$(dpkg -i --dry-run "$deb" 2>&1); then ok "dpkg -i --dry-run"; else fail "dpkg -i --dry-run"; echo "$out"; fi

dpkg-deb -x "$deb" "$root"
got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/pondrake" --print --prefix "$sample" 2>&1)
[ "$got" = $'Version: 24.0\nSerial: 400-12345678' ] && ok "--print from the unpacked package" || fail "--print from the unpacked package: [$got]"
out=$("$root/usr/libexec/pondrake/pondrake-window" --version 2>&1) && ok "the window program runs: $out" || fail "the window program: $out"

((failures == 0))
