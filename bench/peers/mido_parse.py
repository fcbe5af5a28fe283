# Parses every file named on the command line with mido, as a checker would.
import sys

import mido

bad = 0
for path in sys.argv[1:]:
    try:
        mido.MidiFile(path)
    except Exception:
        bad += 1
print(len(sys.argv) - 1 - bad, "parsed,", bad, "failed")
