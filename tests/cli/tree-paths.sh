#!/usr/bin/env bash
# What a Windows tree, a list of sources or an option names, when the way
# there is closed or leads elsewhere:
# - a folder the user cannot enter, or a loop of symbolic links, says the
#   system's reason and the path, never that no Windows is there (run as
#   nobody when started as root, whom modes stop);
# - no run opens a FIFO, a device or anything outside the tree that a tree
#   names (SOFTWARE a FIFO, a link to /dev/zero, System32 a link out of the
#   tree): the calls are traced, and `timeout` fails a run that hangs.
# Usage: tree-paths.sh PONDRAKE SAMPLE_TREE
set -uo pipefail
exe=$(realpath "$1") sample=$(realpath "$2")
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"

run=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || { echo "SKIP: setpriv is missing"; exit 77; }
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  # nobody must reach the program, nothing more.
  if ! "${run[@]}" test -x "$exe"; then cp "$exe" "$work/" && exe=$work/$(basename "$exe"); fi
fi

failures=0
# check NAME STATUS STDOUT-PATTERN STDERR-PATTERN -- ARGS...  (as nobody, within 10 s)
check() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  local got_out got_err got_status
  got_out=$(timeout 10 "${run[@]}" "$exe" "$@" 2>"$work/err")
  got_status=$?
  got_err=$(cat "$work/err")
  if [[ $got_status != "$status" || ! $got_out =~ $out || ! $got_err =~ $err ]]; then
    printf 'FAIL %s: status %s, stdout [%s], stderr [%s]\n' "$name" "$got_status" "$got_out" "$got_err"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
}

# tree NAME: a Windows tree whose folders are there, its hive not yet.
tree() {
  mkdir -p "$work/$1/Windows/System32/config"
  echo "$work/$1"
}

# Closed ways and loops.
locked=$work/locked
mkdir -p "$locked/tree/Windows/System32/config" "$locked/prefix"
cp "$sample/Windows/System32/config/SOFTWARE" "$locked/disk.img"
cp "$sample/Windows/System32/config/SOFTWARE" "$locked/tree/Windows/System32/config/"
chmod 000 "$locked"
closed=$(tree closed-config)
cp "$sample/Windows/System32/config/SOFTWARE" "$closed/Windows/System32/config/"
chmod 000 "$closed/Windows/System32/config"
ln -s loop "$work/loop"
denied=': Permission denied$' looping=': Too many levels of symbolic links$'

check "an image in a folder none may enter" 1 '^$' "^cannot read $locked/disk\\.img$denied" \
  -- --print --windows "$locked/disk.img"
check "a tree in a folder none may enter" 1 '^$' "^cannot read $locked/tree$denied" \
  -- --print --windows "$locked/tree"
check "a hive in a folder none may enter" 1 '^$' "^cannot read $locked/disk\\.img$denied" \
  -- --print --hive "$locked/disk.img"
check "a tree whose config folder none may enter" 1 '^$' \
  "^cannot read $closed/Windows/System32/config/SOFTWARE$denied" -- --print --windows "$closed"
check "a loop given as Windows" 1 '^$' "^cannot read $work/loop$looping" \
  -- --print --windows "$work/loop"
printf '%s\n' "$locked/disk.img" "$locked/tree" "$work/loop" "$closed" >"$work/list"
check "a list of sources says each reason" 1 \
"^$locked/disk\\.img: cannot read $locked/disk\\.img: Permission denied
$locked/tree: cannot read $locked/tree: Permission denied
$work/loop: cannot read $work/loop: Too many levels of symbolic links
$closed: cannot read $closed/Windows/System32/config/SOFTWARE: Permission denied\$" '^$' \
  -- --sources "$work/list"
chmod 755 "$locked"

# What a tree names that is no file of its own.
fifo=$(tree fifo)
mkfifo "$fifo/Windows/System32/config/SOFTWARE"
zero=$(tree zero)
ln -s /dev/zero "$zero/Windows/System32/config/SOFTWARE"
out=$(tree out) outside=$work/outside
rm -r "$out/Windows/System32"
cp -r "$sample/Windows/System32" "$outside"
ln -s "$outside" "$out/Windows/System32"
devices=("$fifo" "$zero" "$out")
if [ "$(id -u)" = 0 ]; then
  device=$(tree device)
  mknod "$device/Windows/System32/config/SOFTWARE" c 1 5  # /dev/zero's numbers
  devices+=("$device")
fi
link_out=', outside .*; only the Windows tree itself is read$'
check "a FIFO as the hive" 1 '^$' \
  "^cannot read $fifo/Windows/System32/config/SOFTWARE: it is not a regular file\$" \
  -- --print --windows "$fifo"
check "the hive a link to /dev/zero" 1 '^$' \
  "^$zero/Windows/System32/config/SOFTWARE is a symbolic link to /dev/zero$link_out" \
  -- --print --windows "$zero"
check "System32 a link out of the tree" 1 '^$' \
  "^$out/Windows/System32 is a symbolic link to $outside$link_out" -- --print --windows "$out"

if ! command -v strace >/dev/null; then
  echo "SKIP: strace is missing: what each run opens is not checked"
  exit $((failures > 0 ? 1 : 77))
fi
# opens NAME -- ARGS...: the run ends within 10 s and opens nothing the
# trees name but folders of their own.
opens() {
  local name=$1
  shift 2
  timeout 10 strace -f -qq -e trace=open,openat,openat2,creat -o "$work/trace" \
    "$exe" "$@" >/dev/null 2>&1
  local status=$?
  local opened
  opened=$(grep -F -e "$outside" -e /dev/zero -e SOFTWARE "$work/trace")
  if [[ $status == 124 || -n $opened ]]; then
    printf 'FAIL %s: status %s, opened:\n%s\n' "$name" "$status" "$opened"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
}
for tree in "${devices[@]}"; do
  opens "nothing opened: --windows $(basename "$tree")" -- --print --windows "$tree"
done
printf '%s\n' "${devices[@]}" "$fifo/Windows/System32/config/SOFTWARE" >"$work/list"
opens "nothing opened: every one in a list" -- --sources "$work/list"
opens "nothing opened: a FIFO as a hive" -- --print --hive "$fifo/Windows/System32/config/SOFTWARE"
exit $((failures > 0))
