#!/usr/bin/env bash
# Whole-process guards of `pondrake --print --windows locked.vhdx --key-file
# rp.txt`: Windows' AES-XTS 128 BitLocker volume, filled with a Windows tree,
# as the third partition of a GPT disk in a VHDX (made by the BitLocker tests'
# fixture). Goals, in the same run:
# - best of 5 at most half the time of `bdeinfo -r RECOVERY-PASSWORD` on the
#   same volume (libbde opening it and saying what it holds; both stretch the
#   recovery key the same way), with the bare key and with the recovery key
#   file Windows saves (UTF-16, its ID checked first);
# - at most 8 MB peak memory (the middle of five runs), with either;
# - the same bytes read from the VHDX when its partition is grown to 8 GB:
#   what is read follows the path to the keys and the hive, not the volume's
#   size (up to a few of the VHDX's block table entries, whose layout differs).
# Usage: bench/bitlocker-open.sh
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
pondrake=$PWD/build/release/bin/pondrake
for tool in bdeinfo sgdisk qemu-img strace; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done

cmake --preset release >/dev/null
cmake --build --preset release --target pondrake >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/timing.sh

tar -C "$work" --strip-components=1 --one-top-level=bitlocker -xJf tests/disk/bitlocker/bitlk-images.tar.xz
fixtures make-bitlocker-filled.sh "$work/filled" "$work/bitlocker"
volume=$work/filled/aes-xts-128/aes-xts-128.img
rp=$(head -1 "$work/filled/aes-xts-128/rp.txt")
cp "$work/filled/aes-xts-128/disk.vhdx" "$work/locked.vhdx"
cp "$work/filled/aes-xts-128/rp.txt" "$work/rp.txt"
id=$(tr a-f A-F <"$work/filled/aes-xts-128/rp.id")
saved="$work/BitLocker Recovery Key $id.TXT"
printf 'BitLocker Drive Encryption recovery key\r\n\r\nIdentifier:\r\n\r\n\t%s\r\n\r\nRecovery Key:\r\n\r\n\t%s\r\n' \
  "$id" "$rp" | iconv -f UTF-8 -t UTF-16 >"$saved"

# The same layout, Windows' partition running to the end of an 8 GB disk.
truncate -s 8G "$work/big.img"
sgdisk -n 1:2048:+8M -t 1:EF00 -n 2:0:+4M -t 2:0C01 -n 3:0:0 -t 3:0700 "$work/big.img" >/dev/null
start=$(sgdisk -i 3 "$work/big.img" | awk '/First sector/ {print $3}')
dd if="$volume" of="$work/big.img" bs=1M seek=$((start * 512)) oflag=seek_bytes conv=notrunc,sparse \
  status=none
qemu-img convert -q -f raw -O vhdx "$work/big.img" "$work/grown.vhdx"
rm "$work/big.img"

cd "$work"
for image in locked.vhdx grown.vhdx; do
  "$pondrake" --print --windows "$image" --key-file "$saved" </dev/null >out ||
    { echo "FAIL: $image gives no serial: $(cat out)"; exit 1; }
  grep -q "Serial: 400-87654321" out || { echo "FAIL: $image gives no serial: $(cat out)"; exit 1; }
done
bdeinfo -r "$rp" "$volume" >out 2>&1 || { echo "FAIL: libbde does not open the volume: $(cat out)"; exit 1; }
echo "== a $(($(stat -c %s "$volume") / 1048576)) MiB AES-XTS 128 volume in a VHDX ($(($(stat -c %s locked.vhdx) / 1048576)) MiB), best of $runs each"

status=0
theirs=$(best_ms bdeinfo -r "$rp" "$volume")
bde_peak=$(peak_kb bdeinfo -r "$rp" "$volume")
for key in rp.txt "$saved"; do
  ours=$(best_ms "$pondrake" --print --windows locked.vhdx --key-file "$key")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')
  echo "$(basename "$key"): pondrake ${ours} ms, bdeinfo ${theirs} ms: ratio ${ratio} (goal 0.5)"
  awk -v r="$ratio" 'BEGIN {exit (r > 0.5)}' || { echo "FAIL: the ratio"; status=1; }
  # Pages of the libraries touched vary by a few hundred KB from run to run:
  # the middle of five runs.
  peak=$(for _ in 1 2 3 4 5; do peak_kb "$pondrake" --print --windows locked.vhdx --key-file "$key"; done |
    sort -n | sed -n 3p)
  echo "$(basename "$key"): peak memory pondrake ${peak} KB (goal 8192), bdeinfo ${bde_peak} KB"
  [ "$peak" -le 8192 ] || { echo "FAIL: the peak memory"; status=1; }
done

small=$(bytes_read locked.vhdx "$pondrake" --print --windows locked.vhdx --key-file rp.txt)
grown=$(bytes_read grown.vhdx "$pondrake" --print --windows grown.vhdx --key-file rp.txt)
echo "bytes read: ${small} from locked.vhdx, ${grown} from grown.vhdx (its partition 8 GB)"
# A block table entry is 8 bytes: 64 of them are 512.
awk -v a="$small" -v b="$grown" 'BEGIN {d = a - b; exit (a == 0 || d > 512 || d < -512)}' ||
  { echo "FAIL: the bytes read differ"; status=1; }
exit $status
