#!/usr/bin/python3
"""Checks the song's views and the programs built on them against mido.

usage: views_mido.py BINDIR FOLDER...

BINDIR holds dropdrums, toformat0, noteseconds, texts, scalevelocity,
stretch, songstats and viewsdump. Each runs on every *.mid below the
folders that mido reads (strictly, as a Standard MIDI File of format 0 or
1 timed in beats), and its result is checked against the same done over
mido: saved files must read back in mido with the messages expected at the
ticks expected, track by track; printed ones must say what a computation
over mido's messages says (times exact, from mido's tempos; notes paired
here, first on, first off; bars counted bar by bar; drop-frame labels
turned back into frames). Files the programs refuse (a song loads only a
whole file) are counted, not faults. Exit status: 0 all agree, 1 a
difference or a crash, 77 (skip) when mido or every folder is missing.
"""

import bisect
import functools
import math
import os
import re
import sys
from collections import defaultdict, deque

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from midofiles import SKIP, checkfiles, firstdifference, run, runs, start, tracksof  # noqa: E402

# The standard General MIDI Level 1 names, as the standard writes them.
GMPROGRAMS = (
    "Acoustic Grand Piano|Bright Acoustic Piano|Electric Grand Piano|Honky-tonk Piano|"
    "Electric Piano 1|Electric Piano 2|Harpsichord|Clavi|Celesta|Glockenspiel|Music Box|"
    "Vibraphone|Marimba|Xylophone|Tubular Bells|Dulcimer|Drawbar Organ|Percussive Organ|"
    "Rock Organ|Church Organ|Reed Organ|Accordion|Harmonica|Tango Accordion|"
    "Acoustic Guitar (nylon)|Acoustic Guitar (steel)|Electric Guitar (jazz)|"
    "Electric Guitar (clean)|Electric Guitar (muted)|Overdriven Guitar|Distortion Guitar|"
    "Guitar harmonics|Acoustic Bass|Electric Bass (finger)|Electric Bass (pick)|Fretless Bass|"
    "Slap Bass 1|Slap Bass 2|Synth Bass 1|Synth Bass 2|Violin|Viola|Cello|Contrabass|"
    "Tremolo Strings|Pizzicato Strings|Orchestral Harp|Timpani|String Ensemble 1|"
    "String Ensemble 2|SynthStrings 1|SynthStrings 2|Choir Aahs|Voice Oohs|Synth Voice|"
    "Orchestra Hit|Trumpet|Trombone|Tuba|Muted Trumpet|French Horn|Brass Section|SynthBrass 1|"
    "SynthBrass 2|Soprano Sax|Alto Sax|Tenor Sax|Baritone Sax|Oboe|English Horn|Bassoon|"
    "Clarinet|Piccolo|Flute|Recorder|Pan Flute|Blown Bottle|Shakuhachi|Whistle|Ocarina|"
    "Lead 1 (square)|Lead 2 (sawtooth)|Lead 3 (calliope)|Lead 4 (chiff)|Lead 5 (charang)|"
    "Lead 6 (voice)|Lead 7 (fifths)|Lead 8 (bass + lead)|Pad 1 (new age)|Pad 2 (warm)|"
    "Pad 3 (polysynth)|Pad 4 (choir)|Pad 5 (bowed)|Pad 6 (metallic)|Pad 7 (halo)|"
    "Pad 8 (sweep)|FX 1 (rain)|FX 2 (soundtrack)|FX 3 (crystal)|FX 4 (atmosphere)|"
    "FX 5 (brightness)|FX 6 (goblins)|FX 7 (echoes)|FX 8 (sci-fi)|Sitar|Banjo|Shamisen|Koto|"
    "Kalimba|Bag pipe|Fiddle|Shanai|Tinkle Bell|Agogo|Steel Drums|Woodblock|Taiko Drum|"
    "Melodic Tom|Synth Drum|Reverse Cymbal|Guitar Fret Noise|Breath Noise|Seashore|Bird Tweet|"
    "Telephone Ring|Helicopter|Applause|Gunshot").split("|")
GMDRUMS = (  # keys 35 to 81
    "Acoustic Bass Drum|Bass Drum 1|Side Stick|Acoustic Snare|Hand Clap|Electric Snare|"
    "Low Floor Tom|Closed Hi Hat|High Floor Tom|Pedal Hi-Hat|Low Tom|Open Hi-Hat|Low-Mid Tom|"
    "Hi-Mid Tom|Crash Cymbal 1|High Tom|Ride Cymbal 1|Chinese Cymbal|Ride Bell|Tambourine|"
    "Splash Cymbal|Cowbell|Crash Cymbal 2|Vibraslap|Ride Cymbal 2|Hi Bongo|Low Bongo|"
    "Mute Hi Conga|Open Hi Conga|Low Conga|High Timbale|Low Timbale|High Agogo|Low Agogo|"
    "Cabasa|Maracas|Short Whistle|Long Whistle|Short Guiro|Long Guiro|Claves|Hi Wood Block|"
    "Low Wood Block|Mute Cuica|Open Cuica|Mute Triangle|Open Triangle").split("|")
assert len(GMPROGRAMS) == 128 and len(GMDRUMS) == 47

# Character sets the texts are read in, iconv's name and Python's.
CHARSETS = ((None, "latin1"), ("CP1252", "cp1252"), ("CP932", "cp932"))
# mido's text meta messages: their type byte and the attribute of the text.
TEXTTYPES = {"text": (1, "text"), "copyright": (2, "text"), "track_name": (3, "name"),
             "instrument_name": (4, "name"), "lyrics": (5, "text"), "marker": (6, "text"),
             "cue_marker": (7, "text"), "device_name": (9, "name")}


def merged(tracks):
    """[(tick, track, index, message)] as mido's merge_tracks orders them: a
    stable sort of all tracks, one after the other, by tick."""
    events = [(t, n, i, m) for n, track in enumerate(tracks) for i, (t, m) in enumerate(track)]
    events.sort(key=lambda e: e[0])
    return events


class timeline:
    """Exact real times from the tempos of every track, in merge order: of
    several at one tick the last holds; 500000 before the first."""

    def __init__(self, events, division):
        self.division = division
        self.changes = [(0, 500000, 0)]  # tick, tempo, time in microseconds * division
        for t, _, _, m in events:
            if m.type == "set_tempo":
                tick, tempo, at = self.changes[-1]
                if t == tick:
                    self.changes[-1] = (tick, m.tempo, at)
                else:
                    self.changes.append((t, m.tempo, at + (t - tick) * tempo))
        self.ticks = [c[0] for c in self.changes]

    def scaled(self, tick):
        c = self.changes[bisect.bisect_right(self.ticks, tick) - 1]
        return c[2] + (tick - c[0]) * c[1]

    def seconds(self, tick):
        """The exact time rounded once to a float (Python divides integers
        so), within a rounding of the library's."""
        return self.scaled(tick) / (self.division * 10**6)

    def microseconds(self, tick):
        return self.scaled(tick) // self.division


def near(a, b):
    """Printed seconds against exact ones: the last printed digit may round
    either way when the exact value lies on its half."""
    return abs(a - b) <= 1.5e-6 + 1e-12 * abs(b)


def endoftrack():
    import mido
    return mido.MetaMessage("end_of_track")


def notes(tracks, events):
    """Every note, in the order of its note-on in merge order: pairs first
    on, first off per track, channel and key; the program last changed on
    the channel before it (-1 none); a note never ended ends at the end."""
    songend = max((t for t, _, _, _ in events), default=0)
    program = [-1] * 16
    waiting = defaultdict(deque)
    found = []
    for t, n, _, m in events:
        if m.type == "program_change":
            program[m.channel] = m.program
        elif m.type == "note_on" and m.velocity > 0:
            note = [t, None, n, m.channel, m.note, m.velocity, program[m.channel]]
            waiting[(n, m.channel, m.note)].append(note)
            found.append(note)
        elif m.type in ("note_on", "note_off") and waiting[(n, m.channel, m.note)]:
            waiting[(n, m.channel, m.note)].popleft()[1] = t
    for note in found:
        note.append(note[1] is not None)
        if note[1] is None:
            note[1] = songend
    return found


NOTELINE = re.compile(r"(\S+) s to (\S+) s( \(not ended\))?: track (\d+), channel (\d+), "
                      r"key (\d+), velocity (\d+), program (-?\d+)$")


def checknotes(printed, found, time):
    lines = printed.splitlines()
    if len(lines) != len(found):
        return "%d notes, here %d" % (len(lines), len(found))
    for i, (line, (begin, end, n, ch, key, vel, program, ended)) in enumerate(zip(lines, found)):
        got = NOTELINE.match(line)
        want = (n + 1, ch + 1, key, vel, program)
        if not got or tuple(int(x) for x in got.group(4, 5, 6, 7, 8)) != want or \
                bool(got.group(3)) == ended or not near(float(got.group(1)), time.seconds(begin)) \
                or not near(float(got.group(2)), time.seconds(end)):
            return "note %d: %s / here %.6f to %.6f %s ended %s" % (
                i, line, time.seconds(begin), time.seconds(end), want, ended)
    return None


def shown(text):
    """Control characters (C0, DEL, C1) as the texts program shows them."""
    return "".join("\\u%04X" % ord(c) if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else c
                   for c in text)


def textlines(events, codec):
    """The texts program's lines over mido's messages, read in codec; and
    whether some text did not convert."""
    lines, failed = [], False
    for t, n, _, m in events:
        if not m.is_meta:
            continue
        if m.type == "unknown_meta":
            if not 1 <= m.type_byte <= 15:
                continue
            kind, raw = m.type_byte, bytes(m.data)
        elif m.type in TEXTTYPES:
            # mido reads texts as Latin-1, which gives every byte back.
            kind, attribute = TEXTTYPES[m.type]
            raw = getattr(m, attribute).encode("latin1")
        else:
            continue
        try:
            text = shown(raw.decode(codec))
        except UnicodeDecodeError:
            text, failed = "(does not convert)", True
        lines.append("track %d, tick %d, type %d: %s" % (n + 1, t, kind, text))
    return lines, failed


def stats(mid, tracks, events, found, time):
    """The songstats program's lines over mido's messages."""
    lines = ["format %d, %d tracks, division %d" % (mid.type, len(tracks), mid.ticks_per_beat)]
    end = max((t for t, _, _, _ in events), default=0)
    lines.append("%d events, %d notes, %d ticks, %.6f s" % (
        len(events), len(found), end, time.seconds(end)))
    used = defaultdict(lambda: defaultdict(int))
    for _, _, _, ch, key, _, program, _ in found:
        used[ch][key if ch == 9 else program] += 1
    for ch in sorted(used):
        lines.append("channel %d: %d notes" % (ch + 1, sum(used[ch].values())))
        for number in sorted(used[ch]):
            if ch == 9:
                name = GMDRUMS[number - 35] if 35 <= number <= 81 else None
            else:
                name = "no program change" if number < 0 else GMPROGRAMS[number]
            lines.append("  %s %d, %s: %d" % ("key" if ch == 9 else "program", number,
                                              name or "no General MIDI name", used[ch][number]))
    return lines


def countbars(tracks, events, division):
    """{tick: (bar, beat, tick)} for every tick an event has, counted bar by
    bar from the time signatures (4/4 first; at one tick the last holds; one
    whose beat is no whole number of ticks, or of numerator 0, passed over;
    a signature starts a bar where it stands)."""
    signatures = [(0, 4, 4)]
    for t, _, _, m in events:
        if m.type != "time_signature" or m.numerator == 0 or (4 * division) % m.denominator:
            continue
        if signatures[-1][0] == t:
            signatures[-1] = (t, m.numerator, m.denominator)
        else:
            signatures.append((t, m.numerator, m.denominator))
    result, bar, start, k, steps = {}, 1, 0, 0, 0
    for tick in sorted({t for t, _, _, _ in events}):
        while True:
            _, numerator, denominator = signatures[k]
            beat = 4 * division // denominator
            following = signatures[k + 1][0] if k + 1 < len(signatures) else None
            end = start + numerator * beat
            if following is not None and following <= end:
                end, k = following, k + 1
                if tick < end:
                    k -= 1
            if tick < end:
                break
            start, bar, steps = end, bar + 1, steps + 1
            if steps > 10**6:
                return None  # too many bars to count one by one
        result[tick] = (bar, (tick - start) // beat + 1, (tick - start) % beat)
    return result


LABEL = re.compile(r"(\d+):(\d\d):(\d\d)([:;])(\d\d)\.(\d\d)$")


def checktimecode(label, microseconds, fps, drop):
    """None when label is the timecode of microseconds at fps, counted here
    the other way round: the label turned back into frames."""
    got = LABEL.match(label)
    if not got or (got.group(4) == ";") != drop:
        return "label %s" % label
    h, m, s, f, sub = (int(x) for x in got.group(1, 2, 3, 5, 6))
    # microseconds * frames a second * 100 / 10^6, 29.97 being 30000/1001.
    hundredths = microseconds * 3 // 1001 if drop else microseconds * fps // 10**4
    if m > 59 or s > 59 or f >= (30 if drop else fps):
        return "label %s" % label
    frame = (h * 3600 + m * 60 + s) * (30 if drop else fps) + f
    if drop:
        minutes = h * 60 + m
        if s == 0 and f < 2 and m % 10 != 0:
            return "label %s is one drop-frame leaves out" % label
        frame -= 2 * (minutes - minutes // 10)
    if frame * 100 + sub != hundredths:
        return "%s is %d hundredths of a frame, %d us are %d" % (
            label, frame * 100 + sub, microseconds, hundredths)
    return None


def controls(bindir, work):
    """The texts program on a file of texts that would drive a terminal
    (ESC, BEL, DEL, the C1 controls, CSI among them): shown escaped, the
    rest as it is. The lines of a fault, if any."""
    import mido
    mid = mido.MidiFile()
    track = mido.MidiTrack()
    mid.tracks.append(track)
    for text in ("\x1b[2J\x07clear", "del\x7f", "c1\x80\x9b \xe5"):
        track.append(mido.MetaMessage("lyrics", text=text))
    path = os.path.join(work, "controls.mid")
    mid.save(path)
    r = run([os.path.join(bindir, "texts"), path])
    want = ("track 1, tick 0, type 5: \\u001B[2J\\u0007clear\n"
            "track 1, tick 0, type 5: del\\u007F\n"
            "track 1, tick 0, type 5: c1\\u0080\\u009B \u00e5\n").encode()
    return [] if r.returncode == 0 and r.stdout == want else \
        ["FAULT texts: shows %r, status %d" % (r.stdout, r.returncode)]


PROGRAMS = ("dropdrums", "toformat0", "noteseconds", "texts", "scalevelocity", "stretch",
            "songstats", "viewsdump")
PARTNER = {}  # per worker: the tracks of the file every file is merged with, read once


def readable(path):
    """The file as mido reads it, when it is one of format 0 or 1 in beats."""
    import mido
    try:
        mid = mido.MidiFile(path)
    except Exception:
        return None
    return mid if mid.type != 2 and mid.ticks_per_beat > 0 else None


def checkfile(path, partner, bindir, out):
    """Runs every program on path and compares with mido. Returns the lines
    to print, the number of faults, and per program the runs compared and
    the files refused."""
    import mido
    done = runs(path, bindir, PROGRAMS)
    fault, ran = done.fault, done.ran

    def saved(program, args, expected, what=""):
        """Runs program to write out and compares; the result as mido reads
        it, None when there is none."""
        if not ran(program, args):
            return None
        try:
            result = mido.MidiFile(out)
        except Exception as e:
            fault(program, "%smido cannot read the result: %s" % (what, e))
            return None
        why = firstdifference(tracksof(result), expected)
        if why:
            fault(program, what + why)
        return result

    mid = readable(path)
    if mid is None:
        return done.result()
    division = mid.ticks_per_beat
    tracks = tracksof(mid)
    events = merged(tracks)
    time = timeline(events, division)
    with open(path, "rb") as f:
        source = f.read()

    saved("dropdrums", [path, out],
          [[(t, m) for t, m in track if getattr(m, "channel", None) != 9] for track in tracks])

    # mido's merge_tracks: every end of track goes, one ends the track at
    # the latest tick of all.
    end = max((t for t, _, _, _ in events), default=0)
    result = saved("toformat0", [path, out], [[(t, m) for t, _, _, m in events
                                               if m.type != "end_of_track"] + [(end, endoftrack())]])
    if result and result.type != 0:
        fault("toformat0", "format %d" % result.type)

    found = notes(tracks, events)
    r = ran("noteseconds", [path])
    if r:
        why = checknotes(r.stdout.decode(), found, time)
        if why:
            fault("noteseconds", why)
    else:
        return done.result()  # the song does not load: nothing more to see

    for charset, codec in CHARSETS:
        # Status 1 is a text that does not convert (the song loads).
        r = ran("texts", [path] + ([charset] if charset else []), failing=True)
        if r:
            expected, failed = textlines(events, codec)
            printed = r.stdout.decode("utf-8", "replace").splitlines()
            why = firstdifference([printed], [expected])
            if not why and (r.returncode == 1) != failed:
                why = "status %d" % r.returncode
            if why:
                fault("texts", "%s: %s" % (charset, why))

    # One edit a file of each kind, the files taking turns (mido's reading
    # of the results is the cost): the clamp at 127, the clamp at 1.
    turn = sum(path.encode()) % 2
    for percent in ((150, 4)[turn],):
        def scaled(m):
            if m.type != "note_on" or m.velocity == 0:
                return m
            v = min(127, max(1, (m.velocity * percent + 50) // 100))
            if v == m.velocity:
                return m
            c = m.copy()  # without checks, as in untimed
            vars(c)["velocity"] = v
            return c
        expected = [[(t, scaled(m)) for t, m in track] for track in tracks]
        changed = sum(1 for a, b in zip(tracks, expected) for x, y in zip(a, b) if x[1] is not y[1])
        if saved("scalevelocity", [path, out, str(percent)], expected, "%d%%: " % percent):
            # A velocity is one byte: no other may change.
            with open(out, "rb") as f:
                result = f.read()
            differ = sum(1 for a, b in zip(result, source) if a != b)
            if len(result) != len(source) or differ > changed:
                fault("scalevelocity", "%d%%: %d bytes, the source %d; %d bytes changed for %d "
                      "velocities" % (percent, len(result), len(source), differ, changed))

    for factor in (("1.5", "0.3")[turn],):
        f = float(factor)
        saved("stretch", [path, out, factor],
              [[(math.floor(t * f + 0.5), m) for t, m in track] for track in tracks],
              "%s: " % factor)

    r = ran("songstats", [path])
    if r:
        printed = r.stdout.decode().splitlines()
        expected = stats(mid, tracks, events, found, time)
        # The second line ends in the length in seconds, compared as a
        # number (see near); the rest as text.
        if len(printed) > 1 and near(float(printed[1].split()[-2]), time.seconds(end)):
            printed[1] = expected[1]
        why = firstdifference([printed], [expected])
        if why:
            fault("songstats", why)

    checkviews(path, partner, out, mid, tracks, events, time, ran, saved, fault)
    return done.result()


def checkviews(path, partner, out, mid, tracks, events, time, ran, saved, fault):
    """The views mido has a peer for, through viewsdump."""
    turn = sum(path.encode()) % 2
    r = ran("viewsdump", ["walk", path])
    if r:
        printed = r.stdout.decode().splitlines()
        if len(printed) != len(events):
            fault("viewsdump", "walk: %d steps, mido %d messages" % (len(printed), len(events)))
        for line, (t, n, i, _) in zip(printed, events):
            track, index, tick, seconds = line.split()
            if (int(track), int(index), int(tick)) != (n, i, t) or \
                    abs(float(seconds) - time.seconds(t)) > 1e-9 + 1e-12 * t:
                fault("viewsdump", "walk: %s / mido %d %d %d %.9f" % (line, n, i, t,
                                                                   time.seconds(t)))
                break

    r = ran("viewsdump", ["bars", path])
    counted = countbars(tracks, events, mid.ticks_per_beat)
    if r and counted is not None:
        for line in r.stdout.decode().splitlines():
            tick, bar, beat, within = (int(x) for x in line.split())
            if counted.get(tick) != (bar, beat, within):
                fault("viewsdump", "bars: tick %d is %d.%d.%d, counted %s" % (
                    tick, bar, beat, within, counted.get(tick)))
                break

    r = ran("viewsdump", ["timecode", path])
    if r:
        for line in r.stdout.decode().splitlines():
            tick, microseconds, *labels = line.split()
            why = None if int(microseconds) == time.microseconds(int(tick)) else "microseconds"
            for label, fps, drop in zip(labels, (24, 25, 30, 30), (False, False, True, False)):
                why = why or checktimecode(label, time.microseconds(int(tick)), fps, drop)
            if why:
                fault("viewsdump", "timecode: tick %s: %s" % (tick, why))
                break

    # Merged with a file of another division, as the first or the second
    # by turns: the second's ticks to the first's, the nearest tick, halves
    # up.
    partner, pdivision = partner
    if partner not in PARTNER:
        PARTNER[partner] = tracksof(readable(partner))
    other, division = PARTNER[partner], mid.ticks_per_beat
    for first, second, a, da, b, db in ((path, partner, tracks, division, other, pdivision),
                                        (partner, path, other, pdivision, tracks, division))[turn:][:1]:
        convert = [[((2 * t * da + db) // (2 * db), m) for t, m in track] for track in b]
        saved("viewsdump", ["merge", first, second, out], a + convert, "merge: ")

    last = len(tracks) - 1
    saved("viewsdump", ["take", path, out, "%d,0" % last], [tracks[last], tracks[0]], "take: ")
    saved("viewsdump", ["channels", path, out, "0x5555"],
          [[(t, m) for t, m in track if getattr(m, "channel", 0) % 2 == 0] for track in tracks],
          "channels: ")


def main():
    files, status = start(__doc__)
    if files is None:
        return status
    bindir = sys.argv[1]

    # The partner of every merge: a file mido reads whose division shares
    # the least with the most common one, so that converted ticks round
    # (192 and 100 share 4; 192 and 384 all of 192), the smallest of them.
    # The divisions come from the headers, unchecked: mido has the last
    # word on the one chosen.
    headers = []
    for path in files:
        with open(path, "rb") as f:
            head = f.read(14)
        division = int.from_bytes(head[12:14], "big")
        if head[:4] == b"MThd" and 0 < division < 0x8000:
            headers.append((path, division))
    divisions = [d for _, d in headers]
    common = max(set(divisions), key=divisions.count) if divisions else 1
    partner = None
    for path, division in sorted(headers, key=lambda h: (
            math.gcd(h[1], common) / min(h[1], common), os.path.getsize(h[0]))):
        if readable(path) is not None:
            partner = (path, readable(path).ticks_per_beat)
            break
    if partner is None:
        print("SKIP: mido reads none of the files")
        return SKIP

    print("merges with %s (division %d)" % (os.path.relpath(partner[0]), partner[1]))
    return checkfiles(files, functools.partial(checkfile, partner=partner, bindir=bindir),
                      PROGRAMS, "tonkit-views-", lambda work: controls(bindir, work))


if __name__ == "__main__":
    sys.exit(main())
