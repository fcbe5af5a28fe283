"""What the checks against mido share: their start, and how two files'
events are compared."""

import os
import sys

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
