#!/usr/bin/env python3
"""noxtune --json read by a standard JSON parser, over a scratch folder of
strange names and over the shared corpora when they are present.

    json_report.py NOXTUNE [FOLDER...]

For each folder, every line of `noxtune --json -r FOLDER` must parse; the
paths (non-UTF-8 bytes come back through surrogateescape) must be exactly
the regular files below the folder, each once; the summary must add up; and
`noxtune --why -r FOLDER` must give one line for every object that is not
clean, with the same reason, in the same order.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HEADER = b"MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60"
TRACK = b"MTrk\x00\x00\x00\x0c\x00\x90\x3c\x64\x60\x80\x3c\x00\x00\xff\x2f\x00"
CLEAN = HEADER + TRACK
BROKEN = CLEAN[:-5]
# A note, then a pause of 2**24 ticks that ends the track before its last note.
PAUSE = HEADER + b"MTrk\x00\x00\x00\x0f\x00\x90\x3c\x64\x88\x80\x80\x00\x80\x3c\x00\x00\xff\x2f\x00"

STRANGE = [
    b"plain.mid", b"quote\".mid", b"back\\slash.mid", b"tab\t.mid", b"line\nbreak.mid",
    b"esc\x1b[31m.mid", b"bell\x07.mid", b"del\x7f.mid", b"c1\xc2\x85.mid", b"caf\xc3\xa9.mid",
    b"latin1-\xe9.mid", b"\xff\xfe.mid", b"surrogate\xed\xa0\x80.mid", b"cut\xe2\x82.mid",
    b"sub/deeper/\xf0\x9f\x8e\xb5.mid", b"sub/\x80.txt", b"sub/pause.mid", b"sub/empty.mid",
]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def regularfiles(top):
    """The files noxtune -r reaches: regular, not hidden, links to folders not followed."""
    found = []
    for root, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if not d.startswith(b".")]
        for name in files:
            path = os.path.join(root, name)
            if not name.startswith(b".") and os.path.isfile(path):
                found.append(path)
    return found


def check(noxtune, folder):
    run = subprocess.run([noxtune, "--json", "-r", folder], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    lines = run.stdout.split(b"\n")
    if lines[-1] != b"":
        fail("output does not end in a line end")
    objects = []
    for number, line in enumerate(lines[:-1], 1):
        try:
            objects.append(json.loads(line.decode("utf-8")))
        except (ValueError, UnicodeDecodeError) as e:
            fail("%s: line %d does not parse: %s: %r" % (folder, number, e, line))
    if not objects or "summary" not in objects[-1]:
        fail("%s: the last line is not the summary" % folder)
    summary = objects.pop()["summary"]
    # A folder that could not be read is told in its place: no file of it
    # was reached.
    paths = [os.fsencode(o["path"]) for o in objects if o["verdict"] != "cannotread"]
    if len(set(paths)) != len(paths):
        fail("%s: a file reported twice" % folder)
    expected = regularfiles(os.fsencode(folder))
    if sorted(paths) != sorted(expected):
        fail("%s: files %r, expected %r" % (folder, sorted(paths), sorted(expected)))
    count = {}
    for o in objects:
        if o["verdict"] not in ("clean", "partial", "notvalid", "noheader", "cannotopen", "infected",
                                "cannotread"):
            fail("unknown verdict %r" % o["verdict"])
        count[o["verdict"]] = count.get(o["verdict"], 0) + 1
        if (o["verdict"] == "clean") != ("reason" not in o):
            fail("%r: a reason only for a file that is not clean" % o)
        if not all(isinstance(w["message"], str) and w["count"] >= 1 for w in o["warnings"]):
            fail("%r: bad warnings" % o)
    want = {
        "analyzed": len(objects) - count.get("cannotopen", 0) - count.get("cannotread", 0),
        "errors": count.get("notvalid", 0),
        "noheader": count.get("noheader", 0),
        "partial": count.get("partial", 0),
        "clean": count.get("clean", 0),
        "cannotopen": count.get("cannotopen", 0),
        "cannotread": count.get("cannotread", 0),
    }
    for key, value in want.items():
        if summary[key] != value:
            fail("%s: summary %s is %d, %d objects say %d" % (folder, key, summary[key],
                                                              len(objects), value))

    why = subprocess.run([noxtune, "--why", "-r", folder], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False).stdout
    reasons = b"".join(os.fsencode(o["path"]) + b": " + o["reason"].encode() + b"\n"
                       for o in objects if "reason" in o)
    if why[:why.rfind(b"File(s)\n")] != reasons:
        fail("%s: --why says\n%r\n--json says\n%r" % (folder, why, reasons))
    print("%s: %d files, %s" % (folder, len(objects), count))


def main():
    noxtune = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="noxtune-json-")
    try:
        top = os.fsencode(scratch)
        for i, name in enumerate(STRANGE):
            path = os.path.join(top, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            content = b"" if b"empty" in name else PAUSE if b"pause" in name else \
                [CLEAN, BROKEN, b"just text\n"][i % 3]
            with open(path, "wb") as f:
                f.write(content)
        os.symlink(b"..", os.path.join(top, b"sub", b"up"))
        check(noxtune, scratch)
    finally:
        shutil.rmtree(scratch)
    for folder in sys.argv[2:]:
        if os.path.isdir(folder):
            check(noxtune, folder)
        else:
            print("%s: not here, passed over" % folder)


main()
