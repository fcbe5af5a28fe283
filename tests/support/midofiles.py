"""What the checks against mido share: their start, mido's tracks at
absolute ticks, the first difference of two songs, and a run over every
file on every CPU."""

import multiprocessing
import os
import subprocess
import sys
import tempfile

SKIP = 77  # ctest's SKIP_RETURN_CODE


def midifiles(folders):
    """The *.mid files below the folders, sorted."""
    files = []
    for folder in folders:
        for root, _, names in os.walk(folder):
            files += [os.path.join(root, n) for n in names if n.lower().endswith(".mid")]
    return sorted(files)


def start(doc, fallback=False):
    """The checks' common start: the usage, mido, the *.mid files below the
    folders (sys.argv[2:]), sorted; with fallback, below sys.argv[2] when
    none of sys.argv[3:] is there. Returns (files, None) to go on, or (None,
    exit status)."""
    if len(sys.argv) < (4 if fallback else 3):
        print(doc)
        return None, 2
    try:
        import mido  # noqa: F401
    except ImportError:
        print("SKIP: mido is not installed for %s (Debian package python3-mido)" % sys.executable)
        return None, SKIP
    folders = sys.argv[3:] if fallback else sys.argv[2:]
    for folder in folders:
        if not os.path.isdir(folder):
            print("folder %s is absent" % folder)
    present = [f for f in folders if os.path.isdir(f)]
    if fallback and not present:
        present = [sys.argv[2]]
    files = midifiles(present)
    if not files:
        print("SKIP: no MIDI files in %s" % " ".join(present or folders))
        return None, SKIP
    return files, None


def untimed(msg):
    """msg with time 0. copy() without arguments skips mido's checks, which
    cost most of a check's time when made once per message; the time was
    checked when the file was read."""
    c = msg.copy()
    vars(c)["time"] = 0
    return c


def ticked(track):
    """A mido track as [(absolute tick, message without its time)]."""
    out, t = [], 0
    for msg in track:
        t += msg.time
        out.append((t, untimed(msg)))
    return out


def tracksof(mid):
    return [ticked(track) for track in mid.tracks]


def firstdifference(ours, theirs, other="mido"):
    """Where two files' tracks, each a list of events, first differ; None
    when they do not."""
    if len(ours) != len(theirs):
        return "%d tracks, %s %d" % (len(ours), other, len(theirs))
    for n, (a, b) in enumerate(zip(ours, theirs)):
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                return "track %d event %d: %s / %s %s" % (n + 1, i, x, other, y)
        if len(a) != len(b):
            return "track %d: %d events, %s %d" % (n + 1, len(a), other, len(b))
    return None


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class runs:
    """One file's runs of the programs under check: the lines to print, the
    faults, and per program the runs compared and the files refused."""

    def __init__(self, path, bindir, programs):
        self.path, self.bindir = path, bindir
        self.lines, self.faults = [], 0
        self.checked = {p: 0 for p in programs}
        self.refused = dict(self.checked)

    def fault(self, program, why):
        self.faults += 1
        self.lines.append("FAULT %s %s: %s" % (program, os.path.relpath(self.path), why))

    def ran(self, program, args, failing=False):
        """program's run with args; None, counted, when it crashed or
        refused the file (status 1 with a message; unless failing, when
        status 1 is one of its answers)."""
        r = run([os.path.join(self.bindir, program)] + args)
        if r.returncode not in (0, 1) or (r.returncode == 1 and not r.stderr):
            self.fault(program, "exit status %d, %s" % (r.returncode, r.stderr[:200]))
            return None
        if r.returncode != 0 and not failing:
            self.refused[program] += 1
            self.lines.append("%s refuses %s: %s" % (program, os.path.relpath(self.path),
                                                     r.stderr.decode("ascii", "replace").strip()))
            return None
        self.checked[program] += 1
        return r

    def result(self):
        return self.lines, self.faults, self.checked, self.refused


def _checkone(job):
    """A worker's step: each worker writes its results to a file of its own
    in the run's private folder."""
    check, path, work = job
    return check(path, out=os.path.join(work, "out-%d.mid" % os.getpid()))


def checkfiles(files, check, programs, prefix, first=None):
    """Runs check(path, out=OUT) for every file, OUT a file the check may
    write; check returns the lines to print, its number of faults, and per
    program the runs compared and the files refused. first(folder), when
    given, runs before in the same private folder and returns lines of
    faults. Prints the lines in file order and the tally; returns the exit
    status: 1 for any fault, else 0."""
    faults = 0
    checked = {p: 0 for p in programs}
    refused = dict(checked)
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        for line in first(work) if first else []:
            print(line)
            faults += 1
        # The files are independent: every CPU takes some (mido's parse is
        # the cost), the results come back in file order.
        jobs = [(check, path, work) for path in files]
        with multiprocessing.Pool(min(len(os.sched_getaffinity(0)), 8)) as pool:
            for lines, n, c, r in pool.imap(_checkone, jobs):
                for line in lines:
                    print(line)
                faults += n
                for p in programs:
                    checked[p] += c[p]
                    refused[p] += r[p]
            pool.close()
            pool.join()
    finally:
        # The folder is this run's own (mkdtemp: private), so what is in it
        # is what the workers wrote.
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)

    for program in programs:
        print("%-14s %4d runs compared with mido, %d files refused (not whole)"
              % (program, checked[program], refused[program]))
    return 1 if faults else 0
