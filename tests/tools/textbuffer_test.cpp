// The listing's own number formatting, checked against printf's, and its
// blocks: lines across the buffer's end, data longer than the buffer, and a
// write that fails.
#include "textbuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What the buffer hands to a stream in memory.
class memoryout {
public:
    // The stream stores its buffer's address and length through these two pointers. text_ and
    // size_ are declared before file_ so that their initializers run first; in the other order
    // they would overwrite what open_memstream stored.
    memoryout() : file_(open_memstream(&text_, &size_)) {}
    ~memoryout()
    {
        // Closing may still write to the buffer, so it comes before the free; the buffer is the
        // caller's to release.
        std::fclose(file_);
        std::free(text_);
    }
    FILE* file() { return file_; }
    std::string text()
    {
        // text_ and size_ are current only after a flush. The length is passed along, so a zero
        // byte would not cut the text short.
        std::fflush(file_);
        return std::string(text_, size_);
    }

private:
    char* text_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...)
{
    // The longest result is LLONG_MIN with its bar, 21 characters; anything past 63 would be cut
    // off.
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

TEST(TextBuffer, NumbersAsPrintfWritesThem)
{
    const unsigned long long unsignedvalues[] = {
        0,         7, 9, 10, 99, 100, 999, 1000, 12345, 9999999999ull, 4294967295ull, 4294967296ull,
        ULLONG_MAX};
    // LLONG_MIN has no positive counterpart in its type, so plain negation would overflow.
    const long long signedvalues[] = {
        0, -1, -9, -10, 127, -128, -32768, 2147483647, -2147483648ll, LLONG_MAX, LLONG_MIN};
    // A width is a minimum: at 3, 7 becomes "  7" while 12345 keeps all five digits.
    const int widths[] = {0, 1, 3, 10, 16};
    memoryout out;
    std::string expected;
    {
        textbuffer b(out.file());
        for (const int w : widths) {
            for (const unsigned long long v : unsignedvalues) {
                b.putnumber(v, w);
                b.put('|');
                expected += printed("%*llu|", w, v);
            }
            for (const long long v : signedvalues) {
                b.putnumber(v, w);
                b.put('|');
                expected += printed("%*lld|", w, v);
            }
        }
        for (const uint32_t v : {0u, 7u, 0x7Fu, 0xFFu, 0x100u, 0xFFFFFFFFu}) {
            b.puthexnumber(v);
            b.put('|');
            expected += printed("%02X|", v);
        }
        // Flushed explicitly because the destructor has no result to check.
        EXPECT_TRUE(b.flush());
    }
    EXPECT_EQ(out.text(), expected);
}

TEST(TextBuffer, LinesAndDataAcrossItsEnd)
{
    std::vector<uint8_t> data(200000);
    // 7 is odd, so every 256 entries run through all byte values.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::string longtext(150000, 'x');
    memoryout out;
    std::string expected;
    {
        textbuffer b(out.file());
        // Lines of odd lengths, so that one straddles every flush.
        for (int i = 0; i < 20000; ++i) {
            b.putnumber(static_cast<unsigned long long>(i), 10);
            b.put(" line");
            EXPECT_TRUE(b.endline());
            expected += printed("%10d line\n", i);
        }
        b.put("data=");
        // One call yields 400000 digits, two for each byte.
        b.puthex(static_cast<uint32_t>(data.size()), data.data());
        expected += "data=";
        for (const uint8_t c : data)
            expected += printed("%02X", c);
        b.put(longtext);
        expected += longtext;
        EXPECT_TRUE(b.endline());
        expected += '\n';
    }  // the rest goes out as the buffer ends
    EXPECT_EQ(out.text(), expected);
}

TEST(TextBuffer, AFailedWriteIsReportedAndKept)
{
    FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full here";
    // Without stdio's own buffering, a write reaches the device at once and its failure shows in
    // that call.
    std::setvbuf(full, nullptr, _IONBF, 0);
    {
        textbuffer b(full);
        bool ok = true;
        // Stops at the first failure, which has to come within 220000 bytes, 22 a line.
        for (int i = 0; i < 10000 && ok; ++i) {
            b.put("a line of the listing");
            ok = b.endline();
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(b.failed());
        // Text added after the failure must not make the next flush succeed.
        b.put("more");
        EXPECT_FALSE(b.flush());
    }
    // The stream outlives the buffer, which leaves it open with its error flag set.
    EXPECT_TRUE(std::ferror(full));
    std::fclose(full);
}

}  // namespace
