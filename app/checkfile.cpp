#include "noxtune.h"
#include "report.h"
#include "viruschecker.h"

#include "platform/shownname.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonkit::platform;

using namespace tonkit;

uint32_t cleanfiles = 0;
uint32_t noheaderfiles = 0;
uint32_t errorfiles = 0;
uint32_t infectedfiles = 0;
uint32_t cannotopenfiles = 0;
uint32_t partialfiles = 0;

checkinput openregular(const char* path)
{
    checkinput in;
    // O_NONBLOCK: a FIFO opened for reading would wait for a writer, a
    // device might wait for its line. O_NOCTTY: a terminal named here must
    // never become ours.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return in;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return in;
    }
    // A regular file reads the same without O_NONBLOCK, on every file
    // system but those that could answer "try again": cleared only then.
    auto blocking = [fd] {
        const int flags = fcntl(fd, F_GETFL);
        return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
    };
    if (st.st_size <= wholefile) {
        // Open, fstat, one read, close: nothing more. A file that shrank
        // since its fstat gives what it still has, as a stream would.
        // An empty file gets a block too: a reader without one has no
        // source, and it would not report the missing header.
        const size_t size = static_cast<size_t>(st.st_size);
        uint8_t* block = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
        size_t got = 0;
        bool failed = block == nullptr;
        while (!failed && got < size) {
            const ssize_t n = read(fd, block + got, size - got);
            if (n > 0)
                got += static_cast<size_t>(n);
            else if (n == 0)
                break;
            else if (errno == EAGAIN && blocking())
                continue;
            else if (errno != EINTR)
                failed = true;
        }
        close(fd);
        if (failed) {
            std::free(block);
            return in;
        }
        in.opened = true;
        in.block = block;
        in.length = static_cast<int32_t>(got);
        return in;
    }
    if (!blocking()) {
        close(fd);
        return in;
    }
    in.file = fdopen(fd, "rb");
    if (in.file == nullptr)
        close(fd);
    in.opened = in.file != nullptr;
    return in;
}

void checkfile(const char* path, checkreport& out)
{
    // Passes the lines on, keeping what --why and --json need.
    filereport report(out);
    // The checker closes the file and frees its window when it goes.
    viruschecker checker(path, report);
    if (!checker.opened()) {
        const int openerror = errno;
        report.add(showcannotopen, path);
        report.finish(showcannotopen, path, checker, openerror);
        return;
    }
    report.watch(&checker);
    const char* displayname = longname(path);
    if (displayname == nullptr)
        displayname = path;

    report.add(showscanning, displayname);
    if (!checker.readheader()) {
        report.add(shownoheader, displayname);
        report.finish(shownoheader, displayname, checker, 0);
        return;
    }
    report.add(showchecking, displayname);
    uint8_t verdict = showclean;
    if (!checker.readmidi())
        verdict = shownotvalid;
    else if (checker.infected())
        verdict = showinfected;
    report.add(verdict, displayname);
    // Counted clean as ever, but the rest of a track was never read.
    if (verdict == showclean && checker.cuttrack() != 0) {
        verdict = showpartial;
        report.add(showpartial, displayname);
    }
    report.finish(verdict, displayname, checker, 0);
}

namespace {

// Shows each line as it comes.
class livereport : public checkreport {
public:
    void add(uint8_t kind, const char* text) override { showline(kind, text); }
};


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

void checkfile(const char* path)
{
    livereport report;
    checkfile(path, report);
}

void showline(uint8_t kind, const char* text)
{
    // Progress lines end in a carriage return so that the next line
    // overwrites them. The 30 blanks follow the name as shown: escaped on a
    // terminal, where every escape takes exactly the columns of its
    // characters, so they wipe out a previous name up to 30 columns longer
    // as shown, just as between plain names.
    // A report (--why, --json) says in its own lines what the verdict lines,
    // "cannot open" and the warnings would: the counting stays.
    const bool plain = runsettings.report == plainreport;
    switch (kind) {
    case showcannotopen:
        ++cannotopenfiles;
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
        ++errorfiles;
        break;
    case showinfected:
        if (plain)
            std::fprintf(to(stdout), "%s: MIDI virus found. Be careful! Don't edit or play this file!\n",
                        shownname(text, outisterminal()).c_str());
        ++infectedfiles;
        break;
    case showclean:
        ++cleanfiles;
        if (listclean && plain)
            std::fprintf(to(stdout), "%s: contains no viruses\n", shownname(text, outisterminal()).c_str());
        break;
    case shownoheader:
        ++noheaderfiles;
        break;
    case showpartial:
        ++partialfiles;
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

void appendline(std::string& lines, uint8_t kind, const char* text)
{
    // Kind byte, text, zero byte: neither names nor messages hold a zero.
    lines += static_cast<char>(kind);
    lines += text;
    lines += '\0';
}

void showlines(const std::string& lines)
{
    size_t at = 0;
    while (at < lines.size()) {
        const uint8_t kind = static_cast<uint8_t>(lines[at]);
        const char* text = lines.c_str() + at + 1;
        showline(kind, text);
        at += 2 + std::char_traits<char>::length(text);
    }
}
