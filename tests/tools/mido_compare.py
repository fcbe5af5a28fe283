#!/usr/bin/python3
"""Compares the events mididump prints with those decoded by mido.

usage: mido_compare.py MIDIDUMP FOLDER...

Every *.mid below the folders that both mididump and mido accept is decoded
by both and reduced to the same form: (absolute tick, track, kind, channel,
data). The two lists must be equal, in the same order, apart from the
differences of rule listed under RULES. Exit status: 0 all equal, 1 a
difference or a crash, 77 (skip) when mido or every folder is missing.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from midofiles import SKIP, start  # noqa: E402  the checks' common start

# Differences of rule between tonkit and mido. The comparison applies each
# one where it says, so every other difference counts as a fault.
RULES = """
note-off:   a note-on with velocity 0 is reported by tonkit as a note-off
            (velocity 0); mido keeps it a note_on. mido's is turned into a
            note-off before comparing.
rpn-0-0:    the registered parameter 0/0 sequence (controllers 101 0, 100 0,
            6 v, written without running status and with zero delta times)
            arrives from tonkit as one pitchbendrange; it is expanded back
            into the three control changes.
sysex:      tonkit recognises GM System On, GS Reset, GS Exit and XG System On
            (any device number 10..1F) and reports them by name; mido's sysex
            data is matched against the same patterns.
sysex-data: tonkit hands over the bytes after the length field, final F7
            included; mido strips a final F7 and also a leading F0 (found in
            F7 escape packets). tonkit's data is stripped the same way.
meta:       mido decodes the known meta types into values and drops what its
            decoder does not read (a fourth tempo byte, the empty data of a
            sequence number). Its messages are encoded back into bytes and
            both sides are decoded by tonkit's rules (tempo from 3 or more
            bytes; sequence number, prefixes, key signature, SMPTE offset and
            time signature only at their exact lengths; other data as raw
            meta). mido gives number 0 for a sequence number without data,
            so sequence number 0 and tonkit's raw meta event 00 of length 0
            count as one.
smpte:      mido splits the SMPTE hour byte into 2 bits of rate and 6 of
            hours; tonkit into 3 and 5, as the file format has it. The byte
            is rebuilt from mido's values, which is lossless.
pitchbend:  mido reports the bend as -8192..8191, tonkit as 0..16383.
largepause: a delta time of 2^24 ticks or more, or a pause of an hour or
            more, ends tonkit's stream with the warning "Unrealistic large
            pause found" (mididump then says where it stopped and exits with
            1); mido reads on. Then tonkit's events must be the start of
            mido's.
f1:         F1 (MIDI time code quarter frame) in a track is an error for
            tonkit ("unexpected command byte F1"), as are F4, F5, F9, FD;
            mido reads F1 as a quarter_frame. A file that only mido reads
            must fail for this reason; any other counts as a fault.
running:    tonkit keeps the running status across system exclusive and
            meta events; mido takes F0 as the running status, so a channel
            event in running status after a sysex makes mido fail. Files
            that only tonkit reads are listed (only-tonkit), not counted as
            faults.
channels:   mididump numbers channels 1..16; both sides are compared 0..15.
"""

# How often each rule was needed, for the summary.
USED = {}


def used(rule):
    USED[rule] = USED.get(rule, 0) + 1


PATTERNS = {
    "gmon": [0x7E, 0x7F, 0x09, 0x01, 0xF7],
    "gsreset": [0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7],
    "gsexit": [0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7],
    "xgon": [0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7],
}


def knownsysex(data):
    """The name of the known pattern that data (ending in F7) is, or None."""
    for name, pattern in PATTERNS.items():
        if len(pattern) != len(data):
            continue
        if all(p == d or (i == 1 and 0x10 <= p <= 0x1F and (d & 0xF0) == (p & 0xF0))
               for i, (p, d) in enumerate(zip(pattern, data))):
            return name
    return None


def sysexdata(data):
    data = list(data)
    if data and data[-1] == 0xF7:
        data = data[:-1]
    if data and data[0] == 0xF0:
        data = data[1:]
    return ("sysex", None, tuple(data))


def canonmeta(mtype, data):
    """A meta event, given as type and bytes, by tonkit's decoding rules."""
    data = list(data)
    n = len(data)
    if mtype == 0x2F:
        return ("endoftrack", None, ())
    if mtype == 0x00 and n == 2:
        return ("sequencenumber", None, (data[0] << 8 | data[1],))
    if mtype == 0x20 and n == 1:
        return ("channelprefix", None, (data[0],))
    if mtype == 0x21 and n == 1:
        return ("portprefix", None, (data[0],))
    if mtype == 0x51 and n >= 3:
        return ("tempo", None, (data[0] << 16 | data[1] << 8 | data[2],))
    if mtype == 0x54 and n == 5:
        return ("smpteoffset", None, (data[0] >> 5, data[0] & 0x1F) + tuple(data[1:]))
    if mtype == 0x58 and n == 4:
        return ("timesignature", None,
                (data[0], 1 << data[1] if data[1] < 16 else 0, data[2], data[3]))
    if mtype == 0x59 and n == 2:
        sf = data[0] - 256 if data[0] >= 128 else data[0]
        mi = data[1] - 256 if data[1] >= 128 else data[1]
        if -7 <= sf <= 7 and 0 <= mi <= 1:
            return ("keysignature", None, (sf, mi))
    if 0x01 <= mtype <= 0x0F:
        return ("text", mtype, tuple(data))
    return ("meta", mtype, tuple(data))


# ---- mido's side ----

def midometa(msg):
    """Type byte and data bytes of a mido meta message."""
    t = msg.type
    if t == "unknown_meta":
        return msg.type_byte, list(msg.data)
    raw = msg.bytes()  # FF, type, length field, data
    i = 2
    while raw[i] & 0x80:
        i += 1
    data = raw[i + 1:]
    if t == "time_signature":  # exact exponent, without float logarithms
        data[1] = msg.denominator.bit_length() - 1
    if t == "sequence_number" and msg.number == 0:
        # mido gives 0 for both 00 00 and no data at all; see "meta".
        return raw[1], None
    return raw[1], data


def midoevents(path):
    import mido
    mf = mido.MidiFile(path)
    events = []
    for index, track in enumerate(mf.tracks):
        tick = 0
        for msg in track:
            tick += msg.time
            events.append((tick, index + 1, midoitem(msg)))
    # Time order, track by track at equal times, file order within a track.
    events.sort(key=lambda e: (e[0], e[1]))
    return [(tick, track) + item for tick, track, item in events]


def midoitem(msg):
    t = msg.type
    if msg.is_meta:
        mtype, data = midometa(msg)
        if data is None:
            return ("sequencenumber0", None, ())
        return canonmeta(mtype, data)
    if t == "note_on":
        if msg.velocity == 0:
            used("note-off")
            return ("noteoff", msg.channel, (msg.note, 0))
        return ("noteon", msg.channel, (msg.note, msg.velocity))
    if t == "note_off":
        return ("noteoff", msg.channel, (msg.note, msg.velocity))
    if t == "polytouch":
        return ("polypressure", msg.channel, (msg.note, msg.value))
    if t == "control_change":
        return ("control", msg.channel, (msg.control, msg.value))
    if t == "program_change":
        return ("programchange", msg.channel, (msg.program,))
    if t == "aftertouch":
        return ("channelpressure", msg.channel, (msg.value,))
    if t == "pitchwheel":
        return ("pitchbend", msg.channel, (msg.pitch + 8192,))
    if t == "sysex":
        name = knownsysex(list(msg.data) + [0xF7])
        if name:
            used("sysex")
            return (name, None, ())
        return sysexdata(msg.data)
    if t == "songpos":
        return ("songposition", None, (msg.pos,))
    if t == "song_select":
        return ("songselect", None, (msg.song,))
    simple = {"tune_request": "tunerequest", "clock": "timingclock", "start": "realtimestart",
              "continue": "realtimecontinue", "stop": "realtimestop",
              "active_sensing": "activesensing"}
    if t in simple:
        return (simple[t], None, ())
    return ("mido-" + t, getattr(msg, "channel", None), tuple(msg.bytes()))


# ---- mididump's side ----

LINE = re.compile(r"^\s*(\d+)\s+(\d+)\s+(\d+)\s+(\w+)(.*)$")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
FIELD = re.compile(r"(\w+)=(\S*)")


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            if text[i + 1] == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out.append(ord(text[i + 1]))
            i += 2
            continue
        out.append(ord(c))
        i += 1
    return out


def hexbytes(text):
    return [int(text[i:i + 2], 16) for i in range(0, len(text), 2)]


def dumpitems(kind, rest):
    """The normalised items of one mididump line (pitchbendrange gives three)."""
    strings = [unescape(s) for s in QUOTED.findall(rest)]
    f = dict(FIELD.findall(QUOTED.sub("", rest)))
    num = lambda k: int(f[k])
    ch = num("ch") - 1 if "ch" in f else None
    if kind in ("noteon", "noteoff"):
        return [(kind, ch, (num("note"), num("velocity")))]
    if kind == "polypressure":
        return [(kind, ch, (num("note"), num("pressure")))]
    if kind == "control":
        return [(kind, ch, (num("controller"), num("value")))]
    if kind == "pitchbendrange":
        used("rpn-0-0")
        return [("control", ch, (101, 0)), ("control", ch, (100, 0)),
                ("control", ch, (6, num("value")))]
    if kind == "programchange":
        return [(kind, ch, (num("program"),))]
    if kind == "channelpressure":
        return [(kind, ch, (num("pressure"),))]
    if kind == "pitchbend":
        return [(kind, ch, (num("value"),))]
    if kind in ("sysex", "sysexfile"):
        return [sysexdata(hexbytes(f["data"]))]
    if kind in ("meta", "metafile"):
        mtype, data = int(f["type"], 16), hexbytes(f["data"])
        if mtype == 0x00 and not data:
            return [("sequencenumber0", None, ())]
        return [canonmeta(mtype, data)]
    if kind == "text":
        return [("text", int(f["type"], 16), tuple(strings[0]))]
    if kind == "endoftrack":
        return [("endoftrack", None, ())]
    if kind == "sequencenumber":
        if num("number") == 0:
            return [("sequencenumber0", None, ())]
        return [(kind, None, (num("number"),))]
    if kind == "channelprefix":
        return [(kind, None, (num("channel"),))]
    if kind == "portprefix":
        return [(kind, None, (num("port"),))]
    if kind == "tempo":
        return [(kind, None, (num("microseconds"),))]
    if kind == "smpteoffset":
        return [(kind, None, tuple(num(k) for k in
                                   ("rate", "hours", "minutes", "seconds", "frames", "subframes")))]
    if kind == "timesignature":
        return [(kind, None, tuple(num(k) for k in
                                   ("numerator", "denominator", "clocks", "thirtyseconds")))]
    if kind == "keysignature":
        return [(kind, None, (num("sharpsflats"), num("minor")))]
    if kind == "songposition":
        return [(kind, None, (num("position"),))]
    if kind == "songselect":
        return [(kind, None, (num("song"),))]
    return [(kind, None, ())]


def dumpevents(mididump, path):
    run = subprocess.run([mididump, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=120)
    events = []
    for line in run.stdout.decode("ascii", "replace").splitlines():
        m = LINE.match(line)
        if not m:
            continue
        tick, track = int(m.group(1)), int(m.group(3))
        for item in dumpitems(m.group(4), m.group(5)):
            events.append((tick, track) + item)
    return run.returncode, events, run.stderr.decode("ascii", "replace")


def show(e):
    tick, track, kind, ch, data = e
    if len(data) > 12:
        data = data[:12] + ("...",)
    return "tick %d track %d %s%s %s" % (tick, track, kind,
                                         "" if ch is None else " ch %d" % ch, data)


def main():
    files, status = start(__doc__)
    if files is None:
        return status
    mididump = sys.argv[1]

    counts = {"same": 0, "differ": 0, "onlymido": 0, "onlyus": 0, "neither": 0}
    faults = 0
    compared = 0
    for path in files:
        name = os.path.relpath(path)
        try:
            theirs = midoevents(path)
            theirerror = None
        except Exception as e:  # mido refuses the file
            theirs, theirerror = None, "%s: %s" % (type(e).__name__, e)
        status, ours, stderr = dumpevents(mididump, path)
        cut = status == 1 and "a pause too large to place" in stderr
        if cut:
            status = 0
        if status not in (0, 1):
            print("CRASH %s: mididump exit status %d\n%s" % (name, status, stderr))
            faults += 1
            continue
        if status != 0 or theirs is None:
            if status != 0 and theirs is None:
                counts["neither"] += 1
            elif status != 0:
                counts["onlymido"] += 1
                first = stderr.strip().splitlines()
                if first and first[0].endswith(": unexpected command byte F1"):
                    used("f1")
                    print("only mido reads %s: %s (rule f1)" % (name, first[0]))
                else:
                    faults += 1
                    print("FAULT only mido reads %s: %s" % (name, first[0] if first else ""))
            else:
                counts["onlyus"] += 1
                print("only tonkit reads %s: mido says %s" % (name, theirerror))
                used("only-tonkit")
            continue
        if cut and len(ours) < len(theirs):
            theirs = theirs[:len(ours)]
            used("largepause")
        if ours == theirs:
            counts["same"] += 1
            compared += len(ours)
            continue
        counts["differ"] += 1
        faults += 1
        i = next((k for k, (a, b) in enumerate(zip(ours, theirs)) if a != b),
                 min(len(ours), len(theirs)))
        print("DIFF %s: %d events from mididump, %d from mido; first difference at %d"
              % (name, len(ours), len(theirs), i))
        print("   mididump: %s" % (show(ours[i]) if i < len(ours) else "(end)"))
        print("   mido:     %s" % (show(theirs[i]) if i < len(theirs) else "(end)"))

    print("%d files: %d the same (%d events), %d differ, %d only mido reads, "
          "%d only tonkit reads, %d neither reads"
          % (len(files), counts["same"], compared, counts["differ"], counts["onlymido"],
             counts["onlyus"], counts["neither"]))
    print("rules needed: " + ", ".join("%s %d times" % kv for kv in sorted(USED.items())))
    print("differences of rule:" + RULES)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
