#!/usr/bin/python3
"""Our hive reader against libhivex and reglookup.

hive-compare.py HIVE_DUMP HIVE_MAKE REAL_DIR

Every hive `hive_make cases` writes, and the clean real hives, are dumped by
hive_dump (through the registry calls) and walked by libhivex: names, types and
data must agree line for line, in the hive's order. reglookup must list as many
keys and values, and the same ones where names are plain ASCII. The dirty real
hives must replay the page runs their README gives; the damaged one must end
with a clear message.
"""
import os
import re
import subprocess
import sys
import tempfile

import hivex

STRING_TYPES = (1, 2, 7)
REGLOOKUP_TYPES = {0: "NONE", 1: "SZ", 2: "EXPAND_SZ", 3: "BINARY", 4: "DWORD", 5: "DWORD_BE",
                   6: "LINK", 7: "MULTI_SZ", 8: "RSRC_LIST", 9: "RSRC_DESC", 10: "RSRC_REQ_LIST",
                   11: "QWORD"}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def as_delivered(text):
    """UTF-16 text as the calls hand it out in UTF-8: halves of pairs as '?'."""
    return "".join("?" if 0xD800 <= ord(c) <= 0xDFFF else c for c in text).encode("utf-8")


def utf16(data):
    return data[: len(data) // 2 * 2].decode("utf-16-le", "surrogatepass")


def ours(dump, hive, *options):
    run = subprocess.run([dump, hive, *options], capture_output=True, timeout=300)
    return run.returncode, run.stdout.decode("utf-8", "surrogateescape").splitlines(), run.stderr.decode()


def by_hivex(hive):
    h = hivex.Hivex(hive)
    lines = []

    def walk(node, path):
        lines.append(path or "\\")
        for value in h.node_values(node):
            kind, data = h.value_value(value)
            if kind in STRING_TYPES:
                data = as_delivered(utf16(data))
            name = as_delivered(h.value_key(value)).decode("utf-8", "surrogateescape")
            lines.append("%s\t%s\t%d\t%s" % (path, name, kind, data.hex()))
        for child in h.node_children(node):
            name = as_delivered(h.node_name(child)).decode("utf-8", "surrogateescape")
            walk(child, path + "\\" + name)

    walk(h.root(), "")
    return lines


def by_reglookup(hive):
    run = subprocess.run(["reglookup", "-H", hive], capture_output=True, timeout=300)
    keys, values = set(), set()
    nkeys = nvalues = 0
    for line in run.stdout.decode("latin-1").splitlines():
        path, kind = line.split(",")[:2]
        if kind == "KEY":
            nkeys += 1
            if "%" not in path:
                keys.add(path)
        else:
            nvalues += 1
            if "%" not in path:
                values.add((path, kind))
    return nkeys, nvalues, keys, values


def ascii_sets(lines):
    keys, values = set(), set()
    for line in lines:
        parts = line.split("\t")
        if not all(p.isascii() and not set("/%,") & set(p) for p in parts[:2]):
            continue
        path = "/" + parts[0].lstrip("\\").replace("\\", "/")
        if len(parts) == 1:
            keys.add(path)
        elif len(parts) == 4:
            kind = REGLOOKUP_TYPES.get(int(parts[2]), "0x%.8X" % int(parts[2]))
            values.add(((path + "/" if path != "/" else "/") + parts[1], kind))
    return keys, values


def counts(lines):
    keys = sum(1 for l in lines if "\t" not in l or l.endswith("(cannot be opened by its name)"))
    return keys, sum(1 for l in lines if l.count("\t") == 3)


def regipy_differences(before, after):
    def load(lines):
        keys, values = set(), {}
        for line in lines:
            parts = line.split("\t")
            if len(parts) == 1:
                keys.add(line)
            elif len(parts) == 4:
                kind, data = int(parts[2]), bytes.fromhex(parts[3])
                empty = not data.strip(b"\0") if kind in STRING_TYPES + (4, 11) else not data
                if not empty:
                    values.setdefault(parts[0], set()).add(parts[1])
        return keys, values

    (k0, v0), (k1, v1) = load(before), load(after)
    return len(k0 ^ k1), sum(len(v0.get(k, set()) ^ v1.get(k, set())) for k in k0 & k1)


def compare(dump, hive, label):
    status, lines, err = ours(dump, hive, "--no-logs")
    check(status == 0, "%s: hive_dump failed: %s" % (label, err.strip()))
    reference = by_hivex(hive)
    same = lines == reference
    if not same:
        first = next((i for i, (a, b) in enumerate(zip(lines, reference)) if a != b), min(len(lines), len(reference)))
        print("  ours:  ", [l[:120] for l in lines[first:first + 2]],
              "\n  hivex: ", [l[:120] for l in reference[first:first + 2]])
    check(same, "%s: differs from libhivex (%d lines against %d)" % (label, len(lines), len(reference)))
    nkeys, nvalues, keys, values = by_reglookup(hive)
    check(counts(lines) == (nkeys, nvalues),
          "%s: %s keys and values, reglookup %s" % (label, counts(lines), (nkeys, nvalues)))
    ok, ov = ascii_sets(lines)
    for what, mine, theirs in (("keys", ok, keys), ("values", ov, values)):
        if mine != theirs:
            print("  only ours:", sorted(mine - theirs)[:3], "\n  only reglookup's:", sorted(theirs - mine)[:3])
        check(mine == theirs, "%s: ASCII-named %s differ from reglookup's" % (label, what))
    print("%s: %d keys, %d values agree" % ((label,) + counts(lines)))
    return lines


def main():
    dump, make, real = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        cases = os.path.join(tmp, "cases")
        subprocess.run([make, "cases", cases], check=True)
        for name in sorted(os.listdir(cases)):
            if ".LOG" not in name:
                compare(dump, os.path.join(cases, name), name)

        for packed in os.listdir(real):
            if packed.endswith(".xz"):
                with open(os.path.join(tmp, packed[:-3]), "wb") as out:
                    subprocess.run(["xz", "-dkc", os.path.join(real, packed)], stdout=out, check=True)
        hive = lambda name: os.path.join(tmp, name)

        compare(dump, hive("NTUSER.DAT"), "NTUSER.DAT")
        compare(dump, hive("SYSTEM_B"), "SYSTEM_B without its logs")

        # Page runs replayed, and the differences regipy's own test counts
        # (keys in one hive only; value names with data in one only), where
        # our count follows the same rules.
        for name, runs, differences in (("SYSTEM_B", 315, None), ("transactions_NTUSER.DAT", 132, (527, 60))):
            _, primary, _ = ours(dump, hive(name), "--no-logs")
            status, replayed, err = ours(dump, hive(name))
            got = re.search(r"replayed page runs: (\d+)", err)
            check(status == 0 and got and int(got.group(1)) == runs,
                  "%s: %s page runs replayed, %d expected" % (name, got and got.group(1), runs))
            check("warning" not in err, "%s: %s" % (name, err.strip()))
            found = regipy_differences(primary, replayed)
            print("%s: %d page runs replayed; %d keys and %d values before, %d and %d after; "
                  "%d keys and %d values differ" % ((name, runs) + counts(primary) + counts(replayed) + found))
            check(found[0] > 0, "%s: nothing new after the replay" % name)
            check(differences is None or found == differences,
                  "%s: %s differences, %s expected" % (name, found, differences))

        status, _, err = ours(dump, hive("corrupted_system_hive"))
        check(status == 1 and " is damaged: " in err, "corrupted_system_hive: %d, %s" % (status, err.strip()))
        print("corrupted_system_hive:", err.strip())

    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
