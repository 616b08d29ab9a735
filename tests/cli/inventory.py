#!/usr/bin/env python3
"""pondrake's records for scripts: every JSON line valid against the schema,
CSV as RFC 4180 reads it, the same records in both, and the exit statuses.
Usage: inventory.py PONDRAKE SCHEMA"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

exe, schema_path = sys.argv[1], sys.argv[2]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
validator = jsonschema.Draft202012Validator(schema)

work = tempfile.mkdtemp()
failures = []


def prefix(name, keys, root="Software\\Autodesk\\Inventor"):
    """A Wine prefix whose system.reg holds keys {path below root: {name: value}}."""
    folder = os.path.join(work.encode(), name if isinstance(name, bytes) else name.encode())
    os.makedirs(folder)
    lines = ["WINE REGISTRY Version 2", ""]
    for path, values in keys.items():
        lines.append("[%s] 1" % (root + "\\" + path).replace("\\", "\\\\"))
        for value_name, value in values.items():
            lines.append('"%s"="%s"' % (value_name, value.replace("\\", "\\\\").replace('"', '\\"')))
        lines.append("")
    with open(os.path.join(folder, b"system.reg"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    return folder


def run(*args, stdin=None):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    return subprocess.run([exe, *args], input=stdin, capture_output=True, env=env)


fleet = prefix("fleet", {
    "Current Version": {"RegistryVersion": "24.0"},
    "24.0\\System\\License": {"SerialNumber": "400-24"},
    "23.0\\System\\License": {"SerialNumber": '400-1,"x"'},
    "5.1\\System\\License": {"SerialNumber": "old"},
    "22.0\\System\\License": {"Other": "x"},
    "21.0\\System": {"Other": "no License key"},
})
odd = prefix(b"odd-\xff", {
    "Current Version": {"RegistryVersion": "25.0"},
    "25.0\\System\\License": {"SerialNumber": "400-25"},
})
missing = os.path.join(work.encode(), b"missing")
# A 32-bit Inventor current on a 64-bit system, and a version key in the 64-bit view.
wow = prefix("wow", {
    "Wow6432Node\\Autodesk\\Inventor\\Current Version": {"RegistryVersion": "12.0"},
    "Wow6432Node\\Autodesk\\Inventor\\12.0\\System\\License": {"SerialNumber": "400-32"},
    "Autodesk\\Inventor\\25.0\\System\\License": {"SerialNumber": "400-64"},
}, root="Software")

too_old = ("Sorry, Plorvex uses Inventor API routines that's only implemented from version 5.3\n"
           "The actual version in the registrydatabase is Inventor 5.1\n"
           "Start Inventor in a later version and try again...")
F = os.fsdecode
# Prefixes without Software\Wow6432Node have one view, a 32-bit system's.
expected = [
    # source, view, version_text, version, serial, current, status, message
    [F(fleet), "32-bit", "24.0", "Inventor 24.0", "400-24", True, "ok", ""],
    [F(fleet), "32-bit", "22.0", "Inventor 22.0", "", False, "no-serial", ""],
    [F(fleet), "32-bit", "23.0", "Inventor 23.0", '400-1,"x"', False, "ok", ""],
    [F(fleet), "32-bit", "5.1", "Inventor 5.1", "", False, "too-old", too_old],
    # A name that is no UTF-8 comes out with U+FFFD in its place.
    [odd.decode("utf-8", "replace"), "32-bit", "25.0", "Inventor 25.0", "400-25", True, "ok", ""],
    [F(missing), "32-bit", "", "", "", False, "not-installed",
     "Autodesk Inventor has to be installed to use Plorvex"],
    # The 32-bit view's current version, then the 64-bit view's other one.
    [F(wow), "32-bit", "12.0", "Inventor 12.0", "400-32", True, "ok", ""],
    [F(wow), "64-bit", "25.0", "Inventor 25.0", "400-64", False, "ok", ""],
]
odd_name = expected[4][0]
fields = ["source", "view", "version_text", "version", "serial", "current", "status", "message"]


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
    if not ok:
        failures.append(name)


sources = [b"--prefix", fleet, b"--prefix", odd, b"--prefix", missing, b"--prefix", wow]

# JSON Lines: each line one valid object, the records in order.
out = run("--all", "--format", "json", *sources)
check("json exit status 1 (a source ended with a message)", out.returncode == 1, str(out.returncode))
lines = out.stdout.decode("utf-8").splitlines()
records = [json.loads(line) for line in lines]
for i, record in enumerate(records):
    errors = list(validator.iter_errors(record))
    check("json line %d valid against the schema" % i, not errors, "; ".join(e.message for e in errors))
check("json records", [[r[f] for f in fields] for r in records] == expected,
      json.dumps(records, indent=1))

# CSV: a header, CR LF rows, quoting that csv reads back to the same records.
out = run("--all", "--format", "csv", *sources)
text = out.stdout.decode("utf-8")
check("csv rows end in CR LF", text.endswith("\r\n") and "\n" not in text.replace("\r\n", "").replace(too_old, ""),
      repr(text[:200]))
rows = list(csv.reader(io.StringIO(text, newline="")))
check("csv header", rows[0] == fields, str(rows[0]))
as_text = [[str(v).lower() if isinstance(v, bool) else v for v in row] for row in expected]
check("csv rows", rows[1:] == as_text, str(rows[1:]))

# The current version alone, and a list of sources on standard input.
out = run("--format", "json", stdin=None, *[b"--prefix", fleet])
check("without --all only the current version", [json.loads(l)["version_text"] for l in
                                                 out.stdout.decode().splitlines()] == ["24.0"])
out = run("--print", "--prefix", wow)
check("the window's two lines from the 32-bit view", out.stdout == b"Version: 12.0\nSerial: 400-32\n",
      repr(out.stdout))
out = run("--sources", "-", "--format", "csv", stdin=b"\n".join([fleet, b"", odd]) + b"\r\n")
check("sources from standard input", out.returncode == 0 and len(out.stdout.splitlines()) == 3,
      repr(out.stdout))
out = run("--sources", os.path.join(work, "no-such-list"))
check("a missing list of sources", out.returncode == 1 and b"could not be read" in out.stderr,
      repr(out.stderr))
out = run("--print", "--prefix", fleet, "--prefix", odd)
check("text, one line per record", out.returncode == 0 and out.stdout.decode("utf-8", "replace").splitlines() == [
    F(fleet) + ": Inventor 24.0 (32-bit): 400-24 (current)",
    odd_name + ": Inventor 25.0 (32-bit): 400-25 (current)"],
      repr(out.stdout))
out = run("--format", "json", "--prefix", fleet, "--prefix", b"/no/such\n")
check("a source that fails does not stop the run", out.returncode == 1 and len(out.stdout.splitlines()) == 2,
      repr(out.stdout))

sys.exit(1 if failures else 0)
