// A check's lines shown and counted on the thread that prints: at once, or
// kept as bytes by a check on another thread and shown later.
#include "noxtune.h"

namespace {

// Shows and counts each line as it comes.
class livereport : public checkreport {
public:
    void add(uint8_t kind, const char* text) override { showandcount(kind, text); }
};

}  // namespace

void showandcount(uint8_t kind, const char* text)
{
    countline(kind);
    printline(kind, text);
}

void checkfile(const char* path)
{
    livereport report;
    checkfile(path, report);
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
        showandcount(kind, text);
        at += 2 + std::char_traits<char>::length(text);
    }
}
