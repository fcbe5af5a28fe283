// What a song's load takes in: times up to the last tick an event can
// hold, refused past it with the track and the byte; and a stream that
// cannot seek (a pipe), read as it comes.
#include "support/files.h"
#include "support/pty.h"
#include "support/writing.h"
#include "tonkit/vocabulary.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

class quietsong : public midisong {
public:
    void error(const char*) override {}
    void warning(const char*) override {}
};

// ---- ticks ----

// 256 notes, 0x00FFFFFF ticks apart but for 5000 less once, end at tick
// 2^32 - 5256, 5255 before the last an event can have; the tail's delta
// times follow, each before a note (deltas below 1000 are the reader's tight
// loop's, larger ones its general step's). Division 32767 and a tempo of 1
// microsecond a quarter keep the whole under three minutes, far from the
// reader's hour rule. at: where each of the tail's events begins.
bytes farfile(const std::vector<uint32_t>& tail, std::vector<size_t>& at)
{
    bytes events = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0x00, 0x90, 60, 64};
    for (int i = 0; i < 256; ++i)
        events = events + varlen(i == 0 ? 0x00FFFFFF - 5000 : 0x00FFFFFF) +
                 bytes{60, static_cast<uint8_t>(i % 2 ? 64 : 0)};
    for (uint32_t delta : tail) {
        events = events + varlen(delta);
        at.push_back(14 + 8 + events.size());
        events = events + bytes{62, 64};
    }
    return smf(events + eot, 0, 0x7FFF);
}

TEST(SongTime, TicksUpToTheLastOneLoadAndSaveAndNoFurther)
{
    struct {
        const char* name;
        std::vector<uint32_t> tail;
        int past;  // the tail's first event past the last tick, -1 for none
    } cases[] = {
        {"the last tick by a long delta time", {5255}, -1},
        {"one past it by a long delta time", {5256}, 0},
        {"the last tick by short ones", {5000, 200, 55}, -1},
        {"one past it by a short one", {5000, 256}, 1},
        {"far past it by short ones", {5000, 200, 200, 200}, 2},
    };
    for (const auto& c : cases) {
        std::vector<size_t> at;
        const bytes file = farfile(c.tail, at);
        tempfile f(file);
        quietsong tight, general;
        const int loads = c.past < 0 ? 1 : 0;
        EXPECT_EQ(tight.load(file.data(), file.size()), loads) << c.name;
        EXPECT_EQ(detail::loadbyhandlers(general, f.path()), loads) << c.name;
        for (quietsong* song : {&tight, &general}) {
            if (loads) {
                EXPECT_EQ(song->lengthticks(), 4294967295u) << c.name;
                EXPECT_EQ(saved(*song), file) << c.name;
            } else {
                EXPECT_EQ(song->lasterror(),
                          "track 1, byte " + std::to_string(at[static_cast<size_t>(c.past)]) +
                              ": the track's time passes tick 4294967295, the last a song can "
                              "hold")
                    << c.name;
                EXPECT_EQ(song->trackcount(), 0u) << c.name;
            }
        }
    }
}

// ---- streams that cannot seek ----

// A pipe that a thread fills with data and closes; the reading end as a
// FILE.
class pipefile {
public:
    explicit pipefile(const bytes& data)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        writer_ = std::thread([fd = fds[1], data] {
            size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = write(fd, data.data() + done, data.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            close(fd);
        });
        file_ = fdopen(fds[0], "rb");
    }
    ~pipefile()
    {
        // Drained first: the thread may still be writing what the test did
        // not want, and a pipe without a reader would end the process.
        if (file_ != nullptr) {
            char rest[4096];
            while (std::fread(rest, 1, sizeof rest, file_) > 0) {}
            std::fclose(file_);
        }
        if (writer_.joinable())
            writer_.join();
    }
    pipefile(const pipefile&) = delete;
    pipefile& operator=(const pipefile&) = delete;
    FILE* file() const { return file_; }

private:
    std::thread writer_;
    FILE* file_ = nullptr;
};

// Notes enough for several windows of the reader and several fills of a
// pipe.
bytes longfile()
{
    bytes events = {0x00, 0x90, 60, 64};
    for (int i = 0; i < 100000; ++i)
        events.insert(events.end(),
                      {0x01, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i % 2)});
    return smf(events + eot);
}

TEST(SongStream, APipeLoadsAsTheSameBytesInMemoryDo)
{
    const bytes whole = longfile();
    struct {
        const char* name;
        bytes file;
        int loads;
    } cases[] = {
        {"a file of 300 KB", whole, 1},
        {"a small file", smf(bytes{0x00, 0x90, 60, 64, 0x60, 60, 0} + eot), 1},
        {"bytes before the header", bytes{'R', 'I', 'F', 'F'} + smf(eot), 1},
        {"nothing", bytes{}, 0},
        {"cut off in its track", bytes(whole.begin(), whole.begin() + 150000), 0},
        {"no header", bytes{'t', 'e', 'x', 't'}, 0},
    };
    for (const auto& c : cases) {
        quietsong piped, inmemory;
        pipefile p(c.file);
        ASSERT_NE(p.file(), nullptr) << c.name;
        EXPECT_EQ(piped.load(p.file()), c.loads) << c.name << ": " << piped.lasterror();
        EXPECT_EQ(inmemory.load(c.file.data(), c.file.size()), c.loads) << c.name;
        EXPECT_EQ(piped.lasterror(), inmemory.lasterror()) << c.name;
        EXPECT_EQ(piped.eventcount(), inmemory.eventcount()) << c.name;
        if (c.loads) {
            EXPECT_EQ(saved(piped), saved(inmemory)) << c.name;
        }
    }
}

// A stream that fails while it is read (a terminal whose other side is
// gone) is no file that ended: the load fails and says so.
TEST(SongStream, AReadThatFailsIsNoEnd)
{
    terminal t(terminal::asitis);
    ASSERT_GE(t.slave, 0);
    const bytes part = smf(eot);
    ASSERT_EQ(write(t.slave, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    close(t.slave);
    t.slave = -1;
    FILE* f = fdopen(dup(t.master), "rb");
    ASSERT_NE(f, nullptr);
    quietsong song;
    EXPECT_EQ(song.load(f), 0);
    EXPECT_EQ(song.lasterror(), "read error");
    std::fclose(f);
}

// What is read from a stream is bounded: one byte past the limit is the
// last taken, and says the stream is too long.
TEST(SongStream, AStreamIsReadUpToTheLimit)
{
    struct {
        const char* name;
        size_t length, limit;
        detail::readresult result;
        size_t kept;
    } cases[] = {
        {"empty", 0, 10, detail::readall, 0},
        {"at the limit", 100000, 100000, detail::readall, 100000},
        {"one past it", 100001, 100000, detail::readtoolong, 100001},
        {"far past it", 300000, 100000, detail::readtoolong, 100001},
    };
    for (const auto& c : cases) {
        bytes data(c.length);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7);
        pipefile p(data);
        ASSERT_NE(p.file(), nullptr) << c.name;
        std::vector<uint8_t> got;
        EXPECT_EQ(detail::readwhole(p.file(), c.limit, got), c.result) << c.name;
        ASSERT_EQ(got.size(), c.kept) << c.name;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin())) << c.name;
    }
}

}  // namespace
