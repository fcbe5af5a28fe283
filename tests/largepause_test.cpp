// Large pauses: which tempo judges the hour rule in each track, and how a
// program learns that a pause ended a track while it still had events.
#include "support/files.h"
#include "support/quiet.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

bytes tempo(uint32_t delta, uint32_t msperbeat)
{
    return varlen(delta) + bytes{0xFF,
                                 0x51,
                                 0x03,
                                 static_cast<uint8_t>(msperbeat >> 16),
                                 static_cast<uint8_t>(msperbeat >> 8),
                                 static_cast<uint8_t>(msperbeat)};
}

bytes note(uint32_t delta, uint8_t key)
{
    return varlen(delta) + bytes{0x90, key, 100, 0x60, 0x80, key, 0x00};
}

// The shape of a whole album in one format-1 file: 96 ticks per quarter, a
// tempo map whose last tempo is slow, and later tracks that begin with long
// rests. Every rest lasts 39 minutes at the tempo really in force (500000),
// but over an hour at the map's last tempo.
bytes albummap()
{
    bytes map = tempo(0, 500000);
    for (int i = 0; i < 20; ++i)
        map = map + tempo(100000, 500000);
    return map + tempo(100000, 1333333) + eot;
}

bytes albumtrack(const bytes& ending = eot)
{
    bytes t;
    for (uint8_t k = 0; k < 4; ++k)
        t = t + note(450000, static_cast<uint8_t>(60 + k));
    return t + ending;
}

size_t count(const lines& calls, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

struct pausecase {
    const char* name;
    bytes in;
    size_t notes;      // noteon calls delivered
    size_t pauses;     // largepause calls
    int16_t cuttrack;  // 0: nothing lost
    uint32_t cuttick;
};

void PrintTo(const pausecase& c, std::ostream* os) { *os << c.name; }

class HourRule : public ::testing::TestWithParam<pausecase> {};

TEST_P(HourRule, ReaderDeliversWhatTheTempoAllows)
{
    const pausecase& c = GetParam();
    bytes in = c.in;
    recording<midireader> r(in.data(), static_cast<int32_t>(in.size()), 0);
    r.logdeltas = false;
    EXPECT_EQ(r.readmidi(), 1);
    EXPECT_EQ(count(r.calls, "noteon "), c.notes);
    EXPECT_EQ(count(r.calls, "largepause "), c.pauses);
    EXPECT_EQ(r.cuttrack(), c.cuttrack);
    EXPECT_EQ(r.cuttick(), c.cuttick);
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, HourRule,
    ::testing::Values(
        // Before: each later track was judged at 1333333 and ended after its
        // first note (2 of 8 notes; tracks 2 and 3 cut at tick 450000).
        pausecase{"album: a slow tempo at the end of the map governs no earlier rest",
                  tracksfile({albummap(), albumtrack(), albumtrack()}), 8, 0, 0, 0},
        // The tempo set at tick 0 is the only one: it is in force everywhere
        // and judges as before.
        pausecase{"one tempo at tick 0 still judges the next track",
                  tracksfile({tempo(0, 1333333) + eot, albumtrack()}), 1, 1, 2, 450000},
        // Until tick 100 the default was in force, and it is faster.
        pausecase{"a first tempo after tick 0 leaves the default among those set",
                  tracksfile({tempo(100, 1333333) + eot, albumtrack()}), 4, 0, 0, 0},
        // 720000 ticks at 500000 are exactly an hour by the estimate.
        pausecase{"no tempo at all: the default judges",
                  tracksfile({eot, note(720000, 60) + note(0, 61) + eot}), 1, 1, 2, 720000},
        pausecase{"in the first track the tempo in force judges",
                  tracksfile({tempo(0, 1333333) + note(450000, 60) + note(0, 61) + eot, eot}), 1, 1,
                  1, 450000},
        // Each sequence of a format-2 file starts at the default tempo.
        pausecase{"format 2: the default counts in every later sequence",
                  tracksfile({tempo(0, 1333333) + eot, albumtrack()}, 2), 4, 0, 0, 0},
        // A 2^24-tick delta needs no tempo: the event after it is not read.
        pausecase{"a delta of 2^24 ticks ends the track before its event",
                  tracksfile({eot, note(10, 60) + note(0x01000000, 61) + eot}), 1, 1, 2, 106},
        // The pause lies before the last event, which is still read: nothing
        // is lost.
        pausecase{"an hour before the end of track is no loss",
                  tracksfile({eot, note(0, 60) + varlen(720000) + bytes{0xFF, 0x2F, 0x00}}), 1, 1,
                  0, 0}));

TEST(HourRule, LaterTempoEventsCountAsTheyCome)
{
    // A fast tempo set in track 2 counts among those set: the slow one in
    // force alone would have cut the rest that follows.
    bytes in = tracksfile(
        {tempo(0, 1333333) + eot, tempo(0, 400000) + tempo(10, 1333333) + note(500000, 60) + eot});
    recording<midireader> r(in.data(), static_cast<int32_t>(in.size()), 0);
    EXPECT_EQ(r.readmidi(), 1);
    EXPECT_EQ(count(r.calls, "noteon "), 1u);
    EXPECT_EQ(r.cuttrack(), 0);
}

TEST(HourRule, RealTimeOfLaterTracksIsStillCountedAtTheCarriedTempo)
{
    // msec() after the first track is the plain reader's own count (the
    // tempo the previous track left), not the real time: unchanged.
    bytes in = tracksfile({albummap(), note(96, 60) + eot});
    struct clock : recording<midireader> {
        using recording<midireader>::recording;
        uint32_t at = 0;
        void noteon(int16_t, int16_t, int16_t) override { at = msec(); }
    } r(in.data(), static_cast<int32_t>(in.size()), 0);
    ASSERT_EQ(r.readmidi(), 1);
    EXPECT_EQ(r.at, 1333u);
}

TEST(HourRule, ScannerReadsTheLateBadByte)
{
    // A bad status byte planted near the end of a later track: the checker
    // (a plain reader) must reach it. Before, the track ended at its first
    // note and the damaged file passed.
    bytes in = tracksfile({albummap(), albumtrack(), albumtrack(bytes{0x00, 0xF4})});
    recording<midireader> r(in.data(), static_cast<int32_t>(in.size()), 0);
    EXPECT_EQ(r.readmidi(), 0);
    EXPECT_EQ(count(r.calls, "error unexpected command byte F4"), 1u);
}

TEST(HourRule, CopierCopiesTheAlbumWhole)
{
    bytes in = tracksfile({albummap(), albumtrack(), albumtrack()});
    tempfile source(in), target;
    int result;
    int16_t cut;
    {
        midiwriter w(target.path());
        midicopier c(source.path(), nullptr);
        c.setwriter(&w);
        result = c.readmidi();
        cut = c.cuttrack();
        ASSERT_EQ(w.finish(), 1);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(cut, 0);
    bytes out = target.read();
    recording<midireader> r(out.data(), static_cast<int32_t>(out.size()), 0);
    ASSERT_EQ(r.readmidi(), 1);
    EXPECT_EQ(count(r.calls, "noteon "), 8u);
    EXPECT_EQ(count(r.calls, "noteoff "), 8u);
    EXPECT_EQ(count(r.calls, "tempo "), 22u);
}

TEST(HourRule, CopierReportsTheTrackItCut)
{
    bytes in = tracksfile({tempo(0, 1333333) + eot, albumtrack()});
    tempfile source(in), target;
    midiwriter w(target.path());
    quiet<midicopier> c(source.path(), nullptr);
    c.setwriter(&w);
    EXPECT_EQ(c.readmidi(), 1);
    EXPECT_EQ(c.cuttrack(), 2);
    EXPECT_EQ(c.cuttick(), 450000u);
}

TEST(HourRule, MergerFollowsTheTempoMapAsBefore)
{
    tempfile f(tracksfile({albummap(), albumtrack(), albumtrack()}));
    recording<midimerger> merger(f.path(), nullptr, 0);
    EXPECT_EQ(merger.readmidi(), 1);
    EXPECT_EQ(count(merger.calls, "noteon "), 8u);
    EXPECT_EQ(count(merger.calls, "largepause "), 0u);
    EXPECT_EQ(merger.cuttrack(), 0);
}

TEST(MergerCut, StopWithTracksStillDue)
{
    // Over an hour of silence in the merged stream: track 2's note ends the
    // merge, and track 1's later note is lost.
    tempfile f(tracksfile({note(0, 60) + note(800000, 61) + eot, note(800000, 62) + eot}));
    recording<midimerger> m(f.path(), nullptr, 0);
    EXPECT_EQ(m.readmidi(), 1);
    EXPECT_EQ(count(m.calls, "noteon "), 2u);
    EXPECT_EQ(m.cuttrack(), 1);
    EXPECT_EQ(m.cuttick(), 800000u);
}

TEST(MergerCut, StopAtTheLastEventsLosesNothing)
{
    tempfile f(tracksfile({note(0, 60) + varlen(720000) + bytes{0xFF, 0x2F, 0x00},
                           note(0, 62) + varlen(720000) + bytes{0xFF, 0x2F, 0x00}}));
    recording<midimerger> m(f.path(), nullptr, 0);
    EXPECT_EQ(m.readmidi(), 1);
    EXPECT_EQ(count(m.calls, "largepause "), 1u);
    EXPECT_EQ(m.cuttrack(), 0);
}

TEST(MergerCut, TrackTimeBeyond32BitsEndsTheTrackVisibly)
{
    // Division 960 at the default tempo: a tick lasts under a millisecond,
    // so no pause is an hour by the estimate, and 257 deltas of 2^24 - 1
    // carry track 2's time past 2^32 - 1.
    bytes far;
    for (int i = 0; i < 257; ++i)
        far = far + varlen(0xFFFFFF) + bytes{0x90, 60, 100};
    bytes in = mthd(1, 2, 960) + mtrk(note(0, 50) + eot) + mtrk(far + eot);
    tempfile f(in);
    recording<midimerger> m(f.path(), nullptr, 0);
    m.logdeltas = false;
    EXPECT_EQ(m.readmidi(), 1);
    EXPECT_EQ(count(m.calls, "noteon "), 1u + 256u);
    EXPECT_EQ(m.cuttrack(), 2);
    EXPECT_EQ(m.cuttick(), 256u * 0xFFFFFFu);
}

TEST(MergerHeader, OpenedAfterConstructionWarnsOnce)
{
    // Format 0 with two tracks: "wrong midi type". Built without a file, the
    // merger's override is in place when open reads the header.
    tempfile f(mthd(0, 2, 96) + mtrk(eot) + mtrk(eot));
    recording<midimerger> m(nullptr, nullptr, 0);
    m.open(f.path(), nullptr, 0);
    EXPECT_EQ(m.readmidi(), 1);
    EXPECT_EQ(m.readmidi(), 1);
    EXPECT_EQ(count(m.calls, "warning wrong midi type"), 1u);
    EXPECT_EQ(count(m.calls, "header "), 3u);  // open, and each readmidi
}

TEST(MergerHeader, EachOpenWarnsAgain)
{
    tempfile f(mthd(0, 2, 96) + mtrk(eot) + mtrk(eot));
    recording<midimerger> m(nullptr, nullptr, 0);
    m.open(f.path(), nullptr, 0);
    m.open(f.path(), nullptr, 0);
    EXPECT_EQ(count(m.calls, "warning wrong midi type"), 2u);
    EXPECT_EQ(m.readmidi(), 1);
    EXPECT_EQ(count(m.calls, "warning wrong midi type"), 2u);
}

}  // namespace
