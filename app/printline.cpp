// How each line of a check is printed, and to which stream.
#include "noxtune.h"

#include "platform/shownname.h"

#include <stdio_ext.h>

using namespace tonkit::platform;

namespace {

// The stream a line goes to, once what the other one holds has gone out:
// while the scan buffers both (see scan()), a log that takes both keeps
// their order.
FILE* to(FILE* stream)
{
    FILE* other = stream == stdout ? stderr : stdout;
    if (__fpending(other) > 0)
        std::fflush(other);
    return stream;
}

// A line written after a progress line overwrites it only as far as it
// reaches: on a terminal the rest of the progress line is erased first.
// Into a pipe or a file the bytes stay as they are.
void clearprogress()
{
    if (!listclean && erristerminal())
        std::fputs("\033[K", to(stderr));
}

}  // namespace

// Asked once per stream: it does not change while the program runs.
bool outisterminal()
{
    static const bool terminal = isterminal(stdout);
    return terminal;
}
bool erristerminal()
{
    static const bool terminal = isterminal(stderr);
    return terminal;
}

void printline(uint8_t kind, const char* text)
{
    // Progress lines end in a carriage return so that the next line
    // overwrites them. The 30 blanks follow the name as shown: escaped on a
    // terminal, where every escape takes exactly the columns of its
    // characters, so they wipe out a previous name up to 30 columns longer
    // as shown, just as between plain names.
    // A report (--why, --json) says in its own lines what the verdict lines,
    // "cannot open" and the warnings would.
    const bool plain = runsettings.report == plainreport;
    switch (kind) {
    case showcannotopen:
        if (plain)
            std::fprintf(to(stderr), "cannot open %s\n", shownname(text, erristerminal()).c_str());
        break;
    case showscanning:
        if (!listclean)
            std::fprintf(to(stderr), "scanning %s%30.30s\r", shownname(text, erristerminal()).c_str(),
                         "");
        break;
    case showchecking:
        if (!listclean)
            std::fprintf(to(stderr), "checking %s%30.30s\r", shownname(text, erristerminal()).c_str(),
                         "");
        break;
    case showwarning:
        clearprogress();
        std::fprintf(to(stderr), "warning: %s\n", text);
        break;
    case shownotvalid:
        if (plain)
            std::fprintf(to(stdout), "%s: not a valid midi file\n", shownname(text, outisterminal()).c_str());
        break;
    case showinfected:
        if (plain)
            std::fprintf(to(stdout), "%s: MIDI virus found. Be careful! Don't edit or play this file!\n",
                        shownname(text, outisterminal()).c_str());
        break;
    case showclean:
        if (listclean && plain)
            std::fprintf(to(stdout), "%s: contains no viruses\n", shownname(text, outisterminal()).c_str());
        break;
    case showreport:
        std::fprintf(to(stdout), "%s\n", text);
        break;
    case showreporterr:
        clearprogress();
        std::fprintf(to(stderr), "%s\n", text);
        break;
    default:
        break;
    }
}
