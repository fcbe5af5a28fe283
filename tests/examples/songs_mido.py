#!/usr/bin/python3
"""Checks the first programs a user writes with a song in memory against mido.

usage: songs_mido.py BINDIR FOLDER...

BINDIR holds transpose, quantize, splitchannels, tempomap and settempo. Each
program runs on every *.mid below the folders that mido reads (strictly, as
a Standard MIDI File timed in beats); the same edit is made with mido, and
the two results must hold the same messages at the same ticks, track by
track. settempo must also keep every byte but the tempo's. Files the
programs refuse (a song loads only a whole file) are counted, not faults.
Exit status: 0 all agree, 1 a difference or a crash, 77 (skip) when mido or
every folder is missing.
"""

import functools
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from midofiles import checkfiles, firstdifference, runs, start, tracksof  # noqa: E402


def keyed(msg):
    return msg.type in ("note_on", "note_off", "polytouch")


def transposed(tracks, semitones):
    result = []
    for track in tracks:
        new = []
        for t, msg in track:
            if keyed(msg) and msg.channel != 9 and 0 <= msg.note + semitones <= 127:
                msg = msg.copy(note=msg.note + semitones)
            new.append((t, msg))
        result.append(new)
    return result


def quantized(tracks, division):
    grid = division // 4
    result = []
    for track in tracks:
        ended = bool(track) and track[-1][1].type == "end_of_track"
        new = [((t + grid // 2) // grid * grid if m.type in ("note_on", "note_off") else t, m)
               for t, m in track]
        new.sort(key=lambda e: e[0])  # stable, as the song's sort
        if ended:
            end = new[-1][0]
            last = max(i for i, (_, m) in enumerate(new) if m.type == "end_of_track")
            eot = new.pop(last)
            new.append((end, eot[1]))
        result.append(new)
    return result


def split(tracks):
    import mido
    first = [(t, m) for t, m in tracks[0] if not hasattr(m, "channel")]
    if not any(m.type == "end_of_track" for _, m in first):
        first.append((first[-1][0] if first else 0, mido.MetaMessage("end_of_track")))
    result = [first]
    for channel in range(16):
        mine = [(t, m) for t, m in tracks[0] if getattr(m, "channel", None) == channel]
        if mine:
            result.append(mine + [(mine[-1][0], mido.MetaMessage("end_of_track"))])
    return result


def tempochanges(tracks):
    """[(tick, microseconds)] as the song's tempo map has them: the default at
    0 first, all tracks merged by tick (a later track later at equal ticks),
    of several changes at one tick the last."""
    found = sorted(((t, m.tempo) for track in tracks for t, m in track if m.type == "set_tempo"),
                   key=lambda c: c[0])
    changes = [(0, 500000)]
    for t, tempo in found:
        if t == changes[-1][0]:
            changes[-1] = (t, tempo)
        else:
            changes.append((t, tempo))
    return changes


def withtempo(tracks, microseconds):
    import mido
    result = [list(track) for track in tracks]
    for track in result:
        for i, (t, m) in enumerate(track):
            if t == 0 and m.type == "set_tempo":
                track[i] = (0, m.copy(tempo=microseconds))
                return result, False
    if not result:
        result.append([])
    track = result[0]
    at = 0
    while at < len(track) and track[at][0] == 0:
        at += 1
    while at > 0 and track[at - 1][1].type == "end_of_track":
        at -= 1
    track.insert(at, (0, mido.MetaMessage("set_tempo", tempo=microseconds)))
    return result, True


TEMPO = bytes([0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0])  # 600000 at delta 0


def tempoinserted(source, saved):
    """Whether saved is source with the tempo event put into its first track
    (the chunk length 7 more) and nothing else changed, but for the status
    byte of the event behind it where the source left that to running
    status: no reader keeps it behind a new meta event (then 8 more)."""
    tag = source.find(b"MTrk")
    if tag < 0:
        return False
    for extra in (0, 1):
        if len(saved) != len(source) + 7 + extra:
            continue
        length = int.from_bytes(source[tag + 4:tag + 8], "big") + 7 + extra
        grown = source[:tag + 4] + length.to_bytes(4, "big") + source[tag + 8:]
        first = next((i for i in range(len(grown)) if grown[i] != saved[i]), len(grown))
        # The event goes in at the first difference or just before it.
        for at in range(max(first - 7, tag + 8), first + 1):
            rest = grown[at:]
            if extra:
                delta = 0
                while delta < len(rest) and rest[delta] & 0x80:
                    delta += 1
                if delta + 1 >= len(rest) or rest[delta + 1] & 0x80:
                    continue  # the event behind it has its status byte
                status = saved[at + 7 + delta + 1]
                if status < 0x80:
                    continue
                rest = rest[:delta + 1] + bytes([status]) + rest[delta + 1:]
            if grown[:at] + TEMPO + rest == saved:
                return True
    return False


PROGRAMS = ("transpose", "quantize", "splitchannels", "tempomap", "settempo")


def checkfile(path, bindir, out):
    """Runs every program on path and compares with mido. Returns the lines
    to print, the number of faults, and per program the runs compared and
    the files refused."""
    import mido
    done = runs(path, bindir, PROGRAMS)
    fault, ran = done.fault, done.ran

    try:
        mid = mido.MidiFile(path)
    except Exception:
        return done.result()  # mido refuses it: nothing to compare with
    if mid.type == 2 or mid.ticks_per_beat <= 0:
        return done.result()
    tracks = tracksof(mid)
    with open(path, "rb") as f:
        source = f.read()

    for semitones in (3, -14):
        if ran("transpose", [path, out, str(semitones)]):
            why = firstdifference(tracksof(mido.MidiFile(out)), transposed(tracks, semitones))
            if why:
                fault("transpose", "%+d: %s" % (semitones, why))

    if mid.ticks_per_beat >= 4 and ran("quantize", [path, out]):
        why = firstdifference(tracksof(mido.MidiFile(out)), quantized(tracks, mid.ticks_per_beat))
        if why:
            fault("quantize", why)

    if mid.type == 0 and len(tracks) == 1 and ran("splitchannels", [path, out]):
        result = mido.MidiFile(out)
        why = "format %d" % result.type if result.type != 1 else \
            firstdifference(tracksof(result), split(tracks))
        if why:
            fault("splitchannels", why)

    r = ran("tempomap", [path])
    if r:
        printed = r.stdout.decode().splitlines()
        ours = [(int(l.split()[1]), int(l.split()[5])) for l in printed[:-1]]
        if ours != tempochanges(tracks):
            fault("tempomap", "%s / mido %s" % (ours[:4], tempochanges(tracks)[:4]))
        seconds = float(printed[-1].split()[1])
        length = mid.length  # mido merges every track anew for each ask
        if abs(seconds - length) > 1e-6 + 1e-9 * length:
            fault("tempomap", "length %.6f s / mido %.6f s" % (seconds, length))

    if ran("settempo", [path, out, "100"]):
        expected, inserted = withtempo(tracks, 600000)
        why = firstdifference(tracksof(mido.MidiFile(out)), expected)
        with open(out, "rb") as f:
            saved = f.read()
        if not why and inserted and not tempoinserted(source, saved):
            why = "%d bytes, the source %d and a tempo event" % (len(saved), len(source))
        if not why and not inserted:
            changed = [i for i in range(min(len(saved), len(source))) if saved[i] != source[i]]
            if len(saved) != len(source) or (changed and changed[-1] - changed[0] > 2):
                why = "bytes other than the tempo's changed: %d bytes, the source %d, " \
                      "first change at %s" % (len(saved), len(source),
                                              changed[0] if changed else "-")
        if why:
            fault("settempo", why)
    return done.result()


def main():
    files, status = start(__doc__)
    if files is None:
        return status
    return checkfiles(files, functools.partial(checkfile, bindir=sys.argv[1]), PROGRAMS,
                      "tonkit-songs-")


if __name__ == "__main__":
    sys.exit(main())
