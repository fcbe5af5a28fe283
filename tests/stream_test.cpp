#include "support/files.h"

#include <tonkit/tonkit.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace tonkit;

namespace {

// A stream whose window can be watched from the outside.
class probe : public midistream {
public:
    using midistream::midistream;
    using midistream::buffer_;
    using midistream::buffersize_;
    using midistream::length_;
    using midistream::ownsbuffer_;
    using midistream::ownsfile_;
    using midistream::smallbuffer_;
    using midistream::windowlength_;
    using midistream::windowpos_;
    using midistream::writing_;

    std::vector<std::string> errors;
    void error(const char* m) override { errors.emplace_back(m); }

    // The state open() leaves when no window could be allocated for a file.
    // malloc cannot be made to fail here, so the fallback is set up by hand.
    void usesmallbuffer()
    {
        if (ownsbuffer_)
            std::free(buffer_);
        buffer_ = smallbuffer_;
        buffersize_ = smallwindow;
        ownsbuffer_ = 0;
        windowlength_ = 0;
        windowpos_ = 0;
    }
};

// Bytes whose value tells their position apart from their neighbours'.
bytes pattern(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// ---------------------------------------------------------------------------
// Opening: which window a stream gets
// ---------------------------------------------------------------------------

struct opencase {
    const char* name;
    long size;  // -1: no file at the path
    uint8_t mode;
    uint32_t buffersize;
    uint32_t windowlength;  // right after open
    int opened;
};

const opencase opencases[] = {
    {"mode0", 100, 0, 1024, 0, 1},
    {"mode0empty", 0, 0, 1024, 0, 1},
    {"mode1onebyte", 1, 1, 1, 1, 1},
    {"mode1largestwhole", 32767, 1, 32767, 32767, 1},
    {"mode1toolarge", 32768, 1, 1024, 0, 1},
    {"mode1empty", 0, 1, 1024, 0, 1},
    {"unknownmodeisread", 100, 7, 1024, 0, 1},
    {"missingfile", -1, 0, 16, 0, 0},
    {"missingfilemode1", -1, 1, 16, 0, 0},
};

void PrintTo(const opencase& c, std::ostream* os) { *os << c.name; }

class OpenCases : public ::testing::TestWithParam<opencase> {};

TEST_P(OpenCases, Window)
{
    const opencase& c = GetParam();
    tempfile f(c.size >= 0 ? pattern(static_cast<size_t>(c.size)) : bytes{});
    std::string path = c.size >= 0 ? f.path() : std::string(f.path()) + "-missing";
    probe s(nullptr, nullptr, 0);
    EXPECT_EQ(s.open(path.c_str(), nullptr, c.mode), c.opened);
    EXPECT_EQ(s.filename(), path.c_str());  // kept by pointer
    EXPECT_EQ(s.buffersize(), c.buffersize);
    EXPECT_EQ(s.windowlength_, c.windowlength);
    EXPECT_EQ(s.midilength(), c.size > 0 ? c.size : 0);
    EXPECT_EQ(s.writing_, 0);
    EXPECT_EQ(s.file() != nullptr, c.opened == 1);
    // The built-in buffer is never freed.
    EXPECT_EQ(s.buffer_ == s.smallbuffer_, c.buffersize == 16);
    EXPECT_EQ(s.ownsbuffer_, c.buffersize == 16 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Stream, OpenCases, ::testing::ValuesIn(opencases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stream, NoPathUsesBuiltInBuffer)
{
    probe s(nullptr, nullptr, 0);
    EXPECT_EQ(s.file(), nullptr);
    EXPECT_EQ(s.buffer_, s.smallbuffer_);
    EXPECT_EQ(s.buffersize(), 16u);
    EXPECT_EQ(s.midilength(), 0);
    EXPECT_EQ(s.map(0, 1), nullptr);
    EXPECT_EQ(s.available(0), 0);
}

TEST(Stream, WholeFileIsReadOnceAtOpen)
{
    const bytes content = pattern(32767);
    tempfile f(content);
    FILE* file = std::fopen(f.path(), "rb");
    ASSERT_NE(file, nullptr);
    {
        probe s(nullptr, file, 1);
        EXPECT_EQ(s.ownsfile_, 0);
        EXPECT_EQ(s.buffersize(), 32767u);
        EXPECT_EQ(std::ftell(file), 32767);  // one read of the whole file
        // Move the file away: later requests must not touch it.
        std::fseek(file, 5, SEEK_SET);
        for (int32_t pos : {0, 32763, 100, 20000, 0}) {
            const uint8_t* p = s.map(pos, 4);
            ASSERT_NE(p, nullptr) << pos;
            EXPECT_EQ(std::memcmp(p, &content[pos], 4), 0) << pos;
        }
        const uint8_t* all = s.map(0, 32767);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(std::memcmp(all, content.data(), content.size()), 0);
        EXPECT_EQ(std::ftell(file), 5);
    }
    // The caller's file outlives the stream.
    EXPECT_EQ(std::ftell(file), 5);
    EXPECT_EQ(std::fgetc(file), content[5]);
    std::fclose(file);
}

// ---------------------------------------------------------------------------
// Reading: window reloads and the bounds of map
// ---------------------------------------------------------------------------

TEST(Stream, WindowReloadsAtTheRequest)
{
    const bytes content = pattern(3000);
    tempfile f(content);
    probe s(f.path(), nullptr, 0);
    ASSERT_NE(s.file(), nullptr);

    std::vector<std::pair<int32_t, uint32_t>> windows;
    int32_t pos = 1021;
    for (;; pos += 4) {
        const int32_t before = s.windowpos_;
        const uint32_t beforelength = s.windowlength_;
        const uint8_t* p = s.map(pos, 4);
        if (p == nullptr)
            break;
        ASSERT_EQ(std::memcmp(p, &content[pos], 4), 0) << pos;
        if (s.windowpos_ != before || s.windowlength_ != beforelength) {
            windows.emplace_back(s.windowpos_, s.windowlength_);
            // One read of exactly the window.
            EXPECT_EQ(std::ftell(s.file()), s.windowpos_ + static_cast<long>(s.windowlength_));
        }
    }
    // 1021 + 4k stops at 2997, which has only 3 bytes left.
    EXPECT_EQ(pos, 2997);
    const std::vector<std::pair<int32_t, uint32_t>> want = {{1021, 1024}, {2045, 955}};
    EXPECT_EQ(windows, want);
    // The failed request leaves the window alone; the last 3 bytes still come from it.
    const long filepos = std::ftell(s.file());
    const uint8_t* tail = s.map(2997, 3);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(std::memcmp(tail, &content[2997], 3), 0);
    EXPECT_EQ(std::ftell(s.file()), filepos);
}

TEST(Stream, RequestBehindTheWindowReloads)
{
    const bytes content = pattern(3000);
    tempfile f(content);
    probe s(f.path(), nullptr, 0);
    ASSERT_NE(s.map(2000, 4), nullptr);
    const uint8_t* p = s.map(1999, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.windowpos_, 1999);
    EXPECT_EQ(s.windowlength_, 1001u);
    EXPECT_EQ(std::memcmp(p, &content[1999], 2), 0);
    // A request that straddles the window's end reloads at its own start.
    ASSERT_NE(s.map(0, 4), nullptr);
    p = s.map(1022, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.windowpos_, 1022);
    EXPECT_EQ(s.windowlength_, 1024u);
    EXPECT_EQ(std::memcmp(p, &content[1022], 4), 0);
}

struct mapcase {
    const char* name;
    int32_t pos;
    uint16_t count;
    bool served;
};

const mapcase mapcases[] = {
    {"lastfour", 96, 4, true},          {"onepastend", 97, 4, false},
    {"lastbyte", 99, 1, true},          {"atend", 100, 1, false},
    {"far", 1000000, 1, false},         {"negative", -1, 1, false},
    {"negativeempty", -1, 0, false},    {"whole", 0, 100, true},
    {"nearlimit", INT32_MAX, 1, false}, {"largestposition", INT32_MAX - 1, 65535, false},
};

// The same bounds hold for a windowed file, a whole file and a memory block.
enum class source { window, whole, block };

void PrintTo(const mapcase& c, std::ostream* os) { *os << c.name; }

class MapCases : public ::testing::TestWithParam<std::tuple<source, mapcase>> {};

TEST_P(MapCases, Bounds)
{
    const source kind = std::get<0>(GetParam());
    const mapcase& c = std::get<1>(GetParam());
    const bytes content = pattern(100);
    tempfile f(content);
    bytes block = content;
    std::unique_ptr<probe> s =
        kind == source::block
            ? std::make_unique<probe>(block.data(), 100, 0)
            : std::make_unique<probe>(f.path(), nullptr, kind == source::whole ? 1 : 0);
    const uint8_t* p = s->map(c.pos, c.count);
    EXPECT_EQ(p != nullptr, c.served);
    if (p != nullptr && c.count > 0) {
        EXPECT_EQ(std::memcmp(p, &content[c.pos], c.count), 0);
    }
}

std::string mapcasename(const ::testing::TestParamInfo<std::tuple<source, mapcase>>& info)
{
    static const char* const kinds[] = {"window", "whole", "block"};
    return std::string(kinds[static_cast<int>(std::get<0>(info.param))]) + "_" +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Stream, MapCases,
                         ::testing::Combine(::testing::Values(source::window, source::whole,
                                                              source::block),
                                            ::testing::ValuesIn(mapcases)),
                         mapcasename);

TEST(Stream, AvailableIsBoundedByWindowAndFile)
{
    tempfile f(pattern(3000));
    probe s(f.path(), nullptr, 0);
    EXPECT_EQ(s.available(0), 1024);
    EXPECT_EQ(s.available(2000), 1000);
    EXPECT_EQ(s.available(2999), 1);
    EXPECT_EQ(s.available(3000), 0);
    EXPECT_EQ(s.available(-1), 0);
    EXPECT_EQ(s.map(0, 1025), nullptr);  // more than the window holds
    EXPECT_NE(s.map(0, 1024), nullptr);
}

TEST(Stream, FallbackBufferServesSixteenBytes)
{
    const bytes content = pattern(100);
    tempfile f(content);
    probe s(f.path(), nullptr, 0);
    s.usesmallbuffer();
    EXPECT_EQ(s.available(0), 16);
    EXPECT_EQ(s.map(0, 17), nullptr);
    const uint8_t* p = s.map(0, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, content.data(), 16), 0);
    p = s.map(90, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, &content[90], 10), 0);
    EXPECT_EQ(s.windowlength_, 10u);
}

TEST(Stream, ShortReadEmptiesTheWindow)
{
    // The file shrinks behind the stream's back: the reload comes up short.
    // Far enough from the first window that stdio cannot serve it from its own buffer.
    tempfile f(pattern(10000));
    probe s(f.path(), nullptr, 0);
    ASSERT_NE(s.map(0, 4), nullptr);
    f.write(pattern(8500));
    EXPECT_EQ(s.map(8000, 4), nullptr);
    EXPECT_EQ(s.windowlength_, 0u);
    // Bytes the file still has are loaded afresh.
    EXPECT_NE(s.map(0, 4), nullptr);
    EXPECT_EQ(s.windowlength_, 1024u);
}

// ---------------------------------------------------------------------------
// Memory blocks
// ---------------------------------------------------------------------------

TEST(Stream, MemoryBlockAboveSixtyFourKilobytesIsServedWhole)
{
    bytes block = pattern(70000);
    probe s(block.data(), 70000, 0);
    EXPECT_EQ(s.file(), nullptr);
    EXPECT_EQ(s.midilength(), 70000);
    EXPECT_EQ(s.buffersize(), 70000u);
    EXPECT_EQ(s.available(0), 65535);  // one map delivers at most 65535 bytes
    EXPECT_EQ(s.available(69990), 10);
    for (int32_t pos : {0, 4460, 65532, 65536, 69996}) {
        const uint8_t* p = s.map(pos, 4);
        ASSERT_NE(p, nullptr) << pos;
        EXPECT_EQ(p, block.data() + pos);  // served in place
    }
    EXPECT_NE(s.map(4465, 65535), nullptr);
    EXPECT_EQ(s.map(69997, 4), nullptr);
}

TEST(Stream, MemoryBlockOwnership)
{
    // Owned: close frees it (the leak checker of a sanitizer build notices otherwise).
    auto* owned = static_cast<uint8_t*>(std::malloc(32));
    std::memset(owned, 0x5A, 32);
    {
        probe s(owned, 32, 1);
        EXPECT_EQ(s.map(28, 4)[3], 0x5A);
    }
    // Not owned: still ours after the stream is gone.
    bytes mine = pattern(32);
    {
        probe s(mine.data(), 32, 0);
        s.close();
        EXPECT_EQ(s.map(0, 1), nullptr);  // nothing after close
    }
    EXPECT_EQ(mine, pattern(32));
}

TEST(Stream, NullOrNegativeBlockIsEmpty)
{
    probe none(nullptr, 100, 0);
    EXPECT_EQ(none.midilength(), 0);
    EXPECT_EQ(none.map(0, 1), nullptr);
    bytes block = pattern(8);
    probe negative(block.data(), -5, 0);
    EXPECT_EQ(negative.midilength(), 0);
    EXPECT_EQ(negative.map(0, 1), nullptr);
}

// ---------------------------------------------------------------------------
// Files of the caller
// ---------------------------------------------------------------------------

TEST(Stream, CallersFileStaysOpenAndAttached)
{
    const bytes content = pattern(200);
    tempfile f(content);
    FILE* file = std::fopen(f.path(), "rb");
    ASSERT_NE(file, nullptr);
    {
        probe s(nullptr, file, 0);
        EXPECT_EQ(s.midilength(), 200);
        ASSERT_NE(s.map(150, 4), nullptr);
        s.close();
        EXPECT_EQ(s.file(), file);  // attached, not closed
        EXPECT_EQ(s.map(0, 1), nullptr);
    }
    // Still a working stream of ours: a closed FILE would fail here (and a
    // sanitizer build would see the use after close).
    ASSERT_EQ(std::fseek(file, 10, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(file), content[10]);
    std::fclose(file);
}

// ---------------------------------------------------------------------------
// Writing: the write-back window
// ---------------------------------------------------------------------------

TEST(Stream, WriteBackWindow)
{
    tempfile f;
    probe s(f.path(), nullptr, 2);
    ASSERT_NE(s.file(), nullptr);
    EXPECT_EQ(s.writing_, 1);
    EXPECT_EQ(s.midilength(), 0);
    EXPECT_EQ(s.buffersize(), 1024u);

    uint8_t* p = s.map(0, 10);
    ASSERT_NE(p, nullptr);
    std::memset(p, 'a', 10);
    p = s.map(10, 10);
    ASSERT_NE(p, nullptr);
    std::memset(p, 'b', 10);
    EXPECT_EQ(s.windowpos_, 0);
    EXPECT_EQ(s.windowlength_, 20u);  // one window, 20 pending bytes

    EXPECT_EQ(s.map(500, 4), nullptr);  // beyond the end of the data
    EXPECT_EQ(s.windowlength_, 20u);
    EXPECT_EQ(s.midilength(), 20);

    p = s.map(20, 4);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "cdef", 4);
    EXPECT_EQ(s.windowlength_, 24u);
    EXPECT_EQ(s.midilength(), 24);

    p = s.map(4, 4);  // a patch inside the pending bytes
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "WXYZ", 4);
    EXPECT_EQ(s.windowpos_, 0);
    EXPECT_EQ(s.windowlength_, 24u);
    EXPECT_EQ(s.midilength(), 24);
    EXPECT_EQ(std::ftell(s.file()), 0);  // nothing written yet

    s.close();
    EXPECT_EQ(s.file(), nullptr);
    const std::string text = "aaaaWXYZaabbbbbbbbbbcdef";
    EXPECT_EQ(f.read(), bytes(text.begin(), text.end()));
    EXPECT_TRUE(s.errors.empty());
}

TEST(Stream, FullWindowIsWrittenWhenARequestLeavesIt)
{
    tempfile f;
    probe s(f.path(), nullptr, 2);
    uint8_t* p = s.map(0, 1024);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 1024);
    EXPECT_EQ(std::ftell(s.file()), 0);
    p = s.map(1024, 1);
    ASSERT_NE(p, nullptr);
    *p = 2;
    EXPECT_EQ(std::ftell(s.file()), 1024);  // the 1024 bytes went out in one write
    EXPECT_EQ(s.windowpos_, 1024);
    EXPECT_EQ(s.windowlength_, 1u);
    EXPECT_EQ(s.midilength(), 1025);
    // Going back writes the pending byte and starts over there.
    p = s.map(0, 2);
    ASSERT_NE(p, nullptr);
    p[0] = 9;
    p[1] = 8;
    EXPECT_EQ(s.windowpos_, 0);
    s.close();
    bytes want(1025, 1);
    want[0] = 9;
    want[1] = 8;
    want[1024] = 2;
    EXPECT_EQ(f.read(), want);
}

TEST(Stream, WriteThatWouldPassTheLargestPositionIsRefused)
{
    // A writing stream without a file: its bytes are dropped, its bookkeeping is real.
    tempfile dir;
    const std::string path = std::string(dir.path()) + "/no/such/folder";
    probe s(path.c_str(), nullptr, 2);
    EXPECT_EQ(s.file(), nullptr);
    EXPECT_EQ(s.writing_, 1);
    EXPECT_EQ(s.buffersize(), 16u);
    ASSERT_NE(s.map(0, 16), nullptr);
    s.flush();
    EXPECT_EQ(s.windowlength_, 0u);
    EXPECT_TRUE(s.errors.empty());

    s.length_ = INT32_MAX - 2;
    s.windowpos_ = INT32_MAX - 2;
    EXPECT_EQ(s.map(INT32_MAX - 2, 4), nullptr);
    EXPECT_EQ(s.midilength(), INT32_MAX - 2);  // not wrapped negative
    EXPECT_NE(s.map(INT32_MAX - 2, 2), nullptr);
    EXPECT_EQ(s.midilength(), INT32_MAX);
}

TEST(Stream, FailedWriteBackKeepsTheBytesPending)
{
    probe s("/dev/full", nullptr, 2);
    if (s.file() == nullptr)
        GTEST_SKIP() << "/dev/full is not available";
    // Unbuffered, so the failure shows in the write itself.
    ASSERT_EQ(std::setvbuf(s.file(), nullptr, _IONBF, 0), 0);
    uint8_t* p = s.map(0, 8);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0, 8);
    EXPECT_EQ(s.writefailed(), 0);
    s.flush();
    EXPECT_EQ(s.errors, std::vector<std::string>{"write error (maybe disk full)"});
    EXPECT_EQ(s.windowlength_, 8u);
    EXPECT_EQ(s.writefailed(), 1);
    s.flush();
    EXPECT_EQ(s.windowlength_, 8u);  // tried again, still pending
    // A request that does not fit behind the window's start needs a new
    // window; the failed write-back drops the pending bytes.
    ASSERT_NE(s.map(8, 1020), nullptr);
    EXPECT_EQ(s.windowpos_, 8);
    EXPECT_EQ(s.windowlength_, 1020u);
    // One message for the stream, however often its writes fail.
    EXPECT_EQ(s.errors.size(), 1u);
    s.windowlength_ = 0;  // nothing left for the destructor to report
}

}  // namespace
