#!/usr/bin/env bash
# A partition locked with BitLocker found without being named: a loop device
# over a BitLocker volume Windows made, never mounted. It is a source of its
# own, locked without a key; with one it is read (its data area is trimmed,
# so once unlocked it reads as damaged, which is how the test tells).
#   discover-bitlocker.sh PONDRAKE BITLOCKER-DIR
# Needs root and a free loop device; says why and is skipped (77) without.
set -uo pipefail
exe=$(realpath "$1") images=$(realpath "$2")
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "loop devices need root"
command -v losetup >/dev/null || skip "losetup is not installed"
[ -f "$images/bitlk-aes-xts-128.img" ] || skip "the BitLocker volumes are not unpacked"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
loop=$(losetup --find --show --read-only "$images/bitlk-aes-xts-128.img" 2>/dev/null) ||
  skip "no loop device to be had"
trap 'losetup -d "$loop"; rm -rf "$work"' EXIT
grep -qw "${loop#/dev/}" /proc/partitions || skip "$loop is not in /proc/partitions"
mkdir -p "$work/prefix"
printf 'anaconda\n' >"$work/password"
printf 'not it\n' >"$work/wrong"

here=$(dirname "$0")
disks=$work/run run=(env "WINEPREFIX=$work/prefix") failures=0
mkdir -p "$disks"
. "$here/../disk/cli-check.sh"
# Other tests' loop devices may be found meanwhile: the patterns name this
# one. Standard input is no terminal: nobody is asked for a key.
locked="$loop is locked with BitLocker \\(recovery key ID 64311DEA\\): give its password or its recovery key with --key-file FILE"
check listed-locked 1 "$loop: $locked" "" -- --all </dev/null
check its-record-says-locked 1 \
  "$loop,,,,,false,locked,$locked,64311DEA-4587-4029-924A-BA299647998E,password;recovery_key" "" \
  -- --format csv </dev/null
check unlocked-with-its-password 1 "$loop: $loop is damaged: " "" \
  -- --all --key-file "$work/password" </dev/null
check a-wrong-key-says-so 1 "$loop: the password does not unlock $loop" "" \
  -- --all --key-file "$work/wrong" </dev/null
exit $((failures > 0))
