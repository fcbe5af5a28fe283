// noxtune: checks MIDI files for viruses.
//
//   noxtune [-version] pattern...
//
// Each pattern is expanded here, not by the shell: * and ? in its last
// component, matched without regard to case; a name given in full is that
// file alone. NOXTUNE_JOBS sets how many files are checked at once.
#include "noxtune.h"

#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/shownname.h"

#include <cerrno>
#include <cstring>

using namespace tonkit::platform;

using namespace tonkit;

int main(int argc, char** argv)
{
    // Before anything is opened: a file must never take the place of a
    // closed standard output or error.
    openstandardfds();
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strncmp(argv[arg], "-version", 2) == 0) {
            std::fprintf(stderr, "%s\n", versiontext);
            if (arg + 1 == argc)
                return 0;
        } else {
            // A name the shell expanded from * may begin with '-'.
            std::fprintf(stderr, "invalid option %s\n",
                         shownname(argv[arg], isterminal(stderr)).c_str());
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
    // Verdicts that never reached standard output (a full disk, a closed
    // file) must not pass for a clean run.
    // A standard output closed at the start went to /dev/null.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const bool closed = standardfdwasclosed(1);
    if (closed || !flushed || std::ferror(stdout)) {
        // The reason is known only when the last write gave it.
        const int error = closed ? EBADF : flushed ? 0 : errno;
        std::fprintf(stderr, "write error on standard output%s%s\n", error != 0 ? ": " : "",
                     error != 0 ? std::strerror(error) : "");
        return exitstatus() > 0 ? exitstatus() : 1;
    }
    return exitstatus();
}
