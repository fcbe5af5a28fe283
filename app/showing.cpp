// A check's lines written and counted on the thread that prints: at once, or
// formatted by a check on another thread and written later.
#include "noxtune.h"

#include <cstring>
#include <stdio_ext.h>

namespace {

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
        } else {
            FILE* stream = to(tag == outrecord ? stdout : stderr);
            if (tag != progressrecord) {
                std::fwrite(at, 1, length, stream);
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
