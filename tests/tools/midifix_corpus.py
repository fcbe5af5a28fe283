"""midifix over broken files made from the shared ones, judged by other readers.

From every shared file (the corpus and the peer suite) this makes broken
ones: cut at sampled places, a sampled byte flipped, wrapped (RIFF, MacBinary,
a stray byte), padded behind; the peer suite's own broken files come as they
are. Each goes through midifix, and for at least 95% of those that have a
header the result must be read whole by mido (without clip), by noxtune
(--status 0) and by midicsv when it is installed; the rest are listed with
their reasons. For every result, each event that mididump lists of the input
in a track before the first change midifix reports there must be in the
result's listing of that track, and midifix must find nothing to mend in the
result. A valid file must come back byte for byte.

Usage: midifix_corpus.py MIDIFIX NOXTUNE MIDIDUMP CORPUS PEERS
"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    import mido
except ImportError:
    print("SKIP: mido is missing (Debian package python3-mido)")
    sys.exit(77)

midifix, noxtune, mididump, corpus, peers = sys.argv[1:6]
midicsv = shutil.which("midicsv")

# Cuts and flips per file, and the corpus files they are made from (all of
# the peer suite's small ones): sampled, so that the run takes seconds.
CUTS = 3
FLIPS = 3
CORPUSSAMPLE = 10
FLOOR = 0.95


def sharedfiles():
    files = []
    for folder in (corpus, os.path.join(peers, "test-midi-files", "midi")):
        if os.path.isdir(folder):
            files += sorted(os.path.join(folder, n) for n in os.listdir(folder)
                            if n.endswith(".mid"))
    return files


def hasheader(data):
    # Where the readers look for it: a tag that begins by byte 2041, with
    # the header's 14 bytes there.
    at = data.find(b"MThd", 0, 2045)
    return 0 <= at and at + 14 <= len(data)


def riff(data):
    body = b"RMID" + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def macbinary(data):
    head = bytearray(128)
    head[1] = 8
    head[2:10] = b"song.mid"
    head[65:73] = b"Midi" + b"TVOD"
    head[83:87] = struct.pack(">I", len(data))
    return bytes(head) + data


def broken(path, data, rng):
    name = os.path.basename(path)
    if len(data) > 14:
        for at in sorted(rng.sample(range(14, len(data)), min(CUTS, len(data) - 14))):
            yield "%s cut at %d" % (name, at), data[:at]
        for at in rng.sample(range(len(data)), min(FLIPS, len(data))):
            flipped = bytearray(data)
            flipped[at] ^= 1 << rng.randrange(8)
            yield "%s byte %d flipped" % (name, at), bytes(flipped)
    yield name + " in a RIFF wrapper", riff(data)
    yield name + " behind a MacBinary header", macbinary(data)
    yield name + " behind a stray byte", b"\x00" + data
    yield name + " padded", data + b"\x00" * 7 + b"\x1a"


def run(command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def listing(path):
    """mididump's lines per track: (tick, event) without the real time and
    the spelling, which say nothing of the content."""
    tracks = {}
    out = run([mididump, path]).stdout.decode("latin-1")
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 4 or not fields[0].isdigit():
            continue
        words = [w for w in fields[3:] if not w.startswith("spelling=")]
        tracks.setdefault(int(fields[2]), []).append((int(fields[0]), " ".join(words)))
    return tracks


def unread(out):
    """Why a reader does not read out whole; None when they all do."""
    try:
        mido.MidiFile(out)
    except Exception as e:  # any refusal counts
        return "mido: %s: %s" % (type(e).__name__, e)
    r = run([noxtune, "--status", "--why", out])
    if r.returncode != 0:
        return "noxtune: %s" % r.stdout.decode("latin-1").strip().splitlines()[:1]
    if midicsv:
        r = run([midicsv, out, os.devnull])
        if r.returncode != 0 or r.stderr:
            return "midicsv: %s" % r.stderr.decode("latin-1").strip()
    return None


def lostevents(inpath, outpath, changes):
    """Events that mididump lists of the input before the first change of
    their track and that the output's listing lacks."""
    first = {}
    for c in changes:
        t = c.get("track")
        if t is not None and c.get("tick") is not None:
            first[t] = min(first.get(t, c["tick"]), c["tick"])
        elif t is not None:
            first[t] = -1  # a change of the whole track: nothing required
    before = listing(inpath)
    after = listing(outpath)
    missing = []
    for track, lines in before.items():
        have = list(after.get(track, []))
        limit = first.get(track)
        for tick, text in lines:
            if limit is not None and tick >= limit:
                continue
            if (tick, text) in have:
                have.remove((tick, text))
            else:
                missing.append("track %d tick %d %s" % (track, tick, text))
    return missing


def main():
    files = sharedfiles()
    if not files:
        print("SKIP: the shared files are missing (%s, %s)" % (corpus, peers))
        return 77
    rng = random.Random(33)
    work = tempfile.mkdtemp(prefix="tonkit-midifix-")
    try:
        return check(files, rng, work)
    finally:
        shutil.rmtree(work)


def check(files, rng, work):
    failures = []
    cases = []
    identical = 0
    corpusfiles = [p for p in files if os.path.dirname(p) == corpus]
    sampled = set(rng.sample(corpusfiles, min(CORPUSSAMPLE, len(corpusfiles))))
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        out = os.path.join(work, "out.mid")
        r = run([midifix, "--json", path, out])
        report = [json.loads(line) for line in r.stderr.decode().splitlines()]
        if report and report[-1].get("text") == "nothing to mend":
            with open(out, "rb") as f:
                if f.read() != data:
                    failures.append("%s: nothing to mend, yet not byte for byte" % path)
            identical += 1
        elif os.path.dirname(path) == corpus:
            failures.append("%s: a valid file, yet changed: %s" % (path, report[:2]))
        if path in sampled or os.path.dirname(path) != corpus:
            cases += list(broken(path, data, rng))
    peerbroken = [p for p in files if "corrupt" in p or "illegal" in p or "non-midi" in p]
    for path in peerbroken:
        with open(path, "rb") as f:
            cases.append((os.path.basename(path) + " as it is", f.read()))

    withheader = 0
    readwhole = 0
    rest = []
    inpath = os.path.join(work, "in.mid")
    outpath = os.path.join(work, "out.mid")
    for name, data in cases:
        with open(inpath, "wb") as f:
            f.write(data)
        if os.path.exists(outpath):
            os.unlink(outpath)
        r = run([midifix, "--json", inpath, outpath])
        lines = r.stderr.decode().splitlines()
        try:
            report = [json.loads(line) for line in lines]
        except ValueError:
            failures.append("%s: standard error is not JSON lines: %s" % (name, lines[:2]))
            continue
        if r.returncode < 0:
            failures.append("%s: midifix ended by signal %d" % (name, -r.returncode))
            continue
        if not hasheader(data):
            if r.returncode != 2 or os.path.exists(outpath):
                failures.append("%s: no header, yet status %d" % (name, r.returncode))
            continue
        withheader += 1
        if r.returncode == 2:
            rest.append("%s: nothing written: %s" % (name, report[-1:] if report else lines))
            continue
        final = report[-1]
        if final.get("status") != r.returncode:
            failures.append("%s: status %d, the report says %s" % (name, r.returncode, final))
        lost = any(c.get("lost") for c in report[:-1])
        if r.returncode != (1 if lost else 0):
            failures.append("%s: status %d with losses %s" % (name, r.returncode, lost))
        why = unread(outpath)
        if why:
            rest.append("%s: %s" % (name, why))
            continue
        readwhole += 1
        again = run([midifix, outpath, os.path.join(work, "again.mid")])
        if b"nothing to mend" not in again.stderr:
            failures.append("%s: the result still needs mending: %s" % (name, again.stderr[:300]))
        missing = lostevents(inpath, outpath, report[:-1])
        if missing:
            failures.append("%s: events lost before the first change: %s" % (name, missing[:3]))

    share = readwhole / withheader if withheader else 1.0
    print("%d shared files, %d of them nothing to mend and byte for byte" % (len(files), identical))
    print("%d broken files, %d with a header, %d (%.1f%%) mended so that every reader reads "
          "them whole" % (len(cases), withheader, readwhole, 100 * share))
    for line in rest:
        print("not read whole: " + line)
    if share < FLOOR:
        failures.append("only %.1f%% read whole (at least %.0f%% wanted)" % (100 * share,
                                                                              100 * FLOOR))
    for line in failures:
        print("FAIL: " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
