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


def reg_text(text):
    """A name or a value as system.reg spells it: controls and NUL as \\x escapes."""
    out = ""
    for c in text:
        if c in '\\"':
            out += "\\" + c
        elif ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F:
            out += "\\x%04x" % ord(c)
        else:
            out += c
    return out


def prefix(name, keys, root="Software\\Autodesk\\Inventor"):
    """A Wine prefix whose system.reg holds keys {path below root: {name: value}}."""
    folder = os.path.join(work.encode(), name if isinstance(name, bytes) else name.encode())
    os.makedirs(folder)
    lines = ["WINE REGISTRY Version 2", ""]
    for path, values in keys.items():
        lines.append("[%s] 1" % "\\\\".join(reg_text(part) for part in (root + "\\" + path).split("\\")))
        for value_name, value in values.items():
            lines.append('"%s"="%s"' % (reg_text(value_name), reg_text(value)))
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
check("csv header", rows[0] == fields + ["recovery_key_id", "protectors"], str(rows[0]))
# No record here is locked: their key cells are empty.
as_text = [[str(v).lower() if isinstance(v, bool) else v for v in row] + ["", ""] for row in expected]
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

# A hive someone else wrote: serials and version names that would drive a
# terminal, open as formulas, carry a NUL, or that iconv would spell otherwise
# than Windows' code page 1252.
hostile = prefix("hostile", {
    "Current Version": {"RegistryVersion": "24.0"},
    "24.0\\System\\License": {"SerialNumber": "400-\x1b[31mred\x07\r\nnext\0secret"},
    "25.0\nInjected\\System\\License": {"SerialNumber": '=HYPERLINK("http://x","y")'},
    "26.0\x1b[2J\\System\\License": {"SerialNumber": "-1+2"},
    "27.0\\System\\License": {"SerialNumber": "@SUM(A1)"},
    "28.0\\System\\License": {"SerialNumber": "\u1e9e\u212b\u03bc\ufeff\u200b e\u0301\u0081\u008d"},
})
serials = {  # version_text: the serial as the window shows it (JSON: exact)
    "24.0": "400-\x1b[31mred\x07\r\nnext",
    "25.0\nInjected": '=HYPERLINK("http://x","y")',
    "26.0\x1b[2J": "-1+2",
    "27.0": "@SUM(A1)",
    "28.0": "?\u00c5\u00b5?? e\u00b4\x81\x8d",  # WideCharToMultiByte's best fit, then back
}
out = run("--all", "--format", "json", "--prefix", hostile)
records = [json.loads(line) for line in out.stdout.decode("utf-8").splitlines()]
for record in records:
    errors = list(validator.iter_errors(record))
    check("hostile json %r valid against the schema" % record["version_text"], not errors,
          "; ".join(e.message for e in errors))
check("hostile json: serials exact, cut at the NUL, best fit as Windows",
      {r["version_text"]: r["serial"] for r in records} == serials, repr(records))
check("hostile json: a version name with a line break", any(
    r["version"] == "Inventor 25.0\nInjected" for r in records), repr(records))

out = run("--all", "--format", "csv", "--prefix", hostile)
check("hostile csv: no NUL byte", b"\0" not in out.stdout, repr(out.stdout))
rows = list(csv.reader(io.StringIO(out.stdout.decode("utf-8"), newline="")))[1:]
formulas = [cell for row in rows for cell in row if cell[:1] in ("=", "+", "-", "@", "\t", "\r")]
check("hostile csv: no cell opens as a formula", not formulas, repr(formulas))
# One leading "'" off gives JSON's text back.
unmarked = {row[2][1:] if row[2][:1] == "'" else row[2]: row[4][1:] if row[4][:1] == "'" else row[4]
            for row in rows}
check("hostile csv: the mark comes off to the exact text", unmarked == serials, repr(rows))

out = run("--all", "--prefix", hostile)
text = out.stdout.decode("utf-8")
controls = [c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F]
check("hostile text: no control character reaches the terminal", not controls, repr(text))
check("hostile text: one line per record", len(text.splitlines()) == len(serials), repr(text))
check("hostile text: shown visibly", F(hostile) + r': Inventor 24.0 (32-bit): "400-\x1b[31mred\x07\r\nnext" (current)'
      in text.splitlines() and r'"Inventor 25.0\nInjected"' in text and r'"?Åµ?? e´\x81\x8d"' in text, repr(text))
out = run("--print", "--prefix", hostile)
check("hostile --print: the window's two lines, quoted", out.stdout ==
      b'Version: 24.0\nSerial: "400-\\x1b[31mred\\x07\\r\\nnext"\n', repr(out.stdout))
out = run("--print", "--hive", os.path.join(work, "no\x1b]0;title\x07hive"))
check("a message on stderr: the path's controls quoted", out.returncode == 1 and
      b"\x1b" not in out.stderr and b"\\x1b]0;title\\x07" in out.stderr, repr(out.stderr))

sys.exit(1 if failures else 0)
