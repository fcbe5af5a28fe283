/*
 * Checks the recorder's basic reads: fixed-size and variable-length values, window limits and
 * position moves. Bytes come from memory through blockreader or from disk through tempfile, and
 * the tests compare the returned value, the position from tell(), the messages gathered in calls
 * and the flag from stopped(). Two tables feed parameterized suites, while the single tests pin
 * down one rule at a time. The last two override peek to show how the reads depend on it.
 */
#include "support/files.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// A reader over a copy of the bytes; the block outlives the reader.
struct blockreader {
    explicit blockreader(const bytes& in) : data(in)
    {
        data.reserve(1);  // an empty block is still a block
        r = std::make_unique<recorder>(data.data(), static_cast<int32_t>(data.size()), 0);
    }
    // Members are destroyed in reverse order, so declaring the bytes before the recorder is what
    // lets them outlive it.
    bytes data;
    std::unique_ptr<recorder> r;
};

// ---------------------------------------------------------------------------
// Variable-length quantities
// ---------------------------------------------------------------------------

struct varlencase {
    const char* name;
    bytes in;
    uint32_t value;
    uint8_t length;
    // Wider than a byte, so that -1 stays distinct from 0xFF.
    int16_t next;  // the byte read after the quantity, -1 none
};

// Each byte adds its low seven bits, and bit 7 announces another: 0x83 0x60 is 3 * 128 + 96 = 480.
// The fourth byte ends a quantity even with bit 7 set, so four times 0x81 gives 0x204081 and the
// fifth byte is left for the next read.
const varlencase varlencases[] = {
    {"zero", {0x00}, 0, 1, -1},
    {"largestone", {0x7F}, 127, 1, -1},
    {"smallesttwo", {0x81, 0x00}, 128, 2, -1},
    {"largesttwo", {0xFF, 0x7F}, 16383, 2, -1},
    {"smallestthree", {0x81, 0x80, 0x00}, 16384, 3, -1},
    {"largest", {0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 4, -1},
    {"fourthbytecontinues", {0x81, 0x81, 0x81, 0x81, 0x01}, 0x204081, 4, 0x01},
    {"allcontinue", {0xFF, 0xFF, 0xFF, 0xFF, 0x05}, 0x0FFFFFFF, 4, 0x05},
    {"nextbyte", {0x83, 0x60, 0x90}, 480, 2, 0x90},
    {"paddedzero", {0x80, 0x80, 0x00, 0x42}, 0, 3, 0x42},
};

// GoogleTest calls this when it prints a parameter, so a failure shows the case name.
void PrintTo(const varlencase& c, std::ostream* os) { *os << c.name; }

class VarlenCases : public ::testing::TestWithParam<varlencase> {};

TEST_P(VarlenCases, Value)
{
    const varlencase& c = GetParam();
    blockreader b(c.in);
    recorder& r = *b.r;
    // A value no case expects, so the test fails if readvarlen leaves the old count in place.
    r.varlenbytes_ = 99;
    EXPECT_EQ(r.readvarlen(), c.value);
    EXPECT_EQ(r.varlenbytes_, c.length);
    EXPECT_EQ(r.tell(), c.length);
    // Cases with -1 have no bytes left; reading on would record an error and break the check of
    // calls below.
    if (c.next >= 0) {
        EXPECT_EQ(r.readbyte(), c.next);
    }
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.stopped(), 0);
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Primitives, VarlenCases, ::testing::ValuesIn(varlencases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Fixed-size reads
// ---------------------------------------------------------------------------

TEST(Primitives, BigEndianValues)
{
    blockreader b({0x01, 0x02, 0x07, 0xA1, 0x20, 'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xAB});
    recorder& r = *b.r;
    // The highest byte comes first: 0x01 0x02 is 256 + 2, and 0x07 0xA1 0x20 is 500000. The sizes
    // 2 + 3 + 4 + 2 + 1 add up to the final position 12.
    EXPECT_EQ(r.read16(), 258);
    EXPECT_EQ(r.read24(), 500000u);
    EXPECT_EQ(r.read32(), 0x4D54726Bu);
    EXPECT_EQ(r.read16(), 0xFFFF);
    EXPECT_EQ(r.readbyte(), 0xAB);  // zero-extended, not -85
    EXPECT_EQ(r.tell(), 12);
    EXPECT_TRUE(r.calls.empty());
}

// What each read gives and reports when too few bytes are left.
struct shortcase {
    const char* name;
    bytes in;
    // A plain function pointer, which works because the lambdas in the table capture nothing.
    int (*read)(recorder&);
    // Only readbyte has a failure value of its own, -1. The wider reads give 0, which is also a
    // valid value, so calls or stopped() must tell the two apart.
    int result;
    lines calls;
    uint8_t abort;
};

const lines eof = {"error unexpected end of file"};
const lines eoftwice = {"error unexpected end of file", "error unexpected end of file"};

// A quantity cut short records the message twice, although just one byte read fails. Asking for
// zero bytes at the end succeeds with a non-null pointer and reports nothing.
const shortcase shortcases[] = {
    {"readbyte", {}, [](recorder& r) { return static_cast<int>(r.readbyte()); }, -1, eof, 1},
    {"read16", {0x01}, [](recorder& r) { return static_cast<int>(r.read16()); }, 0, eof, 1},
    {"read24", {0x01, 0x02}, [](recorder& r) { return static_cast<int>(r.read24()); }, 0, eof, 1},
    {"read32", {1, 2, 3}, [](recorder& r) { return static_cast<int>(r.read32()); }, 0, eof, 1},
    {"varlenempty", {}, [](recorder& r) { return static_cast<int>(r.readvarlen()); }, 0, eoftwice, 1},
    {"varlencut",
     {0x81, 0x80},
     [](recorder& r) { return static_cast<int>(r.readvarlen()); },
     0,
     eoftwice,
     1},
    {"consumezero", {}, [](recorder& r) { return r.consume(0) != nullptr ? 1 : 0; }, 1, {}, 0},
};

void PrintTo(const shortcase& c, std::ostream* os) { *os << c.name; }

class ShortCases : public ::testing::TestWithParam<shortcase> {};

TEST_P(ShortCases, AtEndOfFile)
{
    const shortcase& c = GetParam();
    // Behind 8 other bytes, so that even a memory block (whose window is the
    // block itself) holds more than the request: a file and a block end alike.
    const bytes in = bytes(8, 0) + c.in;
    tempfile f(in);
    recorder fromfile(f.path(), nullptr, 0);
    blockreader b(in);
    for (recorder* r : {&fromfile, b.r.get()}) {
        // Steps over the padding, so that only the bytes of the case remain.
        r->seek(8);
        EXPECT_EQ(c.read(*r), c.result);
        EXPECT_EQ(r->calls, c.calls);
        EXPECT_EQ(r->stopped(), c.abort);
    }
}

INSTANTIATE_TEST_SUITE_P(Primitives, ShortCases, ::testing::ValuesIn(shortcases),
                         [](const auto& info) { return std::string(info.param.name); });

// A fixed-size read takes all its bytes or none: with three left, read32 fails at 8 and read24
// then still gets them.
TEST(Primitives, FailedReadLeavesThePosition)
{
    blockreader b(bytes(8, 0) + bytes{1, 2, 3});
    recorder& r = *b.r;
    r.seek(8);
    EXPECT_EQ(r.read32(), 0u);
    EXPECT_EQ(r.tell(), 8);
    EXPECT_EQ(r.read24(), 0x010203u);  // the bytes that are there are still read
}

TEST(Primitives, TinyBlockIsSmallerThanTheRequest)
{
    // A block's window is the block: asking for more than it holds is a
    // capacity problem, not the end of the file.
    blockreader b({0x01});
    recorder& r = *b.r;
    EXPECT_EQ(r.read16(), 0);
    EXPECT_EQ(r.calls, lines{"warning midi event larger than internal bufsize ignored"});
    EXPECT_EQ(r.stopped(), 0);
}

TEST(Primitives, ConsumeZeroAtTheEndOfAFile)
{
    tempfile f({1, 2, 3});
    recorder r(f.path(), nullptr, 0);
    r.seek(3);
    r.consume(0);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.stopped(), 0);
    EXPECT_EQ(r.tell(), 3);
}

// Unlike a fixed-size read, a quantity is taken byte by byte and not rolled back: after the cut
// the position and varlenbytes_ both stand at 2, though the value is 0.
TEST(Primitives, VarlenCutKeepsTheBytesItTook)
{
    blockreader b({0x81, 0x80});
    recorder& r = *b.r;
    EXPECT_EQ(r.readvarlen(), 0u);
    EXPECT_EQ(r.varlenbytes_, 2);
    EXPECT_EQ(r.tell(), 2);
}

// The size of the window is checked even at position 0: 11 bytes cannot fit in 10, so consume
// gives null, but the position stays and reading is not stopped.
TEST(Primitives, RequestLargerThanTheWindowIsOnlyAWarning)
{
    blockreader b(bytes(10, 0));
    recorder& r = *b.r;
    EXPECT_EQ(r.consume(11), nullptr);
    EXPECT_EQ(r.calls, lines{"warning midi event larger than internal bufsize ignored"});
    EXPECT_EQ(r.stopped(), 0);
    EXPECT_EQ(r.tell(), 0);
}

TEST(Primitives, FileOnTheBuiltInBuffer)
{
    bytes content(100);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i);
    tempfile f(content);
    recorder r(f.path(), nullptr, 0);
    r.usesmallbuffer();
    // The small window holds 16 bytes, so 17 are refused and 16 succeed. Since each byte equals
    // its offset, p[15] being 15 also proves that the refused request did not move the position.
    EXPECT_EQ(r.consume(17), nullptr);
    EXPECT_EQ(r.calls, lines{"warning midi event larger than internal bufsize ignored"});
    const uint8_t* p = r.consume(16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[15], 15);
    // Small reads go on across window reloads.
    r.seek(14);
    // Bytes 14 to 17 lie on both sides of offset 16, where the first window ended.
    EXPECT_EQ(r.read32(), 0x0E0F1011u);
    EXPECT_EQ(r.stopped(), 0);
}

// With no capacity at all the error is about memory, not the end of the file, and it leaves
// stopped() at 0.
TEST(Primitives, NoBufferIsOutOfMemory)
{
    // A block of length 0 has a window of capacity 0.
    blockreader b({});
    recorder& r = *b.r;
    EXPECT_EQ(r.buffersize(), 0u);
    EXPECT_EQ(r.readbyte(), -1);
    EXPECT_EQ(r.calls, lines{"error out of memory"});
    EXPECT_EQ(r.stopped(), 0);
}

// ---------------------------------------------------------------------------
// Moving the position
// ---------------------------------------------------------------------------

TEST(Primitives, SkipUpToTheEnd)
{
    blockreader b(bytes(10, 0));
    recorder& r = *b.r;
    // A skip is done in full or refused with 0: from 3 in a block of 10, 8 would reach 11 and
    // fails, while 7 lands on 10.
    r.seek(3);
    EXPECT_EQ(r.skip(8), 0);  // one past the end
    EXPECT_EQ(r.tell(), 3);
    EXPECT_EQ(r.skip(-1), 0);
    EXPECT_EQ(r.tell(), 3);
    EXPECT_EQ(r.skip(INT32_MAX), 0);  // no wrap of pos_ + n
    EXPECT_EQ(r.tell(), 3);
    EXPECT_EQ(r.skip(0), 1);
    EXPECT_EQ(r.skip(7), 1);  // exactly the end
    EXPECT_EQ(r.tell(), 10);
    EXPECT_TRUE(r.calls.empty());
}

TEST(Primitives, SeekIgnoresNegativePositions)
{
    blockreader b(bytes(10, 7));
    recorder& r = *b.r;
    r.seek(4);
    r.seek(-1);
    EXPECT_EQ(r.tell(), 4);
    r.seek(INT32_MIN);
    EXPECT_EQ(r.tell(), 4);
    // Past the end is allowed; the next read there fails.
    r.seek(50);
    EXPECT_EQ(r.tell(), 50);
    EXPECT_EQ(r.readbyte(), -1);
    EXPECT_EQ(r.calls, lines{"error unexpected end of file"});
    // Seeking back still works after a failed read.
    r.seek(0);
    EXPECT_EQ(r.tell(), 0);
}

TEST(Primitives, PeekDoesNotMove)
{
    tempfile f({1, 2, 3, 4, 5, 6});
    recorder r(f.path(), nullptr, 0);
    r.seek(1);
    const uint8_t* a = r.peek(3);
    const uint8_t* b = r.peek(3);
    ASSERT_NE(a, nullptr);
    // The same pointer twice: a repeated peek finds its bytes where the first one left them.
    EXPECT_EQ(a, b);
    EXPECT_EQ(r.tell(), 1);
    const uint8_t* c = r.consume(3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0], 2);
    EXPECT_EQ(c[2], 4);
    EXPECT_EQ(r.tell(), 4);
    EXPECT_EQ(r.peek(3), nullptr);  // only 2 left
    EXPECT_TRUE(r.calls.empty());   // peek reports nothing
}

TEST(Primitives, EveryReadGoesThroughPeek)
{
    // An override of peek governs the reads: here it hides every byte.
    struct blind : recorder {
        using recorder::recorder;
        int peeks = 0;
        const uint8_t* peek(uint16_t n) override
        {
            ++peeks;
            (void)n;
            return nullptr;
        }
    };
    bytes data = {0x00, 0x01, 0x02, 0x03};
    blind r(data.data(), 4, 0);
    EXPECT_EQ(r.readbyte(), -1);
    EXPECT_EQ(r.read32(), 0u);
    // One peek for the single byte and one for all four bytes of read32; neither failure is
    // retried.
    EXPECT_EQ(r.peeks, 2);
    EXPECT_EQ(r.tell(), 0);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(r.calls, (lines{"error unexpected end of file", "error unexpected end of file"}));
}

TEST(Primitives, AQuantityTakesEachByteThroughItsOwnPeek)
{
    // The reader's inline quantity paths must not read ahead of peek: an
    // override sees one peek(1) per byte, at that byte's position.
    struct logging : recorder {
        using recorder::recorder;
        std::string log;
        const uint8_t* peek(uint16_t n) override
        {
            // Logged before the base call, so a peek that fails leaves its entry too.
            log += std::to_string(pos_) + ":" + std::to_string(n) + " ";
            return recorder::peek(n);
        }
    };
    struct peekcase {
        const char* name;
        bytes in;
        uint32_t value;
        const char* log;
        lines calls;
    };
    const lines eoftwice = {"error unexpected end of file", "error unexpected end of file"};
    // In the cut cases the last log entry is the peek that failed: 0x81 0x81 gives two good peeks
    // and then "2:1" at the end. In "fourofmore" the log stops at "3:1", as the fifth byte is
    // never looked at.
    const peekcase cases[] = {
        {"one", {0x40}, 0x40, "0:1 ", {}},
        {"two", {0x81, 0x00}, 0x80, "0:1 1:1 ", {}},
        {"three", {0x81, 0x80, 0x00}, 0x4000, "0:1 1:1 2:1 ", {}},
        {"fourofmore", {0x81, 0x81, 0x81, 0x81, 0x01}, 0x204081, "0:1 1:1 2:1 3:1 ", {}},
        {"cutaftertwo", {0x81, 0x81}, 0, "0:1 1:1 2:1 ", eoftwice},
        {"cutafterone", {0x81}, 0, "0:1 1:1 ", eoftwice},
    };
    for (const peekcase& c : cases) {
        SCOPED_TRACE(c.name);
        bytes data = c.in;
        logging r(data.data(), static_cast<int32_t>(data.size()), 0);
        EXPECT_EQ(r.readvarlen(), c.value);
        EXPECT_EQ(r.log, c.log);
        EXPECT_EQ(r.calls, c.calls);
    }
}

}  // namespace
