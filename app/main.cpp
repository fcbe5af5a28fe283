// noxtune: checks MIDI files for viruses.
//
//   noxtune [-version] pattern...
//
// Each pattern is expanded here, not by the shell: * and ? in its last
// component, matched without regard to case; a name given in full is that
// file alone. NOXTUNE_JOBS sets how many files are checked at once.
#include "noxtune.h"

#include "platform/keyboard.h"

#include <cstring>

using namespace tonkit::platform;

using namespace tonkit;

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

    // Read before the keyboard is taken: a bad value costs nothing to see.
    const unsigned jobs = jobcount();
    keyboardopen();
    scan(argv + arg, argc - arg, jobs);
    keyboardclose();

    writesummary(stdout, stderr);
    return exitstatus();
}
