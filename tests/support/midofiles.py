"""What the checks against mido share: their start."""

import os
import sys

SKIP = 77  # ctest's SKIP_RETURN_CODE


def start(doc):
    """The checks' common start: the usage, mido, the *.mid files below the
    folders (sys.argv[2:]), sorted. Returns (files, None) to go on, or
    (None, exit status)."""
    if len(sys.argv) < 3:
        print(doc)
        return None, 2
    try:
        import mido  # noqa: F401
    except ImportError:
        print("SKIP: mido is not installed for %s (Debian package python3-mido)" % sys.executable)
        return None, SKIP
    files = []
    for folder in sys.argv[2:]:
        if not os.path.isdir(folder):
            print("folder %s is absent" % folder)
            continue
        for root, _, names in os.walk(folder):
            files += [os.path.join(root, n) for n in names if n.lower().endswith(".mid")]
    if not files:
        print("SKIP: no MIDI files in %s" % " ".join(sys.argv[2:]))
        return None, SKIP
    return sorted(files), None
