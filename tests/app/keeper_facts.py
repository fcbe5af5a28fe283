#!/usr/bin/env python3
"""noxtune --json's facts of a file checked against Python's hashlib and mido.

    keeper_facts.py NOXTUNE DIGESTS FOLDER...

DIGESTS is 1 when the build has MD5 and SHA-256 (then every file opened has
them, as hashlib computes them), 0 when it has none (then no file has them).
For every *.mid file below the folders: size is the file's; for a file that
parses, events and notes are what mido (without clip) reads, seconds its
length to the millisecond (formats 0 and 1), and headeroffset and trailing
the bytes before the header and after the last track.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import midofiles  # noqa: E402


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def layout(data):
    """The header's offset and the bytes after the last track it counts."""
    head = data.find(b"MThd")
    length = int.from_bytes(data[head + 4:head + 8], "big")
    tracks = int.from_bytes(data[head + 10:head + 12], "big")
    at = head + 8 + length
    for _ in range(tracks):
        at += 8 + int.from_bytes(data[at + 4:at + 8], "big")
    return head, len(data) - at


HEADER = b"MThd\x00\x00\x00\x06\x00\x01\x00\x02\x00\x60"
TEMPO = b"MTrk\x00\x00\x00\x0b\x00\xff\x51\x03\x07\xa1\x20\x00\xff\x2f\x00"
NOTES = b"MTrk\x00\x00\x00\x0c\x00\x90\x3c\x64\x83\x60\x80\x3c\x00\x00\xff\x2f\x00"
SCRATCH = {
    # Two tracks, a tempo of 120 bpm and a note of 480 ticks at 96 a quarter.
    "two.mid": HEADER + TEMPO + NOTES,
    # The same behind stray bytes, with bytes after the last track.
    "wrapped.mid": b"\x00junk" + HEADER + TEMPO + NOTES + b"\x00\x00\x01",
    "broken.mid": (HEADER + TEMPO + NOTES)[:-3],
}


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    noxtune, digests = sys.argv[1], sys.argv[2] == "1"
    del sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="noxtune-facts-")
    try:
        for name, content in SCRATCH.items():
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(content)
        sys.argv.append(scratch)
        return check(noxtune, digests)
    finally:
        shutil.rmtree(scratch)


def check(noxtune, digests):
    files, status = midofiles.start(__doc__)
    if files is None:
        return status
    import mido
    run = subprocess.run([noxtune, "--json"] + files, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=False)
    objects = [json.loads(line) for line in run.stdout.decode("utf-8").splitlines()]
    objects.pop()  # the summary
    compared = 0
    for o in objects:
        path = o["path"]
        with open(path, "rb") as f:
            data = f.read()
        if o["size"] != len(data):
            fail("%s: size %d, the file has %d" % (path, o["size"], len(data)))
        if digests:
            if o.get("md5") != hashlib.md5(data).hexdigest():
                fail("%s: md5 %s" % (path, o.get("md5")))
            if o.get("sha256") != hashlib.sha256(data).hexdigest():
                fail("%s: sha256 %s" % (path, o.get("sha256")))
        elif "md5" in o or "sha256" in o:
            fail("%s: digests from a build without them" % path)
        if "events" not in o:
            if o["verdict"] == "clean":
                fail("%s: a file that parses without its counts" % path)
            continue
        head, trailing = layout(data)
        if o.get("headeroffset", 0) != head or o.get("trailing", 0) != trailing:
            fail("%s: header at %r, %r bytes after, the file has %d and %d"
                 % (path, o.get("headeroffset"), o.get("trailing"), head, trailing))
        try:
            song = mido.MidiFile(path)
        except Exception:  # noqa: BLE001 - mido refuses what it refuses
            continue
        events = sum(len(t) for t in song.tracks)
        notes = sum(1 for t in song.tracks for m in t if m.type == "note_on" and m.velocity > 0)
        if (o["events"], o["notes"]) != (events, notes):
            fail("%s: %d events and %d notes, mido reads %d and %d"
                 % (path, o["events"], o["notes"], events, notes))
        if song.type != 2 and abs(song.length - o["seconds"]) > 0.0015:
            fail("%s: %.3f seconds, mido says %.6f" % (path, o["seconds"], song.length))
        compared += 1
    if compared == 0:
        fail("no file compared")
    print("%d files, %d compared with mido%s" % (len(objects), compared,
                                                  ", digests with hashlib" if digests else ""))
    return 0


sys.exit(main())
