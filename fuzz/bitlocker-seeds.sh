#!/bin/bash
# bitlocker-seeds.sh OUT: small BitLocker volumes for the metadata fuzz
# target, cut from the Windows-made ones (tests/disk/bitlocker): the volume
# header, the three metadata copies moved to the first 256 KiB (their
# checksums made to hold again), and the first sectors BitLocker keeps apart;
# plus the two startup key files.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
tar -C "$work" -xJf "$here/../tests/disk/bitlocker/bitlk-images.tar.xz"
mkdir -p "$out"
cp "$work"/bitlk-images/*.BEK "$out/"
for volume in aes-xts-128-clearkey-only aes-xts-128 aes-cbc-elephant-128 togo-aes-cbc-128 \
              aes-cbc-128-4k aes-xts-128-smart-card; do
    python3 - "$work/bitlk-images/bitlk-$volume.img" "$out/$volume" <<'PY'
import struct, sys, zlib
src, dst = sys.argv[1], sys.argv[2]
f = open(src, 'rb')
head = bytearray(f.read(512))
togo = head[3:11] == b'MSWIN4.1'
at = 440 if togo else 176
old = struct.unpack_from('<3Q', head, at)
new = (0x2000, 0x12000, 0x22000)
first, first_size = 0x32000, 0
out = bytearray(0x40000)
for copy, (o, n) in enumerate(zip(old, new)):
    f.seek(o); area = bytearray(f.read(0x10000))
    struct.pack_into('<3Q', area, 32, *new)
    size = struct.unpack_from('<I', area, 64)[0]; p = 112
    while p < 64 + size:
        esize, etype = struct.unpack_from('<HH', area, p)
        if etype == 0xf:
            first_old, first_size = struct.unpack_from('<QQ', area, p + 8)
            first_size = min(first_size, 0x40000 - first)
            struct.pack_into('<QQ', area, p + 8, first, first_size)
        if esize == 0: break
        p += esize
    struct.pack_into('<Q', area, 56, first)
    v = struct.unpack_from('<H', area, 8)[0] * 16
    struct.pack_into('<I', area, v + 4, zlib.crc32(bytes(area[:v])))
    out[n:n + 0x10000] = area
    if copy == 0 and first_size:
        f.seek(first_old); out[first:first + first_size] = f.read(first_size)
struct.pack_into('<3Q', head, at, *new)
out[:512] = head
open(dst, 'wb').write(out)
PY
done

# A recovery key file as Windows saves it: UTF-16 with its mark, CRLF, the
# key's ID and the key after headings.
printf 'BitLocker Drive Encryption recovery key\r\n\r\nIdentifier:\r\n\r\n\t%s\r\n\r\nRecovery Key:\r\n\r\n\t%s\r\n' \
    64311DEA-4587-4029-924A-BA299647998E 235818-357951-253979-013365-241120-245575-342914-591910 |
    iconv -f UTF-8 -t UTF-16 >"$out/recovery-key-file"
