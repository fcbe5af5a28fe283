// noxtune: checks MIDI files for viruses.
//
//   noxtune [-version] pattern...
//
// Each pattern is expanded here, not by the shell: * and ? in its last
// component, matched without regard to case.
#include "noxtune.h"

#include "platform/findfile.h"
#include "platform/keyboard.h"

#include <cstring>
#include <string>

namespace {

// Checks every regular file matching pattern; a waiting ESC ends the
// pattern early.
void scanpattern(const char* pattern)
{
    // The directory part of the pattern, followed by each match in turn.
    // Sized to fit, so no directory depth or name length can overrun it.
    std::string pathbuffer(pattern, namepos(pattern));
    const size_t namestart = pathbuffer.size();

    findrecord rec;
    for (int found = findfirst(pattern, findnormal, rec); found == 0;) {
        pathbuffer.replace(namestart, std::string::npos, rec.name());
        checkfile(pathbuffer.c_str());
        found = findnext(rec);
        // One key per file at most, also after the last match.
        if (keywaiting() && readkey() == keyescape)
            return;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strncmp(argv[arg], "-version", 2) == 0) {
            std::fprintf(stderr, "%s\n", versiontext);
            if (arg + 1 == argc)
                return 0;
        } else {
            std::fprintf(stderr, "invalid option %s\n", argv[arg]);
        }
    }
    if (arg == argc) {
        std::printf("midi virus checker\n");
        std::printf("usage: noxtune *.mid ...\n");
        return 1;
    }

    keyboardopen();
    for (; arg < argc; ++arg)
        scanpattern(argv[arg]);
    keyboardclose();

    writesummary(stdout, stderr);
    return exitstatus();
}
