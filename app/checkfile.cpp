#include "noxtune.h"
#include "viruschecker.h"

#include "platform/shownname.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonkit::platform;

using namespace tonkit;

uint32_t cleanfiles = 0;
uint32_t noheaderfiles = 0;
uint32_t errorfiles = 0;
uint32_t infectedfiles = 0;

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
        const size_t size = static_cast<size_t>(st.st_size);
        uint8_t* block = size > 0 ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
        size_t got = 0;
        bool failed = size > 0 && block == nullptr;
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

void checkfile(const char* path, checkreport& report)
{
    // The checker closes the file and frees its window when it goes.
    viruschecker checker(path, report);
    if (!checker.opened()) {
        report.add(showcannotopen, path);
        return;
    }
    const char* displayname = longname(path);
    if (displayname == nullptr)
        displayname = path;

    report.add(showscanning, displayname);
    if (!checker.readheader()) {
        report.add(shownoheader, displayname);
        return;
    }
    report.add(showchecking, displayname);
    if (!checker.readmidi())
        report.add(shownotvalid, displayname);
    else if (checker.infected())
        report.add(showinfected, displayname);
    else
        report.add(showclean, displayname);
}

namespace {

// Shows each line as it comes.
class livereport : public checkreport {
public:
    void add(uint8_t kind, const char* text) override { showline(kind, text); }
};

// Whether each stream is a terminal, asked once: names shown on one are
// escaped, names sent elsewhere go out byte for byte.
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

}  // namespace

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
    switch (kind) {
    case showcannotopen:
        std::fprintf(stderr, "cannot open %s\n", shownname(text, erristerminal()).c_str());
        break;
    case showscanning:
        if (!listclean)
            std::fprintf(stderr, "scanning %s%30.30s\r", shownname(text, erristerminal()).c_str(),
                         "");
        break;
    case showchecking:
        if (!listclean)
            std::fprintf(stderr, "checking %s%30.30s\r", shownname(text, erristerminal()).c_str(),
                         "");
        break;
    case showwarning:
        std::fprintf(stderr, "warning: %s\n", text);
        break;
    case shownotvalid:
        std::printf("%s: not a valid midi file\n", shownname(text, outisterminal()).c_str());
        ++errorfiles;
        break;
    case showinfected:
        std::printf("%s: MIDI virus found. Be careful! Don't edit or play this file!\n",
                    shownname(text, outisterminal()).c_str());
        ++infectedfiles;
        break;
    case showclean:
        ++cleanfiles;
        if (listclean)
            std::printf("%s: contains no viruses\n", shownname(text, outisterminal()).c_str());
        break;
    case shownoheader:
        ++noheaderfiles;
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
