#!/usr/bin/env bash
# Whole-process guards over partition tables written to make the disk reader
# take too much: a 64 KiB disk whose GPT header (its checksum right) claims
# 4,096 entries of 4,096 bytes, a chain of 300 logical partitions (past the
# 256 that are read), a chain that loops, and a GPT whose 128 entries all
# name one NTFS volume.
# Each must end in a clear message naming the disk (no crash), within 2 s,
# and use at most 4 times the disk's size plus 8 MB of memory.
# Usage: bench/disk-tables.sh
set -euo pipefail
cd "$(dirname "$0")/.."

pondrake=build/release/bin/pondrake
cmake --preset release >/dev/null
cmake --build --preset release --target pondrake >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# at FILE OFFSET BYTES: BYTES (printf escapes) written over FILE at OFFSET.
at() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# le BYTES VALUE: VALUE as BYTES little-endian bytes, in printf escapes.
le() { local i; for ((i = 0; i < $1; i++)); do printf '\\x%02x' $((($2 >> (8 * i)) & 255)); done; }
# crc FILE OFFSET SIZE: CRC-32 of those bytes (gzip's trailer holds it).
crc() { dd if="$1" bs=1 skip="$2" count="$3" status=none | gzip -c | tail -c8 | od -An -N4 -t u4 | tr -d ' '; }
# mbr_entry FILE SECTOR SLOT TYPE START SECTORS: a boot record's entry, and its signature.
mbr_entry() {
  at "$1" $(($2 * 512 + 446 + 16 * $3 + 4)) "$(le 1 "$4")"
  at "$1" $(($2 * 512 + 446 + 16 * $3 + 8)) "$(le 4 "$5")$(le 4 "$6")"
  at "$1" $(($2 * 512 + 510)) '\x55\xaa'
}
# gpt FILE ENTRIES ENTRY_SIZE: a protective MBR and a primary GPT header
# claiming that many entries from LBA 2, its own checksum right; the entries'
# checksum is that of what is there.
gpt() {
  local file=$1 count=$2 size=$3 sectors
  sectors=$(($(stat -c %s "$file") / 512))
  mbr_entry "$file" 0 0 238 1 $((sectors - 1))
  at "$file" 512 "EFI PART\\x00\\x00\\x01\\x00$(le 4 92)$(le 4 0)$(le 4 0)$(le 8 1)$(le 8 $((sectors - 1)))"
  at "$file" $((512 + 40)) "$(le 8 34)$(le 8 $((sectors - 34)))"
  at "$file" $((512 + 72)) "$(le 8 2)$(le 4 "$count")$(le 4 "$size")"
  local entries=$((count * size)) available=$(($(stat -c %s "$file") - 1024))
  at "$file" $((512 + 88)) "$(le 4 "$(crc "$file" 1024 $((entries < available ? entries : available)))")"
  at "$file" $((512 + 16)) "$(le 4 "$(crc "$file" 512 92)")"
}

truncate -s 64K "$work/gpt-claims.img"
gpt "$work/gpt-claims.img" 4096 4096

# chain FILE RECORDS LAST: an extended partition at sector 1 whose chain of
# boot records (each with a logical partition of one sector) is RECORDS long,
# the last linking to LAST (relative to the extended partition; 0: none).
chain() {
  local file=$1 records=$2 last=$3 i
  truncate -s $(((2 * records + 2) * 512)) "$file"
  mbr_entry "$file" 0 0 15 1 $((2 * records + 1))
  for ((i = 0; i < records; i++)); do
    mbr_entry "$file" $((1 + 2 * i)) 0 7 1 1
    if ((i + 1 < records)); then mbr_entry "$file" $((1 + 2 * i)) 1 5 $((2 * i + 2)) 2
    elif ((last != 0)); then mbr_entry "$file" $((1 + 2 * i)) 1 5 "$last" 2; fi
  done
}
chain "$work/long-chain.img" 300 0
chain "$work/looping-chain.img" 40 2

# 128 GPT entries naming one empty NTFS volume.
truncate -s 12M "$work/repeated.img"
if command -v mkntfs >/dev/null; then
  truncate -s 8M "$work/volume.ntfs"
  mkntfs -q -F -f "$work/volume.ntfs" >/dev/null 2>&1
  dd if="$work/volume.ntfs" of="$work/repeated.img" bs=512 seek=2048 conv=notrunc status=none
fi
for ((i = 0; i < 128; i++)); do
  at "$work/repeated.img" $((1024 + 128 * i)) '\xa2\xa0\xd0\xeb\xe5\xb9\x33\x44\x87\xc0\x68\xb6\xb7\x26\x99\xc7'
  at "$work/repeated.img" $((1024 + 128 * i + 32)) "$(le 8 2048)$(le 8 18431)"
done
gpt "$work/repeated.img" 128 128

status=0
for disk in gpt-claims long-chain looping-chain repeated; do
  file="$work/$disk.img"
  echo "== $disk ($(stat -c %s "$file") bytes)"
  set +e
  /usr/bin/time -f '%M %e' -o "$work/time" "$pondrake" --print --windows "$file" >"$work/out" 2>&1
  code=$?
  set -e
  read -r peak seconds < <(tail -1 "$work/time")
  limit=$(($(stat -c %s "$file") * 4 / 1024 + 8192))
  echo "  exit status $code in ${seconds} s, peak memory ${peak} KB (limit ${limit} KB): $(head -c 300 "$work/out")"
  if [ "$code" -ge 128 ] || ! grep -q "$disk.img" "$work/out"; then echo "  FAIL: no clear message"; status=1; fi
  awk -v t="$seconds" 'BEGIN {exit (t > 2)}' || { echo "  FAIL: too slow"; status=1; }
  [ "$peak" -le "$limit" ] || { echo "  FAIL: too much memory"; status=1; }
done
exit $status
