// A check's lines written and counted on the thread that prints: at once, or
// formatted by a check on another thread and written later.
#include "noxtune.h"
#include "tally.h"

#include <cstring>
#include <stdio_ext.h>

namespace {

// How far the run has got, for the progress line on a terminal.
uint64_t filesfound = 0;
bool allfound = false;

// "[done/found] " before a progress line on a terminal: the files shown so
// far, of those found ("+" while more may come).
std::string progresscount()
{
    const uint64_t done = static_cast<uint64_t>(cleanfiles) + noheaderfiles + errorfiles +
                          infectedfiles + cannotopenfiles + cannotreadfolders;
    const uint64_t found = filesfound > done ? filesfound : done + 1;
    return "[" + std::to_string(done) + "/" + std::to_string(found) + (allfound ? "] " : "+] ");
}

// Shows and counts each line as it comes.
class livereport : public checkreport {
public:
    void add(uint8_t kind, const char* text) override { showandcount(kind, text); }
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

}  // namespace

void showandcount(uint8_t kind, const char* text)
{
    // Only the thread that prints comes here.
    static std::string lines;
    lines.clear();
    formatline(lines, kind, text);
    writelines(lines);
}

void checkfile(const char* path)
{
    livereport report;
    checkfile(path, report);
}

void checkmatch(const match& m)
{
    livereport report;
    checkmatch(m, report);
}

void writelines(const std::string& lines)
{
    static const char progressend[] = "                              \r";  // 30 blanks
    const char* at = lines.c_str();
    const char* const end = at + lines.size();
    while (at < end) {
        const char tag = *at++;
        const size_t length = std::strlen(at);
        if (tag == countrecord) {
            countline(static_cast<uint8_t>(*at));
        } else if (tag == tallyrecord) {
            tally(at);
        } else {
            FILE* stream = to(tag == outrecord ? stdout : stderr);
            if (tag != progressrecord) {
                std::fwrite(at, 1, length, stream);
            } else if (erristerminal()) {
                const std::string line = progresscount() + at + progressend;
                std::fwrite(line.data(), 1, line.size(), stream);
            } else {
                // One write on an unbuffered terminal, as one line always was.
                char line[512];
                if (length + sizeof progressend <= sizeof line) {
                    std::memcpy(line, at, length);
                    std::memcpy(line + length, progressend, sizeof progressend - 1);
                    std::fwrite(line, 1, length + sizeof progressend - 1, stream);
                } else {
                    std::fwrite(at, 1, length, stream);
                    std::fwrite(progressend, 1, sizeof progressend - 1, stream);
                }
            }
        }
        at += length + 1;
    }
}

void setfound(uint64_t found, bool all)
{
    filesfound = found;
    allfound = all;
}

bool progressshown()
{
    return !listclean && (runsettings.report == plainreport || erristerminal());
}
