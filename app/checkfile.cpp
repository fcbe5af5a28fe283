#include "noxtune.h"
#include "viruschecker.h"

uint32_t cleanfiles = 0;
uint32_t noheaderfiles = 0;
uint32_t errorfiles = 0;
uint32_t infectedfiles = 0;

void checkfile(const char* path)
{
    // The checker closes the file and frees its window when it goes.
    viruschecker checker(path);
    if (checker.file() == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return;
    }
    const char* displayname = longname(path);
    if (displayname == nullptr)
        displayname = path;

    // Progress lines end in a carriage return so that the next line
    // overwrites them; the blanks wipe out a longer name before.
    if (!listclean)
        std::fprintf(stderr, "scanning %s%30.30s\r", displayname, "");
    if (!checker.readheader()) {
        ++noheaderfiles;
        return;
    }
    if (!listclean)
        std::fprintf(stderr, "checking %s%30.30s\r", displayname, "");
    if (!checker.readmidi()) {
        std::printf("%s: not a valid midi file\n", displayname);
        ++errorfiles;
    } else if (checker.infected()) {
        std::printf("%s: MIDI virus found. Be careful! Don't edit or play this file!\n",
                    displayname);
        ++infectedfiles;
    } else {
        ++cleanfiles;
        if (listclean)
            std::printf("%s: contains no viruses\n", displayname);
    }
}
