// What the header may announce and what a file may hold: a track count up
// to 65535 is read, copied and written as the unsigned number it is, and a
// file beyond what 32-bit positions reach is refused, never read in part.
#include "support/files.h"
#include "support/quiet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A file of count empty tracks, each announced by the header.
bytes emptytracks(uint16_t count)
{
    bytes file = mthd(1, count, 96);
    const bytes track = mtrk(eot);
    file.reserve(file.size() + count * track.size());
    for (unsigned i = 0; i < count; ++i)
        file.insert(file.end(), track.begin(), track.end());
    return file;
}

class trackcounter : public quiet<midireader> {
public:
    using quiet<midireader>::quiet;
    unsigned started = 0;
    uint16_t announced = 0, last = 0;
    void header(int16_t, uint16_t ntracks, int16_t) override { announced = ntracks; }
    void trackstart(uint16_t track, uint32_t, int16_t) override
    {
        ++started;
        last = track;
    }
};

// Above 32767 a signed count turned negative: the reader read no track and
// called the file whole, the copier wrote a file of none.
TEST(Limits, TrackCountsAbove32767AreReadAndCopiedInFull)
{
    for (uint16_t count : {32768, 40000, 65535}) {
        SCOPED_TRACE(count);
        tempfile in(emptytracks(count));
        trackcounter r(in.path(), nullptr, 0);
        EXPECT_EQ(r.readmidi(), 1);
        EXPECT_EQ(r.ntracks(), count);
        EXPECT_EQ(r.announced, count);
        EXPECT_EQ(r.started, count);
        EXPECT_EQ(r.last, count);
        EXPECT_EQ(r.locatetrack(count), static_cast<int32_t>(14 + (count - 1) * 12));

        tempfile out;
        {
            quiet<midiwriter> w(out.path());
            quiet<midicopier> c(in.path(), nullptr);
            c.setwriter(&w);
            EXPECT_EQ(c.readmidi(), 1);
            EXPECT_EQ(w.finish(), 1);
            EXPECT_EQ(w.trackcount(), count);
        }
        const bytes copy = out.read();
        ASSERT_GE(copy.size(), 14u);
        EXPECT_EQ(copy[10] << 8 | copy[11], count);
        trackcounter again(out.path(), nullptr, 0);
        EXPECT_EQ(again.readmidi(), 1);
        EXPECT_EQ(again.started, count);
    }
}

// A count the file does not hold fails the parse instead of passing it.
TEST(Limits, AMissingTrackOfALargeCountFails)
{
    tempfile in(mthd(1, 40000, 96) + mtrk(eot));
    trackcounter r(in.path(), nullptr, 0);
    EXPECT_EQ(r.readmidi(), 0);
    EXPECT_EQ(r.started, 1u);
}

class errorlog : public midireader {
public:
    using midireader::midireader;
    std::vector<std::string> errors;
    void error(const char* message) override { errors.push_back(message); }
    void warning(const char*) override {}
};

// A sparse file of 2 GiB (one byte more than positions reach) that begins
// with a whole MIDI file: read up to 2 GiB it would pass for a clean file.
TEST(Limits, AFileBeyond2GiBIsRefusedUnread)
{
    const bytes song = smf(eot);
    for (const off_t size : {off_t{INT32_MAX}, off_t{INT32_MAX} + 1}) {
        tempfile f(song);
        const int fd = ::open(f.path(), O_WRONLY);
        ASSERT_GE(fd, 0);
        if (ftruncate(fd, size) != 0) {
            ::close(fd);
            GTEST_SKIP() << "no sparse file of 2 GiB in /tmp: " << std::strerror(errno);
        }
        ::close(fd);
        errorlog r(f.path(), nullptr, 0);
        ASSERT_NE(r.file(), nullptr);
        if (size > INT32_MAX) {
            EXPECT_EQ(r.oversize(), 1);
            EXPECT_EQ(r.midilength(), 0);
            EXPECT_EQ(r.readmidi(), 0);
            EXPECT_EQ(r.errors, std::vector<std::string>{
                                    "file too large: more than 2 GiB - 1 bytes, beyond 32-bit "
                                    "positions"});
        } else {
            // The largest file the positions reach is read as usual: the
            // trailing zeros after the track are ignored.
            EXPECT_EQ(r.oversize(), 0);
            EXPECT_EQ(r.midilength(), INT32_MAX);
            EXPECT_EQ(r.readmidi(), 1);
            EXPECT_TRUE(r.errors.empty());
        }
    }
}

}  // namespace
