#!/usr/bin/python3
"""Checks songs saved after edits against mido: every file must read back
with the same events.

usage: edits_mido.py SONGEDITS FALLBACK FOLDER...

SONGEDITS is the program that makes the edits (songedits.cpp), many files
in one run. The files are the *.mid below the FOLDERs, or below FALLBACK
when none of them is there. Each edit of EDITS runs over every file mido
reads (as a Standard MIDI File of format 0 or 1); mido must read what the
edit saved, and find in it the events it expects from the source. A file
the program refuses (a song loads only a whole file) is counted, not a
fault. Exit status: 0 all agree, 1 a difference or a crash, 77 (skip) when
mido or every folder is missing.

The edits put events where the source had none: before a note that the
source wrote under running status, a writer that kept the status left out
would make mido read the note's bytes as part of the new system exclusive
message (or fail).
"""

import multiprocessing
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from midofiles import firstdifference, start  # noqa: E402  shared with the other checks

# The events the edit puts in, as mido encodes them.
SYSEX = [0xF0, 0x7D, 0x01, 0xF7]
SEQUENCER = [0xFF, 0x7F, 0x02, 0x7D, 0x01]
ENDOFTRACK = [0xFF, 0x2F, 0x00]


def ticked(track):
    """A mido track as [(absolute tick, the message's bytes)]: what an event
    is, without the time mido keeps in it (and faster to compare)."""
    out, t = [], 0
    for msg in track:
        t += msg.time
        out.append((t, msg.bytes()))
    return out


def same(tracks):
    return tracks


def inserted(tracks):
    """A sysex and a meta event before every event, at its tick."""
    result = []
    for track in tracks:
        new = []
        for t, msg in track:
            new += [(t, SYSEX), (t, SEQUENCER), (t, msg)]
        result.append(new)
    return result


def merged(tracks):
    """One track: every event in time order, at equal times track by track
    (the merger's order); the ends of track give way to one at the latest."""
    events, end = [], 0
    for n, track in enumerate(tracks):
        for i, (t, msg) in enumerate(track):
            if msg == ENDOFTRACK:
                end = max(end, t)
            else:
                events.append((t, n, i, msg))
    events.sort(key=lambda e: e[:3])
    last = events[-1][0] if events else 0
    return [[(t, msg) for t, _, _, msg in events] + [(max(end, last), ENDOFTRACK)]]


# The edits: name, the source's events as the edited file must hold them,
# whether the saved bytes must be the source's own (then mido need not read
# them again).
EDITS = [
    ("same", same, True),
    ("inserted", inserted, False),
    ("merged", merged, False),
]


def check(job):
    """One source against what each edit saved of it: (edit, why) for each
    difference, and the edits compared."""
    import mido
    path, outputs = job
    try:
        mid = mido.MidiFile(path)
    except Exception:
        return None  # mido refuses it: nothing to compare with
    if mid.type not in (0, 1):
        return None
    tracks = [ticked(t) for t in mid.tracks]
    source = open(path, "rb").read()
    faults, compared = [], []
    for (name, expect, samebytes), out in zip(EDITS, outputs):
        if out is None:
            continue  # refused
        compared.append(name)
        saved = open(out, "rb").read()
        if samebytes and source.startswith(b"MThd"):
            if saved != source:
                faults.append((name, "the bytes differ from the source's"))
            continue
        try:
            why = firstdifference([ticked(t) for t in mido.MidiFile(out).tracks], expect(tracks),
                                  "expected")
        except Exception as e:
            why = "mido cannot read it: %s" % e
        if why:
            faults.append((name, why))
    return faults, compared


def main():
    files, status = start(__doc__, fallback=True)
    if files is None:
        return status
    program = sys.argv[1]
    print("%d files" % len(files))

    faults = 0
    compared = {name: 0 for name, _, _ in EDITS}
    with tempfile.TemporaryDirectory(prefix="tonkit-edits-") as work:
        # Every edit of every file first, one run of the program an edit.
        outputs = [[] for _ in files]
        for name, _, _ in EDITS:
            folder = os.path.join(work, name)
            os.mkdir(folder)
            r = subprocess.run([program, name, folder] + files,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            lines = r.stdout.decode("ascii", "replace").splitlines()
            if r.returncode != 0 or len(lines) != len(files):
                print("FAULT %s: exit status %d, %d answers for %d files, %s"
                      % (name, r.returncode, len(lines), len(files), r.stderr[:200]))
                return 1
            for i, line in enumerate(lines):
                saved = line.split(" ")[1] == "saved"
                outputs[i].append(os.path.join(folder, "%d.mid" % i) if saved else None)
        # mido's reading is the slow part: the files are shared out.
        with multiprocessing.Pool(min(4, os.cpu_count() or 1)) as pool:
            results = pool.map(check, zip(files, outputs), chunksize=1)
    for path, result in zip(files, results):
        if result is None:
            continue
        for name, why in result[0]:
            faults += 1
            print("FAULT %s %s: %s" % (name, os.path.relpath(path), why))
        for name in result[1]:
            compared[name] += 1
    for name in compared:
        print("%-9s %4d files compared with mido" % (name, compared[name]))
        if compared[name] == 0:
            print("FAULT %s: no file compared" % name)
            faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
