// The end of writing: finish() says whether every byte reached the file, a
// failure at the very last write is reported, once, and a copy stops at its
// writer's first write error.
#include "support/files.h"
#include "support/writing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using messages = std::vector<std::string>;

// A writer that keeps its error messages.
class keptwriter : public midiwriter {
public:
    using midiwriter::midiwriter;
    using midiwriter::length_;
    using midiwriter::pos_;
    messages errors;
    void error(const char* m) override { errors.push_back(m); }
};

void song(midiwriter& w, int notes = 1)
{
    w.header(0, 1, 96);
    w.trackstart();
    for (int i = 0; i < notes; ++i) {
        w.noteon(0, 60, 100);
        w.deltatime(96);
        w.noteoff(0, 60, 0);
    }
}

bool devicefull()
{
    FILE* f = std::fopen("/dev/full", "wb");
    if (f == nullptr)
        return false;
    std::fclose(f);
    return true;
}

const messages writeerror{"write error (maybe disk full)"};

TEST(Finish, WholeFileReturnsOneAndTheDestructorAddsNothing)
{
    tempfile out;
    const bytes expected = written([](midiwriter& w) { song(w); });
    {
        keptwriter w(out.path());
        song(w);
        EXPECT_EQ(w.finish(), 1);
        EXPECT_EQ(out.read(), expected);
        // Later calls are dropped, and the destructor leaves the file alone.
        out.write({});
        w.trackstart();
        w.noteon(0, 61, 100);
        EXPECT_EQ(w.finish(), 1);
        EXPECT_TRUE(w.errors.empty());
    }
    EXPECT_TRUE(out.read().empty());
}

TEST(Finish, FullDeviceReachesTheOverride)
{
    if (!devicefull())
        GTEST_SKIP() << "/dev/full is not available";
    // A small file: its one window goes into stdio's buffer without
    // complaint, and only the close finds the device full.
    for (int notes : {1, 2000}) {
        keptwriter w("/dev/full");
        ASSERT_NE(w.file(), nullptr);
        song(w, notes);
        EXPECT_EQ(w.finish(), 0) << notes;
        EXPECT_EQ(w.errors, writeerror) << notes;  // once, however many windows failed
        EXPECT_EQ(w.writefailed(), 1);
    }
}

// The constructor cannot reach an override of error(), so the reason comes
// at the first operation that can, once, whichever it is.
TEST(Finish, FileThatCouldNotBeCreatedIsReportedOnceWithTheReason)
{
    const std::string reason =
        "cannot create /nonexistent-tonkit-folder/out.mid: " + std::string(std::strerror(ENOENT));
    const struct {
        const char* name;
        void (*use)(midiwriter&);
    } uses[] = {
        {"song", [](midiwriter& w) { song(w); }},
        {"trackstartfirst",
         [](midiwriter& w) {
             w.trackstart();
             w.header(1, 0, 96);
         }},
        {"finishonly", [](midiwriter&) {}},
    };
    for (const auto& u : uses) {
        keptwriter w("/nonexistent-tonkit-folder/out.mid");
        EXPECT_EQ(w.file(), nullptr);
        u.use(w);
        EXPECT_EQ(w.finish(), 0) << u.name;
        EXPECT_EQ(w.finish(), 0) << u.name;
        EXPECT_EQ(w.errors, messages{reason}) << u.name;
    }
}

TEST(Finish, FileThatCouldNotBeCreatedNamedWithoutControlCharacters)
{
    keptwriter w("/nonexistent-tonkit-folder/\x1b[2Jx.mid");
    EXPECT_EQ(w.finish(), 0);
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].rfind("cannot create /nonexistent-tonkit-folder/?[2Jx.mid: ", 0), 0u)
        << w.errors[0];
}

// Without finish() the destructor still says it, through the stream's own
// error(): the subclass is gone by then.
TEST(Finish, FileThatCouldNotBeCreatedReportedByTheDestructor)
{
    ::testing::internal::CaptureStderr();
    {
        midiwriter w("/nonexistent-tonkit-folder/out.mid");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error: cannot create /nonexistent-tonkit-folder/out.mid: " +
                  std::string(std::strerror(ENOENT)) + "\n");
}

// A writer without a name is a sink that was never meant to create a file.
TEST(Finish, WriterWithoutNameReportsNothing)
{
    keptwriter w(nullptr);
    song(w);
    EXPECT_EQ(w.finish(), 0);
    EXPECT_TRUE(w.errors.empty());
}

TEST(Finish, CallersFileIsWrittenAndLeftOpen)
{
    const bytes expected = written([](midiwriter& w) { song(w, 300); });
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        keptwriter w("scratch", f);
        EXPECT_EQ(w.file(), f);
        song(w, 300);
        EXPECT_EQ(w.finish(), 1);
        EXPECT_STREQ(w.filename(), "scratch");
    }
    // Still open, and holding exactly what a writer on a path writes.
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    ASSERT_EQ(std::ftell(f), static_cast<long>(expected.size()));
    std::rewind(f);
    bytes got(expected.size());
    ASSERT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
    EXPECT_EQ(got, expected);
    std::fclose(f);
}

TEST(Finish, CallersFullDeviceIsReportedToo)
{
    if (!devicefull())
        GTEST_SKIP() << "/dev/full is not available";
    FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    {
        keptwriter w(nullptr, f);
        song(w);
        EXPECT_EQ(w.finish(), 0);
        EXPECT_EQ(w.errors, writeerror);
    }
    std::fclose(f);
}

TEST(Finish, OutputBeyondTwoGigabytesIsNotWhole)
{
    tempfile out;
    keptwriter w(out.path());
    w.header(0, 1, 96);
    // Pretend the output already reaches the end of 32-bit positions.
    w.length_ = INT32_MAX - 2;
    w.pos_ = INT32_MAX - 2;
    w.write32(0);
    EXPECT_EQ(w.tell(), INT32_MAX - 2);
    w.length_ = 14;
    w.pos_ = 14;
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.errors, messages{"output beyond 2 GiB left out"});
}

TEST(StreamClose, LastBytesLostAtCloseAreReported)
{
    if (!devicefull())
        GTEST_SKIP() << "/dev/full is not available";
    struct kept : midistream {
        using midistream::midistream;
        messages errors;
        void error(const char* m) override { errors.push_back(m); }
    } s("/dev/full", nullptr, 2);
    ASSERT_NE(s.file(), nullptr);
    uint8_t* p = s.map(0, 8);
    ASSERT_NE(p, nullptr);
    std::fill(p, p + 8, 0);
    s.flush();  // into stdio's buffer: no failure yet
    EXPECT_TRUE(s.errors.empty());
    s.close();
    EXPECT_EQ(s.errors, writeerror);
    EXPECT_EQ(s.writefailed(), 1);
    s.close();
    EXPECT_EQ(s.errors.size(), 1u);
}

TEST(CopierWriteError, StopsAtTheFirst)
{
    if (!devicefull())
        GTEST_SKIP() << "/dev/full is not available";
    // 40 KB of notes: forty windows of output, each of which would fail.
    bytes events;
    for (int i = 0; i < 10000; ++i)
        events = events + bytes{0x00, 0x90, 60, 100};
    tempfile source(smf(events + bytes{0x00, 0xFF, 0x2F, 0x00}));
    keptwriter w("/dev/full");
    ASSERT_NE(w.file(), nullptr);
    // Unbuffered, so that each window's write fails where it happens.
    ASSERT_EQ(std::setvbuf(w.file(), nullptr, _IONBF, 0), 0);
    midicopier c(source.path(), nullptr);
    c.setwriter(&w);
    EXPECT_EQ(c.readmidi(), 0);
    EXPECT_EQ(w.errors, writeerror);
    EXPECT_LT(c.tell(), 2000);  // it stopped near the first window
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.errors.size(), 1u);
}

}  // namespace
