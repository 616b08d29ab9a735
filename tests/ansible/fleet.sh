#!/usr/bin/env bash
# The fleet playbook for real on this machine: three Linux hosts (local
# connections), each with its own Wine prefix, merged into one CSV that is
# checked row by row; the Windows play is checked for syntax.
#   fleet.sh PONDRAKE PLAYBOOK_DIR
set -euo pipefail
pondrake=$(realpath "$1") playbooks=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# prefix NAME VERSION SERIAL: a Wine prefix with one current version.
prefix() {
  mkdir -p "$work/$1"
  printf 'WINE REGISTRY Version 2\n\n[Software\\\\Autodesk\\\\Inventor\\\\Current Version] 1\n"RegistryVersion"="%s"\n\n[Software\\\\Autodesk\\\\Inventor\\\\%s\\\\System\\\\License] 1\n"SerialNumber"="%s"\n' \
    "$2" "$2" "$3" >"$work/$1/system.reg"
}
prefix ws1 24.0 400-11111111
prefix ws2 23.0 '400-2,\"quoted\"'
prefix ws3 5.1 old

cat >"$work/inventory.ini" <<INVENTORY
[windows]

[linux]
ws1 pondrake_sources='["--prefix", "$work/ws1"]'
ws2 pondrake_sources='["--prefix", "$work/ws2"]'
ws3 pondrake_sources='["--prefix", "$work/ws3", "--prefix", "$work/none"]'

[linux:vars]
ansible_connection=local
ansible_python_interpreter=/usr/bin/python3
INVENTORY

export ANSIBLE_LOCAL_TEMP=$work/ansible-local ANSIBLE_REMOTE_TEMP=$work/ansible-remote
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=0
ansible-playbook --syntax-check -i "$playbooks/inventory.ini" "$playbooks/playbook.yml"
ansible-playbook -i "$work/inventory.ini" "$playbooks/playbook.yml" \
  -e "pondrake=$pondrake" -e "output_csv=$work/fleet.csv"

python3 - "$work" <<'CHECK'
import csv, sys
work = sys.argv[1]
with open(work + "/fleet.csv", newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
too_old = ("Sorry, Plorvex uses Inventor API routines that's only implemented from version 5.3\n"
           "The actual version in the registrydatabase is Inventor 5.1\n"
           "Start Inventor in a later version and try again...")
expected = [
    ["host", "source", "view", "version_text", "version", "serial", "current", "status", "message"],
    ["ws1", work + "/ws1", "32-bit", "24.0", "Inventor 24.0", "400-11111111", "true", "ok", ""],
    ["ws2", work + "/ws2", "32-bit", "23.0", "Inventor 23.0", '400-2,"quoted"', "true", "ok", ""],
    ["ws3", work + "/ws3", "32-bit", "5.1", "Inventor 5.1", "", "false", "too-old", too_old],
    ["ws3", work + "/none", "32-bit", "", "", "", "false", "not-installed",
     "Autodesk Inventor has to be installed to use Plorvex"],
]
for i, (got, want) in enumerate(zip(rows, expected)):
    print(("ok   " if got == want else "FAIL ") + "row %d %s" % (i, "" if got == want else "%r != %r" % (got, want)))
if rows != expected:
    print("FAIL rows: %d, expected %d" % (len(rows), len(expected)))
    sys.exit(1)
CHECK
