// The window's fast paths: a request inside the window is answered inline,
// and a reload that reads on from the window keeps the bytes it already has
// instead of seeking. Both must give exactly what a fresh read gives.
#include "support/files.h"

#include <tonkit/tonkit.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tonkit;

namespace {

class watched : public midistream {
public:
    using midistream::midistream;
    using midistream::windowlength_;
    using midistream::windowpos_;

    std::vector<std::string> errors;
    void error(const char* m) override { errors.emplace_back(m); }
};

bytes noise(size_t n)
{
    bytes b(n);
    uint32_t s = 12345;
    for (auto& c : b) {
        s = s * 1103515245u + 12345u;
        c = static_cast<uint8_t>(s >> 16);
    }
    return b;
}

TEST(Window, ReadingOnGivesTheFileBytesEverywhere)
{
    const bytes content = noise(5000);
    tempfile f(content);
    // Request sizes that end the window at every offset in turn, and a few
    // that reach back into it, as the pre-scan and the event loop do.
    for (uint16_t step : {1, 2, 3, 7, 100, 1023, 1024}) {
        watched s(f.path(), nullptr, 0);
        ASSERT_NE(s.file(), nullptr);
        for (int32_t pos = 0; pos + step <= 5000; pos += step) {
            const uint8_t* p = s.map(pos, step);
            ASSERT_NE(p, nullptr) << "step " << step << " at " << pos;
            ASSERT_EQ(std::memcmp(p, content.data() + pos, step), 0)
                << "step " << step << " at " << pos;
            if (pos >= 3 && pos % 5 == 0) {
                const uint8_t* q = s.map(pos - 3, 4);
                ASSERT_NE(q, nullptr);
                ASSERT_EQ(std::memcmp(q, content.data() + pos - 3, 4), 0) << "back at " << pos;
            }
        }
        EXPECT_EQ(s.map(5000 - step + 1, step), nullptr);
        EXPECT_TRUE(s.errors.empty());
    }
}

TEST(Window, FileMovedBetweenReloadsIsSoughtAgain)
{
    const bytes content = noise(3000);
    tempfile f(content);
    watched s(f.path(), nullptr, 0);
    ASSERT_NE(s.map(0, 1024), nullptr);
    // A handler may read the file it is given; the stream must not trust
    // where it left the file.
    std::fseek(s.file(), 2500, SEEK_SET);
    std::fgetc(s.file());
    const uint8_t* p = s.map(1020, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, content.data() + 1020, 8), 0);
    EXPECT_EQ(s.windowpos_, 1020);
    EXPECT_EQ(s.windowlength_, 1024u);
    // Read to the end of the file, then once more from inside the window.
    std::fseek(s.file(), 0, SEEK_END);
    std::fgetc(s.file());  // sets the end-of-file flag
    p = s.map(2040, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, content.data() + 2040, 8), 0);
}

TEST(Window, CallersFileMovedByItsOwnerIsSoughtAgain)
{
    const bytes content = noise(3000);
    tempfile f(content);
    FILE* file = std::fopen(f.path(), "rb");
    ASSERT_NE(file, nullptr);
    {
        watched s(nullptr, file, 0);
        ASSERT_NE(s.map(0, 1024), nullptr);
        // Pushed-back bytes would be read instead of the file's if the
        // stream took the file's position on trust.
        std::ungetc(0xAA, file);
        const uint8_t* p = s.map(1000, 100);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::memcmp(p, content.data() + 1000, 100), 0);
        // So would the bytes behind a read of the owner's own.
        ASSERT_NE(s.map(1500, 100), nullptr);
        std::fgetc(file);
        p = s.map(2000, 100);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::memcmp(p, content.data() + 2000, 100), 0);
    }
    std::fclose(file);
}

TEST(Window, NoRequestOutsideTheStreamIsAnswered)
{
    const bytes content = noise(2000);
    tempfile f(content);
    watched s(f.path(), nullptr, 0);
    ASSERT_NE(s.map(0, 16), nullptr);
    for (int32_t pos : {-1, -2, -1024, INT32_MIN, INT32_MIN + 1})
        EXPECT_EQ(s.map(pos, 1), nullptr) << pos;
    EXPECT_EQ(s.map(1999, 2), nullptr);
    s.close();
    EXPECT_EQ(s.map(0, 1), nullptr);  // the window went with the buffer

    bytes block = noise(100);
    watched m(block.data(), 100, 0);
    EXPECT_EQ(m.map(0, 100), block.data());
    EXPECT_EQ(m.map(-1, 1), nullptr);
    EXPECT_EQ(m.map(INT32_MIN, 1), nullptr);
    EXPECT_EQ(m.map(99, 2), nullptr);
}

TEST(Window, WriterPatchesInsideItsPendingBytes)
{
    tempfile f;
    {
        watched s(f.path(), nullptr, 2);
        uint8_t* a = s.map(0, 10);
        ASSERT_NE(a, nullptr);
        std::memset(a, 1, 10);
        uint8_t* b = s.map(4, 2);  // inside the pending bytes
        EXPECT_EQ(b, a + 4);
        b[0] = b[1] = 9;
        EXPECT_EQ(s.windowlength_, 10u);
        EXPECT_EQ(s.midilength(), 10);
    }
    EXPECT_EQ(f.read(), (bytes{1, 1, 1, 1, 9, 9, 1, 1, 1, 1}));
}

// Holds a file it did not open, so that a write-back can be made to fail.
class swapped : public watched {
public:
    using watched::watched;
    using watched::file_;
    using watched::ownsfile_;
};

TEST(Window, FlushAfterCloseWritesNothing)
{
    // A failed write-back leaves bytes pending; once close has freed the
    // buffer they are gone, and a flush must not write from the freed buffer.
    tempfile f;
    swapped w(f.path(), nullptr, 2);
    ASSERT_NE(w.file(), nullptr);
    std::fclose(w.file_);
    FILE* readonly = std::fopen(f.path(), "rb");
    ASSERT_NE(readonly, nullptr);
    std::setvbuf(readonly, nullptr, _IONBF, 0);
    w.file_ = readonly;
    w.ownsfile_ = 0;

    uint8_t* p = w.map(0, 8);
    ASSERT_NE(p, nullptr);
    std::memset(p, 7, 8);
    w.flush();
    ASSERT_EQ(w.errors.size(), 1u);
    w.close();  // fails again; the caller's file stays attached
    const size_t closed = w.errors.size();
    w.flush();
    EXPECT_EQ(w.errors.size(), closed);
    EXPECT_EQ(w.windowlength_, 0u);
    EXPECT_EQ(w.map(0, 1), nullptr);
    std::fclose(readonly);
    w.file_ = nullptr;
}

}  // namespace

// The writer's appends are answered by its own inline test, everything else
// by the stream's: writes at random places within what was written and at
// its end, in pieces large and small, leave exactly the bytes written.
TEST(Window, WriterAppendsAndPatchesLeaveTheBytesWritten)
{
    tempfile f;
    bytes model;
    uint32_t s = 99;
    auto next = [&s](uint32_t n) {
        s = s * 1103515245u + 12345u;
        return (s >> 8) % n;
    };
    class seen : public midiwriter {
    public:
        using midiwriter::midiwriter;
        using midiwriter::windowlength_;
    };
    {
        seen w(f.path());
        w.seek(0);
        model.clear();
        for (int step = 0; step < 3000; ++step) {
            // First the edges of a full window, then pieces at random.
            static const uint32_t edges[] = {1000, 24, 1, 1000, 25, 1023, 1, 1};
            if (step < 8) {
            } else if (next(4) == 0)  // now and then back into what was written
                w.seek(static_cast<int32_t>(next(static_cast<uint32_t>(model.size()) + 1)));
            const bytes piece = noise(step < 8 ? edges[step] : 1 + next(next(10) == 0 ? 3000 : 40));
            const size_t at = static_cast<size_t>(w.tell());
            w.writebytes(static_cast<uint16_t>(piece.size()), piece.data());
            if (model.size() < at + piece.size())
                model.resize(at + piece.size());
            std::memcpy(model.data() + at, piece.data(), piece.size());
            ASSERT_EQ(w.midilength(), static_cast<int32_t>(model.size())) << "step " << step;
            ASSERT_LE(w.windowlength_, w.buffersize()) << "step " << step;
        }
        ASSERT_EQ(w.finish(), 1);
    }
    EXPECT_EQ(f.read(), model);
}
