#!/usr/bin/env bash
# `pondrake` on BitLocker volumes Windows made, filled with a Windows tree by
# make-bitlocker-filled.sh (BitLocker To Go among them, and volumes changed as
# no archive has them: a damaged clear key, passwords of 48 digits): each one
# unlocked by each of its keys (as root and as nobody), by the recovery key
# files Windows saves, by a folder of keys, from a pipe and typed at the
# terminal prompt; wrong keys, no key and key files that are no files, each
# with its message and its record. No key ever shows in what the program
# prints, and libbde and dislocker read the same hive from the volumes they
# open.
# Usage: bitlocker-cli.sh PONDRAKE FILLED
set -uo pipefail
exe=$(realpath "$1") filled=$(realpath "$2")
[ -e "$filled/aes-xts-128/disk.vhdx" ] ||
    { echo "SKIP: no volumes filled (make-bitlocker-filled.sh was skipped)"; exit 77; }
failures=0
source "$(dirname "$0")/cli-check.sh"

found=$'^Version: 24\\.0\nSerial: 400-87654321$'
never=()
for key in "$filled"/*/pw.txt "$filled"/*/rp*.txt; do never+=("$(head -1 "$key")"); done

# FOLDER IMAGE KEY...: the image in FILLED/FOLDER and the key files beside it
# that each unlock it alone (none: it has a clear key).
volumes=(
    "aes-xts-128 aes-xts-128.img pw.txt rp.txt"
    "aes-xts-128 disk.vhdx pw.txt rp.txt"
    "aes-xts-128 disk.qcow2 rp.txt"
    "aes-xts-128 disk.vmdk rp.txt"
    "aes-xts-128 disk.vhd rp.txt"
    "aes-xts-128 disk.E01 rp.txt"
    "aes-xts-256 aes-xts-256.img pw.txt rp.txt"
    "aes-cbc-128 aes-cbc-128.img pw.txt rp.txt"
    "aes-cbc-256 aes-cbc-256.img pw.txt rp.txt"
    "aes-xts-128-4k aes-xts-128-4k.img pw.txt rp.txt"
    "aes-xts-128-startup-key aes-xts-128-startup-key.img 4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK rp.txt"
    "aes-xts-128-startup-key-win11 aes-xts-128-startup-key-win11.img AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK rp.txt"
    "aes-xts-128-two-recovery aes-xts-128-two-recovery.img pw.txt rp.txt rp2.txt"
    "aes-xts-128-unicode aes-xts-128-unicode.img pw.txt rp.txt"
    "aes-xts-128-clearkey-only aes-xts-128-clearkey-only.img"
    "togo-aes-xts-128 togo-aes-xts-128.img pw.txt rp.txt"
    "togo-aes-cbc-128 togo-aes-cbc-128.img pw.txt rp.txt"
    # The clear key that opens nothing is passed over silently.
    "aes-xts-128-bad-clear-key aes-xts-128-bad-clear-key.img pw.txt rp.txt"
    "aes-xts-128-recovery-only aes-xts-128-recovery-only.img rp.txt"
    "aes-xts-128-password-only aes-xts-128-password-only.img pw.txt"
    # Passwords of 48 digits: the first tried as a recovery key, then as a
    # password; the second is none (groups past 720885), only a password.
    "aes-xts-128-keylike-password aes-xts-128-keylike-password.img pw.txt"
    "aes-xts-128-digit-password aes-xts-128-digit-password.img pw.txt"
)
for row in "${volumes[@]}"; do
    [ -d "$filled/${row%% *}" ] || { echo "FAIL: no volume $filled/${row%% *}"; failures=$((failures + 1)); }
done
# readable USER: each volume read with each of its keys; stdin closed, so no
# prompt waits.
readable() {
    local row folder image keys key
    for row in "${volumes[@]}"; do
        read -r folder image keys <<<"$row"
        disks=$filled/$folder
        [ -n "$keys" ] || check "$1: $image, its clear key" 0 "$found" '^$' -- --print --windows "$image" </dev/null
        for key in $keys; do
            check "$1: $image, $key" 0 "$found" '^$' -- --print --windows "$image" --key-file "$key" </dev/null
        done
    done
}
run=(timeout 60)
readable root
if [ "$(id -u)" = 0 ] && command -v runuser >/dev/null; then
    # nobody must reach the program and the volumes, nothing more.
    filled_as_root=$filled exe_as_root=$exe
    if ! runuser -u nobody -- test -x "$exe" -a -r "$filled/aes-xts-128/rp.txt"; then
        work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
        chmod 755 "$work" && cp "$exe" "$work/" && cp -r "$filled" "$work/filled"
        exe=$work/$(basename "$exe") filled=$work/filled
    fi
    run=(timeout 60 runuser -u nobody --)
    readable nobody
    run=(timeout 60) filled=$filled_as_root exe=$exe_as_root
else
    echo "skipped: the reads as nobody (not root, or no runuser)"
fi

# Keys in the volume's folder, in a partition of a disk, more than one given.
disks=$filled/aes-xts-128
rp=$(head -1 "$disks/rp.txt") id=$(cat "$disks/rp.id")
check "the partition's record in JSON" 0 \
    '^\{"source":"disk\.vhdx#3","view":"64-bit","version_text":"24\.0",.*"serial":"400-87654321",.*"status":"ok"' '^$' \
    -- --all --format json --windows disk.vhdx --key-file rp.txt </dev/null
check "the key from a pipe" 0 "$found" '^$' -- --print --windows disk.vhdx --key-file - \
    < <(printf '%s\n' "$rp")
keys=$filled/keys
rm -rf "$keys" && mkdir -p "$keys"
printf 'anaconda1\n' >"$keys/wrong-pw.txt"
# Of the right form (each group divisible by 11), no volume's.
wrong_rp=111111-222222-333333-444444-555555-666666-000000-121121
printf '%s\n' "$wrong_rp" >"$keys/wrong-rp.txt"
# mistyped KEY: its last digit changed, so that its last group is no longer
# divisible by 11.
mistyped() { printf '%s%s\n' "${1%?}" $(((${1: -1} + 1) % 10)); }
mistyped "$rp" >"$keys/mistyped-rp.txt"
: >"$keys/empty.txt"
printf '\nanaconda\n' >"$keys/blank-first-line.txt"
bek=$filled/aes-xts-128-startup-key/4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK
head -c 60 "$bek" >"$keys/cut.BEK"
mkfifo "$keys/fifo" && mkdir "$keys/folder"
never+=(anaconda1 "$wrong_rp" "$(cat "$keys/mistyped-rp.txt")")
check "a wrong key, then the right one" 0 "$found" '^$' \
    -- --print --windows disk.vhdx --key-file ../keys/wrong-rp.txt --key-file rp.txt </dev/null

# windows_key_file ID KEY: a recovery key file as Windows saves it (before
# its encoding): CRLF lines, the ID and the key each on a line of their own
# after a tab, amid prose with digits of its own.
windows_key_file() {
    printf '%s\r\n' 'BitLocker Drive Encryption recovery key' '' \
        'To verify that this is the correct recovery key, compare the start of the following identifier with the identifier value displayed on your PC.' '' \
        'Identifier:' '' $'\t'"$1" '' \
        'If the above identifier matches the one displayed by your PC, then use the following key to unlock your drive.' '' \
        'Recovery Key:' '' $'\t'"$2" '' \
        "If the above identifier doesn't match the one displayed by your PC, then this isn't the right key to unlock your drive." \
        'Try another recovery key, or refer to https://go.microsoft.com/fwlink/?LinkID=260589 for additional assistance.'
}
# wide KEY: KEY in full-width digits, a no-break space between its groups, as
# pasted from a document.
wide() {
    local i c text=
    for ((i = 0; i < ${#1}; i++)); do
        c=${1:i:1}
        if [ "$c" = - ]; then text+=$'\xc2\xa0'; else text+=$(printf "\\xef\\xbc\\x$(printf %x $((0x90 + c)))"); fi
    done
    printf '%s' "$text"
}
windows_file=$keys/"BitLocker Recovery Key $id.TXT"
{ printf '\xff\xfe'; windows_key_file "$id" "$rp" | iconv -f UTF-8 -t UTF-16LE; } >"$windows_file"
{ printf '\xfe\xff'; windows_key_file "$id" "$rp" | iconv -f UTF-8 -t UTF-16BE; } >"$keys/utf-16be.txt"
{ printf '\xef\xbb\xbf'; windows_key_file "$id" "$rp"; } >"$keys/utf-8-bom.txt"
windows_key_file "$id" "$(wide "$rp")" >"$keys/full-width.txt"
for file in "$windows_file" "$keys/utf-16be.txt" "$keys/utf-8-bom.txt" "$keys/full-width.txt"; do
    check "Windows' recovery key file, $(basename "$file")" 0 "$found" '^$' \
        -- --print --windows aes-xts-128.img --key-file "$file" </dev/null
done
# The ID of a volume's second recovery key is as much its own as the first's.
disks=$filled/aes-xts-128-two-recovery
two_id=$(cat "$disks/rp.id")
{ printf '\xff\xfe'; windows_key_file "$(cat "$disks/rp2.id")" "$(head -1 "$disks/rp2.txt")" |
    iconv -f UTF-8 -t UTF-16LE; } >"$keys/second-of-two.TXT"
check "Windows' recovery key file of a second recovery key" 0 "$found" '^$' \
    -- --print --windows aes-xts-128-two-recovery.img --key-file ../keys/second-of-two.TXT </dev/null

# IMAGE KEY-FILE MESSAGE: what a key that does not serve says, in FILLED/FOLDER.
# Status 1 and nothing on stdout each time.
refused() {
    disks=$filled/$1
    check "$1/$2, --key-file $3" 1 '^$' "$4" -- --print --windows "$2" --key-file "$3" </dev/null
}
# cpu CHECK...: CHECK, and the CPU seconds its run spent in $spent.
cpu() {
    local TIMEFORMAT='%3U %3S'
    { time "$@"; } 2>"$filled/cpu.time"
    spent=$(awk '{print $1 + $2}' "$filled/cpu.time")
}
# quick CHECK...: CHECK, which fails too when its run spent half the CPU time
# of one that stretches a key ($stretched): the key was refused before any.
quick() {
    cpu "$@"
    if awk -v spent="$spent" -v stretched="$stretched" 'BEGIN {exit !(2 * spent >= stretched)}'; then
        printf 'FAIL %s: %s s of CPU time, as if a key were stretched (%s s)\n' "${*:2:3}" "$spent" "$stretched"
        failures=$((failures + 1))
    fi
}
refused aes-xts-128 aes-xts-128.img ../keys/wrong-pw.txt '^the password does not unlock aes-xts-128\.img$'
refused aes-xts-128 disk.vhdx ../keys/wrong-rp.txt \
    '^the key does not unlock disk\.vhdx#3 as a recovery key nor as a password$'
# One stretch: the measure of the quick ones below.
cpu refused aes-xts-128-recovery-only aes-xts-128-recovery-only.img ../keys/wrong-rp.txt \
    '^the recovery key does not unlock aes-xts-128-recovery-only\.img$'
stretched=$spent
# Where there is no recovery key, one is tried as a password.
refused aes-xts-128-password-only aes-xts-128-password-only.img ../aes-xts-128/rp.txt \
    '^the password does not unlock aes-xts-128-password-only\.img$'
refused aes-xts-128-startup-key-win11 aes-xts-128-startup-key-win11.img ../aes-xts-128-startup-key/4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK \
    '^the startup key \.\./aes-xts-128-startup-key/4381F759-C4F8-4DE0-BB61-FC33A831BDA5\.BEK does not unlock aes-xts-128-startup-key-win11\.img$'
# Mistyped: a password where the volume has one, else the group named.
refused aes-xts-128 aes-xts-128.img ../keys/mistyped-rp.txt '^the password does not unlock aes-xts-128\.img$'
quick refused aes-xts-128-recovery-only aes-xts-128-recovery-only.img ../keys/mistyped-rp.txt \
    '^the recovery key for aes-xts-128-recovery-only\.img is of the wrong form: group 8 is mistyped \(each group is divisible by 11\)$'
quick refused aes-xts-128-recovery-only aes-xts-128-recovery-only.img ../aes-xts-128/pw.txt \
    '^aes-xts-128-recovery-only\.img cannot be unlocked with a password: give its recovery key$'
quick refused aes-xts-128 aes-xts-128.img ../aes-xts-128-startup-key/4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK \
    '^aes-xts-128\.img cannot be unlocked with a startup key: give its password or its recovery key$'
# Another volume's recovery key file: told by its ID, before any stretch.
quick refused aes-xts-128-two-recovery aes-xts-128-two-recovery.img "../keys/$(basename "$windows_file")" \
    "^the recovery key in \\.\\./keys/BitLocker Recovery Key $id\\.TXT is for the volume with key ID ${id:0:8}; aes-xts-128-two-recovery\\.img's key ID is ${two_id:0:8}\$"
# A file that is no key file: refused before any volume is read, the FIFO
# without waiting for a writer.
refused aes-xts-128 disk.vhdx ../keys/fifo '^pondrake: the key file \.\./keys/fifo could not be read: it is no regular file$'
refused aes-xts-128 disk.vhdx ../keys/folder \
    '^pondrake: the key file \.\./keys/folder could not be read: it is a folder with no BitLocker startup key \(\.BEK\) or recovery key file in it$'
refused aes-xts-128 disk.vhdx ../keys/empty.txt '^pondrake: the key file \.\./keys/empty\.txt could not be read: it is empty$'
refused aes-xts-128 disk.vhdx ../keys/blank-first-line.txt \
    '^pondrake: the key file \.\./keys/blank-first-line\.txt could not be read: its first line is empty$'
refused aes-xts-128-startup-key aes-xts-128-startup-key.img ../keys/cut.BEK \
    '^pondrake: \.\./keys/cut\.BEK is no BitLocker startup key \(\.BEK\) file$'
refused aes-xts-128 disk.vhdx ../keys/gone.txt \
    '^pondrake: the key file \.\./keys/gone\.txt could not be read: No such file or directory$'

# A USB stick: the .BEK and recovery key files right in it serve; other
# files, and keys in its folders, are passed over (the last message is the
# recovery key file's: notes.txt, sorted after it, is no key).
stick=$keys/stick
mkdir -p "$stick/old"
cp "$bek" "$windows_file" "$stick/"
printf 'Keys: 2, stick: 1\r\n' >"$stick/notes.txt"
cp "$filled/aes-xts-128-startup-key-win11/AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK" "$stick/old/"
for folder in aes-xts-128-startup-key aes-xts-128; do
    disks=$filled/$folder
    check "a folder of keys opens $folder.img" 0 "$found" '^$' \
        -- --print --windows "$folder.img" --key-file ../keys/stick </dev/null
done
win11_id=$(cat "$filled/aes-xts-128-startup-key-win11/rp.id")
refused aes-xts-128-startup-key-win11 aes-xts-128-startup-key-win11.img ../keys/stick \
    "^the recovery key in \\.\\./keys/stick/BitLocker Recovery Key $id\\.TXT is for the volume with key ID ${id:0:8}; aes-xts-128-startup-key-win11\\.img's key ID is ${win11_id:0:8}\$"

# No key, or a wrong one: the partition is named, with what would unlock it.
# locked NAME ID [WHAT]: the message of volume NAME (a pattern) with recovery
# key ID (none: it has no recovery key), taking WHAT.
locked() {
    local id=
    [ -z "$2" ] || id=" \\(recovery key ID ${2:0:8}\\)"
    printf '%s is locked with BitLocker%s: give %s with --key-file FILE' "$1" "$id" \
        "${3:-its password or its recovery key}"
}
disks=$filled/aes-xts-128
check "no key" 1 '^$' "^$(locked 'disk\.vhdx#3' "$id")\$" -- --print --windows disk.vhdx </dev/null
check "no key: the partition's record in JSON" 1 \
    "^\\{\"source\":\"disk\\.vhdx#3\",.*\"status\":\"locked\",\"message\":\"$(locked 'disk\.vhdx#3' "$id")\",\"recovery_key_id\":\"$id\",\"protectors\":\\[\"password\",\"recovery_key\"\\]\\}\$" \
    '^$' -- --all --format json --windows disk.vhdx </dev/null
check "no key: the partition's record in CSV" 1 \
    $'^source,view,version_text,version,serial,current,status,message,recovery_key_id,protectors\r\n'"disk\\.vhdx#3,,,,,false,locked,$(locked 'disk\.vhdx#3' "$id"),$id,password;recovery_key"$'\r$' \
    '^$' -- --all --format csv --windows disk.vhdx </dev/null
check "a wrong key: the partition's record" 1 \
    '^\{"source":"disk\.vhdx#3",.*"message":"the password does not unlock disk\.vhdx#3"' \
    '^$' -- --all --format json --windows disk.vhdx --key-file ../keys/wrong-pw.txt </dev/null
disks=$filled/togo-aes-xts-128
check "BitLocker To Go, no key" 1 '^$' "^$(locked 'togo-aes-xts-128\.img' "$(cat "$disks/rp.id")")\$" \
    -- --print --windows togo-aes-xts-128.img </dev/null
for row in "recovery-only $id its recovery key" "password-only - its password"; do
    read -r only only_id what <<<"$row"
    [ "$only_id" != - ] || only_id=
    disks=$filled/aes-xts-128-$only
    check "$only, no key" 1 '^$' "^$(locked "aes-xts-128-$only\\.img" "$only_id" "$what")\$" \
        -- --print --windows "aes-xts-128-$only.img" </dev/null
done
check "password-only, no key: the record" 1 \
    '^\{"source":"aes-xts-128-password-only\.img",.*"status":"locked",.*"recovery_key_id":"","protectors":\["password"\]\}$' \
    '^$' -- --all --format json --windows aes-xts-128-password-only.img </dev/null
# The clear key that opens nothing is no protector to tell of.
disks=$filled/aes-xts-128-bad-clear-key
check "a damaged clear key, no key" 1 '^$' "^$(locked 'aes-xts-128-bad-clear-key\.img' "$id")\$" \
    -- --print --windows aes-xts-128-bad-clear-key.img </dev/null
check "a damaged clear key, no key: the record" 1 \
    "^\\{\"source\":\"aes-xts-128-bad-clear-key\\.img\",.*\"status\":\"locked\",.*\"protectors\":\\[\"password\",\"recovery_key\"\\]\\}\$" \
    '^$' -- --all --format json --windows aes-xts-128-bad-clear-key.img </dev/null

# typed FOLDER ARGS KEY...: the program run with ARGS (words for a shell) in a
# terminal of its own (script), in FILLED/FOLDER, each KEY typed once the
# program has asked for one more and turned echo off (input typed before
# that is dropped, as a terminal does); ^D types Ctrl-D. What the terminal
# showed goes to $screen; the program's status is returned.
screen=$filled/typed.screen
typed() {
    local folder=$1 args=$2 tty=$filled/typed.tty
    shift 2
    rm -f "$screen" "$tty"
    {
        local asked=0 key try
        for key in "$@"; do
            asked=$((asked + 1))
            for try in $(seq 600); do
                [ -s "$tty" ] && [ "$(grep -oE 'BitLocker [^:]* for [^:]*: ' "$screen" | wc -l)" -ge "$asked" ] &&
                    stty -F "$(cat "$tty")" -a 2>/dev/null | grep -qw -- -echo && break
                sleep 0.05
            done
            if [ "$key" = ^D ]; then printf '\004'; else printf '%s\n' "$key"; fi
        done
    } | (cd "$filled/$folder" &&
        timeout 60 script -qec "tty >'$tty'; exec '$exe' $args" /dev/null >"$screen")
    local status=$?
    sed -i 's/\r$//' "$screen"
    return $status
}
# prompted NAME STATUS PATTERN FOLDER ARGS KEY...: typed, and what it showed.
prompted() {
    local name=$1 status=$2 pattern=$3 got secret
    shift 3
    typed "$@"
    got=$?
    for secret in "${never[@]}"; do
        if grep -qF -- "$secret" "$screen"; then
            printf 'FAIL %s: the terminal shows a key\n' "$name"
            failures=$((failures + 1))
            return
        fi
    done
    if [[ $got != "$status" || ! $(cat "$screen") =~ $pattern ]]; then
        printf 'FAIL %s: status %s, terminal [%s]\n' "$name" "$got" "$(cat "$screen")"
        failures=$((failures + 1))
    else
        printf 'ok   %s\n' "$name"
    fi
}
if command -v script >/dev/null && command -v stty >/dev/null; then
    # ask NAME ID [WHAT]: the prompt for volume NAME (a pattern) with recovery
    # key ID (none: it has no recovery key), for WHAT.
    ask() {
        local id=
        [ -z "$2" ] || id=" \\(recovery key ID ${2:0:8}\\)"
        printf 'BitLocker %s for %s%s: ' "${3:-recovery key or password}" "$1" "$id"
    }
    vhdx=$(ask 'disk\.vhdx#3' "$id")
    prompted "the recovery key typed" 0 "^$vhdx"$'\nVersion: 24\\.0\nSerial: 400-87654321$' \
        aes-xts-128 "--print --windows disk.vhdx" "$rp"
    prompted "a wrong one typed, then the right one" 0 \
        "^$vhdx"$'\nthe key does not unlock disk\\.vhdx#3 as a recovery key nor as a password\n'"$vhdx"$'\nVersion: 24\\.0\nSerial: 400-87654321$' \
        aes-xts-128 "--print --windows disk.vhdx" "$wrong_rp" "$rp"
    # No password is tried: its failure would be told, and asked again.
    prompted "an empty line typed" 1 "^$vhdx"$'\n'"$(locked 'disk\.vhdx#3' "$id")\$" \
        aes-xts-128 "--print --windows disk.vhdx" ''
    prompted "Ctrl-D typed: the reason on a line of its own" 1 "^$vhdx"$'\n'"$(locked 'disk\.vhdx#3' "$id")\$" \
        aes-xts-128 "--print --windows disk.vhdx" ^D
    # Two volumes: the partition of the VHDX, slower to reach, asked for
    # first; the key typed for it tried on the second unseen.
    cbc=../aes-cbc-128/aes-cbc-128.img
    rp_cbc=$(head -1 "$filled/aes-cbc-128/rp.txt") cbc_id=$(cat "$filled/aes-cbc-128/rp.id")
    record() { printf '%s: Inventor 24\\.0 \\(64-bit\\): 400-87654321 \\(current\\)' "$1"; }
    prompted "two volumes asked for in the command line's order" 0 \
        "^$vhdx"$'\n'"$(record 'disk\.vhdx#3')"$'\n'"$(ask '\.\./aes-cbc-128/aes-cbc-128\.img' "$cbc_id")"$'\n'"$(record '\.\./aes-cbc-128/aes-cbc-128\.img')\$" \
        aes-xts-128 "--print --windows disk.vhdx --windows $cbc" "$rp" "$rp_cbc"
    prompted "a password typed for one volume opens the next" 0 \
        "^$vhdx"$'\n'"$(record 'disk\.vhdx#3')"$'\n'"$(record '\.\./aes-cbc-128/aes-cbc-128\.img')\$" \
        aes-xts-128 "--print --windows disk.vhdx --windows $cbc" "$(head -1 "$filled/aes-xts-128/pw.txt")"
    # Each asks for what it takes only.
    only=$(ask 'aes-xts-128-recovery-only\.img' "$id" 'recovery key')
    prompted "a mistyped recovery key typed: its group named" 0 \
        "^$only"$'\nthe recovery key for aes-xts-128-recovery-only\\.img is of the wrong form: group 8 is mistyped \\(each group is divisible by 11\\)\n'"$only"$'\nVersion: 24\\.0\nSerial: 400-87654321$' \
        aes-xts-128-recovery-only "--print --windows aes-xts-128-recovery-only.img" "$(cat "$keys/mistyped-rp.txt")" "$rp"
    prompted "the password typed where there is no recovery key" 0 \
        "^$(ask 'aes-xts-128-password-only\.img' '' password)"$'\nVersion: 24\\.0\nSerial: 400-87654321$' \
        aes-xts-128-password-only "--print --windows aes-xts-128-password-only.img" \
        "$(head -1 "$filled/aes-xts-128/pw.txt")"
    prompted "a password shaped as a recovery key typed" 0 \
        "^$(ask 'aes-xts-128-keylike-password\.img' "$id")"$'\nVersion: 24\\.0\nSerial: 400-87654321$' \
        aes-xts-128-keylike-password "--print --windows aes-xts-128-keylike-password.img" \
        "$(head -1 "$filled/aes-xts-128-keylike-password/pw.txt")"
    # A name that would drive the terminal is shown escaped, never acted on.
    ln -sf aes-xts-128.img "$filled/aes-xts-128/"$'odd\e[2J.img'
    prompted "a volume's control bytes shown escaped" 0 \
        "^$(ask '"odd\\x1b\[2J\.img"' "$id")"$'\nVersion: 24\\.0\nSerial: 400-87654321$' \
        aes-xts-128 $'--print --windows \'odd\e[2J.img\'' "$rp"
    rm -f "$filled/aes-xts-128/"$'odd\e[2J.img'
else
    echo "skipped: the prompt (no script or stty)"
fi

# Other readers of BitLocker: each row's reader opens the volume with the
# key in its key file to the hive written to it (none: it cannot open it
# without one), and the program reads the same from it with that key file.
# libbde is Debian 12's (it cannot open AES-XTS 256).
# FOLDER READER KEY-FILE
oracles=(
    "aes-xts-128 libbde rp.txt"
    "aes-cbc-128 libbde rp.txt"
    "aes-cbc-256 libbde rp.txt"
    "aes-xts-128-4k libbde rp.txt"
    "aes-xts-128-startup-key-win11 libbde rp.txt"
    # Written through dislocker with the password.
    "togo-aes-xts-128 libbde pw.txt"
    "togo-aes-xts-128 dislocker rp.txt"
    "togo-aes-cbc-128 libbde rp.txt"
    "togo-aes-cbc-128 dislocker rp.txt"
    # Both pass over a clear key that opens nothing, and open the volume with
    # its other protectors; neither opens it without a key.
    "aes-xts-128-bad-clear-key libbde pw.txt"
    "aes-xts-128-bad-clear-key dislocker rp.txt"
    "aes-xts-128-bad-clear-key libbde none"
    "aes-xts-128-bad-clear-key dislocker none"
    "aes-xts-128-recovery-only libbde rp.txt"
    "aes-xts-128-recovery-only dislocker rp.txt"
    "aes-xts-128-password-only libbde pw.txt"
    "aes-xts-128-password-only dislocker pw.txt"
    "aes-xts-128-keylike-password libbde pw.txt"
    "aes-xts-128-keylike-password dislocker pw.txt"
    "aes-xts-128-digit-password libbde pw.txt"
    "aes-xts-128-digit-password dislocker pw.txt"
)
# read_by READER KEY-FILE FOLDER: the hive READER decrypts from FOLDER's
# volume with the key in KEY-FILE, in $filled/oracle.hive; false when it
# does not open it.
read_by() {
    local option key=
    [ "$2" = none ] || key=$(head -1 "$filled/$3/$2")
    case $1:$2 in
        libbde:pw.txt) option=-p ;;
        libbde:rp.txt) option=-r ;;
        dislocker:pw.txt) option=-u ;;
        dislocker:rp.txt) option=-p ;;
        libbde:none) option= ;;
        dislocker:none) option=-c ;;
    esac
    rm -f "$filled/oracle.hive"
    mkdir -p "$filled/oracle"
    unshare -m bash -c '
        reader=$1 option=$2 image=$3 at=$4 out=$5
        trap "! mountpoint -q \"\$at\" || umount \"\$at\"" EXIT
        if [ "$reader" = libbde ]; then
            bdemount ${option:+"$option"} "$image" "$at" >/dev/null 2>&1 && plain=$at/bde1
        else
            dislocker-fuse -q -r -V "$image" "$option" -- "$at" >/dev/null 2>&1 && plain=$at/dislocker-file
        fi || exit 1
        ntfscat "$plain" /Windows/System32/config/SOFTWARE >"$out"
    ' oracle "$1" "$option$key" "$filled/$3/$3.img" "$filled/oracle" "$filled/oracle.hive" </dev/null
}
if [ "$(id -u)" = 0 ] && [ -e /dev/fuse ] && command -v bdemount >/dev/null &&
    command -v dislocker-fuse >/dev/null && command -v ntfscat >/dev/null; then
    for row in "${oracles[@]}"; do
        read -r folder reader key <<<"$row"
        disks=$filled/$folder
        if [ "$key" = none ]; then
            if read_by "$reader" "$key" "$folder"; then
                printf 'FAIL %s: %s opens %s without a key\n' "$folder" "$reader" "$folder.img"
                failures=$((failures + 1))
            else
                printf 'ok   %s: %s does not open it without a key either\n' "$folder" "$reader"
            fi
            continue
        fi
        if ! read_by "$reader" "$key" "$folder" || ! cmp -s "$filled/oracle.hive" "$filled/sample.hive"; then
            printf 'FAIL %s: %s does not read the hive written to it with %s\n' "$folder" "$reader" "$key"
            failures=$((failures + 1))
            continue
        fi
        expected=$(cd "$disks" && "$exe" --print --hive ../oracle.hive)
        check "$folder.img with $key as $reader decrypts it" 0 \
            "^$(printf '%s' "$expected" | sed 's/[][\\.*^$()+?{}|]/\\&/g')\$" \
            '^$' -- --print --windows "$folder.img" --key-file "$key" </dev/null
    done
else
    echo "skipped: the comparison with libbde and dislocker (not root, or no /dev/fuse, bdemount, dislocker-fuse or ntfscat)"
fi

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
