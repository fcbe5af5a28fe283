// The time-ordered multi-track reader: delivery order, per-track state,
// progress, the scan and its failures, and agreement with the plain reader
// on real files.
#include "support/files.h"
#include "support/corpus.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// A merger that logs every call; noteon and noteoff also log the track
// number, tick time and real time the merger holds during the call.
class mergerecorder : public recording<midimerger> {
public:
    using recording<midimerger>::recording;
    bool logtimes = false;
    using midimerger::longestlength_;
    using midimerger::longesttrack_;
    void noteon(int16_t c, int16_t n, int16_t v) override
    {
        if (logtimes)
            log("noteon %d %d %d track %d tick %u msec %u", c, n, v, track(), ticks(), msec());
        else
            log("noteon %d %d %d", c, n, v);
    }
    void noteoff(int16_t c, int16_t n, int16_t v) override
    {
        if (logtimes)
            log("noteoff %d %d %d track %d tick %u msec %u", c, n, v, track(), ticks(), msec());
        else
            log("noteoff %d %d %d", c, n, v);
    }
};

struct merged {
    int result;
    lines calls;
};

merged merge(const bytes& file, bool logtracks = false, bool logprogress = false)
{
    tempfile f(file);
    mergerecorder m(f.path(), nullptr, 0);
    m.logtracks = logtracks;
    m.logprogress = logprogress;
    const int result = m.readmidi();
    return {result, m.calls};
}

// ---------------------------------------------------------------------------
// Delivery order
// ---------------------------------------------------------------------------

struct ordercase {
    const char* name;
    std::vector<bytes> tracks;
    lines calls;  // after "header", without track and progress calls
};

void PrintTo(const ordercase& c, std::ostream* os) { *os << c.name; }

class MergerOrder : public ::testing::TestWithParam<ordercase> {};

TEST_P(MergerOrder, DeliversInTimeThenTrackOrder)
{
    const ordercase& c = GetParam();
    const merged m = merge(tracksfile(c.tracks));
    EXPECT_EQ(m.result, 1);
    lines want = {"header 1 " + std::to_string(c.tracks.size()) + " 96"};
    want.insert(want.end(), c.calls.begin(), c.calls.end());
    want.push_back("endofmidi");
    EXPECT_EQ(m.calls, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergerOrder,
    ::testing::Values(
        // Every event of track 1 at a tick comes before the first of track 2.
        ordercase{"SameTickTies",
                  {{0x05, 0x90, 60, 100, 0x00, 61, 100, 0x00, 0xC0, 5, 0x00, 0xFF, 0x2F, 0x00},
                   {0x05, 0x91, 70, 100, 0x00, 0xFF, 0x2F, 0x00},
                   {0x05, 0x92, 80, 100, 0x00, 0xFF, 0x2F, 0x00}},
                  {"deltatime 5", "noteon 0 60 100", "noteon 0 61 100", "programchange 0 5",
                   "endoftrack", "noteon 1 70 100", "endoftrack", "noteon 2 80 100", "endoftrack"}},
        ordercase{"LaterTrackFirst",
                  {bytes{0x0A, 0x90, 60, 100} + eot, bytes{0x00, 0x91, 62, 100} + eot},
                  {"deltatime 0", "noteon 1 62 100", "endoftrack", "deltatime 10",
                   "noteon 0 60 100", "endoftrack"}},
        // Running status in both tracks while their events interleave.
        ordercase{"InterleavedRunningStatus",
                  {{0x00, 0x90, 60, 100, 0x0A, 62, 100, 0x0A, 64, 0, 0x00, 0xFF, 0x2F, 0x00},
                   {0x05, 0x91, 48, 100, 0x0A, 50, 100, 0x00, 0xFF, 0x2F, 0x00}},
                  {"deltatime 0", "noteon 0 60 100", "deltatime 5", "noteon 1 48 100",
                   "deltatime 5", "noteon 0 62 100", "deltatime 5", "noteon 1 50 100", "endoftrack",
                   "deltatime 5", "noteoff 0 64 0", "endoftrack"}},
        // Bytes after the end-of-track event are further events of the track.
        ordercase{"BytesAfterEndOfTrack",
                  {{0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 60, 100}},
                  {"deltatime 0", "warning 4 bytes garbage at end of track 1", "endoftrack",
                   "noteon 0 60 100"}},
        // An empty track among others is done from the start.
        ordercase{"EmptyTrackAmongOthers",
                  {{}, bytes{0x03, 0x91, 62, 100} + eot},
                  {"deltatime 3", "noteon 1 62 100", "endoftrack"}}),
    [](const ::testing::TestParamInfo<ordercase>& info) { return std::string(info.param.name); });

TEST(Merger, TempoOfOneTrackGovernsTheRealTimeOfAll)
{
    // Division 480: 500 ms per beat until track 1 sets 1 s per beat at tick 960.
    const bytes t1 = bytes{0x87, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40} + eot;
    const bytes t2 = bytes{0x83, 0x60, 0x90, 60,  100,  // tick 480
                           0x83, 0x60, 62,   100,       // tick 960, after the tempo event
                           0x83, 0x60, 64,   100}       // tick 1440
                     + eot;
    tempfile f(tracksfile({t1, t2}, 1, 480));
    mergerecorder m(f.path(), nullptr, 0);
    m.logtimes = true;
    m.logtracks = false;
    m.logdeltas = false;
    ASSERT_EQ(m.readmidi(), 1);
    const lines want = {"header 1 2 480",
                        "noteon 0 60 100 track 2 tick 480 msec 500",
                        "tempo 1000000",
                        "endoftrack",
                        "noteon 0 62 100 track 2 tick 960 msec 1000",
                        "noteon 0 64 100 track 2 tick 1440 msec 2000",
                        "endoftrack",
                        "endofmidi"};
    EXPECT_EQ(m.calls, want);
}

// During deltatime the real time is still that of the previous point.
TEST(Merger, DeltaTimeComesBeforeTheRealTimeAdvances)
{
    struct probe : mergerecorder {
        using mergerecorder::mergerecorder;
        void deltatime(uint32_t t) override { log("deltatime %u at msec %u", t, msec()); }
    };
    tempfile f(tracksfile({bytes{0x60, 0x90, 60, 100} + eot}));
    probe m(f.path(), nullptr, 0);
    m.logtimes = true;
    m.logtracks = false;
    ASSERT_EQ(m.readmidi(), 1);
    const lines want = {"header 1 1 96", "deltatime 96 at msec 0",
                        "noteon 0 60 100 track 1 tick 96 msec 500", "endoftrack", "endofmidi"};
    EXPECT_EQ(m.calls, want);
}

TEST(Merger, ScanAnnouncesEachTrackOnceAndDeliveryNone)
{
    const merged m = merge(tracksfile({bytes{0x00, 0x90, 60, 100} + eot, eot}), true);
    EXPECT_EQ(m.result, 1);
    const lines want = {
        "header 1 2 96", "trackstart 1 8 -1", "trackend 1", "trackstart 2 4 -1", "trackend 2",
        "deltatime 0",   "noteon 0 60 100",   "endoftrack", "endoftrack",        "endofmidi"};
    EXPECT_EQ(m.calls, want);
}

TEST(Merger, ReadmidiTwiceDeliversTheSameStreamTwice)
{
    const bytes file = tracksfile({bytes{0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0} + eot,
                                   bytes{0x08, 0x91, 62, 100, 0x10, 62, 0} + eot});
    tempfile f(file);
    mergerecorder m(f.path(), nullptr, 0);
    m.logprogress = true;
    ASSERT_EQ(m.readmidi(), 1);
    const lines first = m.calls;
    m.calls.clear();
    ASSERT_EQ(m.readmidi(), 1);
    EXPECT_EQ(m.calls, first);
    EXPECT_GT(first.size(), 8u);
}

TEST(Merger, ReopenReadsTheNewFile)
{
    tempfile first(tracksfile({bytes{0x00, 0x90, 60, 100} + eot}));
    tempfile second(tracksfile({eot, bytes{0x00, 0x91, 62, 100} + eot}));
    mergerecorder m(first.path(), nullptr, 0);
    m.logtracks = false;
    EXPECT_EQ(m.open(second.path(), nullptr, 0), 1);
    EXPECT_EQ(m.ntracks(), 2);
    ASSERT_EQ(m.readmidi(), 1);
    // Outside construction open's header read reaches the subclass too.
    const lines want = {"header 1 2 96",   "header 1 2 96", "deltatime 0", "endoftrack",
                        "noteon 1 62 100", "endoftrack",    "endofmidi"};
    EXPECT_EQ(m.calls, want);
}

// ---------------------------------------------------------------------------
// Empty, missing and broken tracks
// ---------------------------------------------------------------------------

TEST(Merger, AllChunksEmptyFinishAtOnce)
{
    const merged m = merge(tracksfile({{}, {}, {}}), false, true);
    EXPECT_EQ(m.result, 1);
    const lines want = {"header 1 3 96", "progress 100", "endofmidi"};
    EXPECT_EQ(m.calls, want);
}

TEST(Merger, NoTracksMeansNoArraysAndNoCalls)
{
    tempfile f(mthd(1, 0, 96));
    mergerecorder m(f.path(), nullptr, 0);
    EXPECT_TRUE(m.calls.empty());  // open's header call reaches the merger's own handler
    EXPECT_EQ(m.ntracks(), 0);
    EXPECT_EQ(m.readmidi(), 0);
    EXPECT_TRUE(m.calls.empty());
}

// The header's count is unsigned: 65535 and 40000 tracks are looked for
// (and found missing), never taken for a negative count and so for none.
TEST(Merger, ALargeTrackCountIsLookedForInFull)
{
    for (uint16_t count : {0xFFFF, 40000}) {
        tempfile f(mthd(1, count, 96) + mtrk(eot));
        mergerecorder m(f.path(), nullptr, 0);
        EXPECT_EQ(m.ntracks(), count);
        EXPECT_EQ(m.readmidi(), 0) << count;
        ASSERT_FALSE(m.calls.empty());
        EXPECT_EQ(m.calls.front(), "header 1 " + std::to_string(count) + " 96");
    }
}

TEST(Merger, UnreadableHeaderMeansNoArrays)
{
    tempfile f(bytes{'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 1, 0, 1, 0, 96});
    mergerecorder m(f.path(), nullptr, 0);
    EXPECT_EQ(m.readmidi(), 0);
    EXPECT_TRUE(m.calls.empty());

    mergerecorder none(nullptr, nullptr, 0);
    EXPECT_EQ(none.readmidi(), 0);
    EXPECT_TRUE(none.calls.empty());
}

TEST(Merger, HeaderNamingMoreTracksThanPresentDeliversNothing)
{
    bytes file = tracksfile({bytes{0x00, 0x90, 60, 100} + eot, eot});
    file[11] = 3;  // three tracks announced, two present
    const merged m = merge(file, true);
    EXPECT_EQ(m.result, 0);
    const lines want = {"header 1 3 96",
                        "trackstart 1 8 -1",
                        "trackend 1",
                        "trackstart 2 4 -1",
                        "trackend 2",
                        "error unexpected end of file",
                        "error missing midi track MTrk"};
    EXPECT_EQ(m.calls, want);
}

TEST(Merger, FailingEventEndsWithoutFinish)
{
    const merged m = merge(
        tracksfile({bytes{0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0} + eot, bytes{0x08, 0xF4} + eot}));
    EXPECT_EQ(m.result, 0);
    const lines want = {"header 1 2 96", "deltatime 0", "noteon 0 60 100", "deltatime 8",
                        "error unexpected command byte F4"};
    EXPECT_EQ(m.calls, want);
}

TEST(Merger, TruncatedTrackFails)
{
    // The second chunk promises more than the file holds: the event that runs
    // into the end fails the merge, and nothing is finished.
    bytes file = tracksfile({bytes{0x00, 0x90, 60, 100} + eot, bytes{0x00, 0x91, 62}});
    const merged m = merge(file);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(std::count(m.calls.begin(), m.calls.end(), "endofmidi"), 0);
    EXPECT_EQ(std::count(m.calls.begin(), m.calls.end(), "error unexpected end of file"), 1);

    // A chunk whose first delta time lies past the end fails the scan itself.
    bytes cut = tracksfile({eot}) + bytes{'M', 'T', 'r', 'k', 0, 0, 0, 9};
    cut[11] = 2;
    const merged s = merge(cut);
    EXPECT_EQ(s.result, 0);
    for (const std::string& line : s.calls)
        EXPECT_TRUE(line.rfind("deltatime", 0) != 0 && line != "endoftrack") << line;
}

TEST(Merger, HugeChunkLengthDoesNotWrap)
{
    // Length FFFFFFFF: the limit is held at the top of the position range,
    // the events run into the end of the file, and the merge fails cleanly.
    bytes file = mthd(1, 1, 96) + bytes{'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF} +
                 bytes{0x00, 0x90, 60, 100} + eot;
    const merged m = merge(file, false, true);
    EXPECT_EQ(m.result, 0);
    const lines want = {"header 1 1 96",
                        "deltatime 0",
                        "noteon 0 60 100",
                        "warning 2147483617 bytes garbage at end of track 1",
                        "endoftrack",
                        "error unexpected end of file",
                        "error unexpected end of file"};
    EXPECT_EQ(m.calls, want);
}

// ---------------------------------------------------------------------------
// Large pauses and the stop rule
// ---------------------------------------------------------------------------

// A first delta time of 2^24 ticks is reported by the scan and then treated
// like any other: the other tracks play up to it, and the real-time step to
// it stops the merge after the event due then (one per track due). The same
// holds whether the track is the last one or not.
TEST(Merger, LargeFirstDeltaIsTheSameForEveryTrack)
{
    const bytes late = bytes{0x88, 0x80, 0x80, 0x00, 0x90, 60, 100} + eot;
    const bytes early = bytes{0x00, 0x91, 62, 100} + eot;
    for (bool latelast : {false, true}) {
        const merged m = merge(latelast ? tracksfile({early, late}) : tracksfile({late, early}));
        EXPECT_EQ(m.result, 1);
        const lines want = {"header 1 2 96",       "largepause 16777216", "deltatime 0",
                            "noteon 1 62 100",     "endoftrack",          "deltatime 16777216",
                            "largepause 16777216", "noteon 0 60 100",     "endofmidi"};
        EXPECT_EQ(m.calls, want) << latelast;
    }
}

TEST(Merger, StopDeliversOneMoreEventPerTrackDueThen)
{
    // Division 96 at 500000: 720000 ticks is an hour, a large pause.
    const bytes t =
        bytes{0x00, 0x90, 60, 100, 0xAB, 0xF9, 0x00, 0x80, 60, 0, 0x00, 0x80, 61, 0} + eot;
    const bytes third = bytes{0xAB, 0xF9, 0x00, 0x92, 1, 1, 0x00, 0x92, 2, 2} + eot;
    const merged m = merge(tracksfile({t, t, third, bytes{0xAB, 0xF9, 0x01, 0x93, 3, 3}}));
    EXPECT_EQ(m.result, 1);
    const lines want = {"header 1 4 96",   "deltatime 0",      "noteon 0 60 100",
                        "noteon 0 60 100", "deltatime 720000", "largepause 720000",
                        "noteoff 0 60 0",  "noteoff 0 60 0",   "noteon 2 1 1",
                        "endofmidi"};
    EXPECT_EQ(m.calls, want);
}

TEST(Merger, LaterLargeDeltaIsReportedAndTheMergeGoesOn)
{
    // Division 960: a tick lasts under a millisecond, so the gap to 2^25 is
    // judged only by its size when its time comes.
    const bytes t1 = bytes{0x00, 0x90, 60, 100, 0x90, 0x80, 0x80, 0x00, 0x80, 60, 0} + eot;
    const bytes t2 = bytes{0x05, 0x91, 62, 100} + eot;
    const merged m = merge(tracksfile({t1, t2}, 1, 960));
    EXPECT_EQ(m.result, 1);
    const lines want = {"header 1 2 960",      "deltatime 0",        "noteon 0 60 100",
                        "largepause 33554432", "deltatime 5",        "noteon 1 62 100",
                        "endoftrack",          "deltatime 33554427", "largepause 33554427",
                        "noteoff 0 60 0",      "endofmidi"};
    EXPECT_EQ(m.calls, want);
}

// A track whose time would pass 2^32 - 1 ticks would wrap to an early time
// and break the order; it ends there instead, with a large-pause report.
TEST(Merger, TrackTimeThatWouldWrapEndsTheTrack)
{
    bytes t1;
    for (int i = 0; i < 17; ++i)
        t1 = t1 + bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x90, static_cast<uint8_t>(i), 100};
    t1 = t1 + eot;
    // Division 0: no real time, so nothing stops the merge on the way.
    tempfile f(tracksfile({t1, bytes{0x00, 0x91, 62, 100} + eot}, 1, 0));
    mergerecorder m(f.path(), nullptr, 0);
    m.logtimes = true;
    m.logtracks = false;
    m.logdeltas = false;
    ASSERT_EQ(m.readmidi(), 1);
    uint32_t last = 0;
    int notes = 0;
    for (const std::string& line : m.calls) {
        const size_t at = line.find(" tick ");
        if (at == std::string::npos)
            continue;
        const uint32_t tick = static_cast<uint32_t>(std::stoul(line.substr(at + 6)));
        EXPECT_GE(tick, last) << line;
        last = tick;
        ++notes;
    }
    EXPECT_EQ(notes, 1 + 16);  // track 2's note and 16 of track 1's
    EXPECT_EQ(last, 16u * 0x0FFFFFFF);
    EXPECT_EQ(std::count(m.calls.begin(), m.calls.end(), "largepause 268435455"), 17);
    EXPECT_EQ(m.calls.back(), "endofmidi");
}

// ---------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------

// n four-byte note events on the channel, then the end of the track:
// 4 n + 4 bytes.
bytes notes(int n, uint8_t channel, uint8_t delta)
{
    bytes e;
    for (int i = 0; i < n; ++i)
        e = e +
            bytes{delta, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(i % 100), 100};
    return e + eot;
}

// Checks that every progress value is reported right before an event on the
// given channel, that the values rise, stay below 100 during the merge, and
// that 100 comes once, at the end. Returns the number of reports.
int checkprogress(const lines& calls, int channel)
{
    int reports = 0, last = 0;
    for (size_t k = 0; k < calls.size(); ++k) {
        if (calls[k].rfind("progress ", 0) != 0)
            continue;
        const int p = std::stoi(calls[k].substr(9));
        ++reports;
        if (k + 2 == calls.size()) {
            EXPECT_EQ(p, 100);
            EXPECT_EQ(calls[k + 1], "endofmidi");
            continue;
        }
        EXPECT_GT(p, last) << k;
        EXPECT_LT(p, 100) << k;
        last = p;
        size_t next = k + 1;
        while (next < calls.size() && calls[next].rfind("deltatime", 0) == 0)
            ++next;
        // The longest track ends last in these files: its end-of-track event
        // is the one right before the final report.
        const bool ours = next < calls.size() &&
                          (calls[next].rfind("noteon " + std::to_string(channel) + " ", 0) == 0 ||
                           (calls[next] == "endoftrack" && next + 3 == calls.size()));
        EXPECT_TRUE(ours) << calls[k] << " before "
                          << (next < calls.size() ? calls[next] : "the end");
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "progress 100"), 1);
    return reports;
}

TEST(MergerProgress, FollowsTheLongestTrackOnly)
{
    // 100 and 1000 bytes; the short track plays in between.
    const merged m = merge(tracksfile({notes(24, 0, 3), notes(249, 1, 1)}), false, true);
    ASSERT_EQ(m.result, 1);
    EXPECT_GE(checkprogress(m.calls, 1), 90);
}

TEST(MergerProgress, EqualLongestLengthsFollowTheFirst)
{
    // Both 100 bytes; track 2 first, track 1 later, both equally long.
    const merged m = merge(tracksfile({notes(24, 0, 5), notes(24, 1, 1)}), false, true);
    ASSERT_EQ(m.result, 1);
    EXPECT_GE(checkprogress(m.calls, 0), 20);
}

// ---------------------------------------------------------------------------
// Real files: the merged stream is the plain reader's events of all tracks,
// ordered by absolute time, then track number, then file order.
// ---------------------------------------------------------------------------

struct timed {
    uint32_t tick;
    int track;
    std::string line;
};

// Splits a plain read into the calls before the first track and the events
// with their absolute times.
std::vector<timed> plainevents(const lines& calls, lines& prologue)
{
    std::vector<timed> out;
    int track = 0;
    uint32_t tick = 0;
    for (const std::string& line : calls) {
        if (line.rfind("trackstart ", 0) == 0) {
            track = std::stoi(line.substr(11));
            tick = 0;
        } else if (track == 0) {
            prologue.push_back(line);
        } else if (line.rfind("deltatime ", 0) == 0) {
            tick += static_cast<uint32_t>(std::stoul(line.substr(10)));
        } else if (line.rfind("trackend ", 0) != 0 && line != "endofmidi") {
            out.push_back({tick, track, line});
        }
    }
    return out;
}

std::vector<timed> mergedevents(const lines& calls, lines& prologue)
{
    std::vector<timed> out;
    bool started = false;
    uint32_t tick = 0;
    for (const std::string& line : calls) {
        if (line.rfind("deltatime ", 0) == 0) {
            started = true;
            tick += static_cast<uint32_t>(std::stoul(line.substr(10)));
        } else if (!started) {
            prologue.push_back(line);
        } else if (line != "endofmidi") {
            out.push_back({tick, 0, line});
        }
    }
    return out;
}

TEST(MergerCorpus, MergedStreamEqualsPlainEventsInTimeOrder)
{
    std::vector<std::string> files = midifiles(TONKIT_CORPUS_DIR);
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << TONKIT_CORPUS_DIR;
    // The peer suite's small hand-made files, broken ones among them, when present.
    const std::vector<std::string> peer = peerfiles();
    files.insert(files.end(), peer.begin(), peer.end());
    int compared = 0;
    for (const std::string& path : files) {
        recorder plain(path.c_str(), nullptr, 0);
        const int plainresult = plain.readmidi();
        // Built without a file, then opened: the override sees the header's
        // messages, once, from open; readmidi reads the header again quietly.
        mergerecorder m(nullptr, nullptr, 0);
        m.logtracks = false;
        m.open(path.c_str(), nullptr, 0);
        const lines opened = m.calls;
        m.calls.clear();
        const int mergeresult = m.readmidi();
        EXPECT_EQ(mergeresult, plainresult) << path;
        // A large pause ends a track in the plain reader, but only the merged
        // time line decides in the merger; such files are not comparable.
        const bool pause = std::count_if(plain.calls.begin(), plain.calls.end(),
                                         [](auto& l) { return l.rfind("largepause", 0) == 0; }) > 0;
        if (plainresult == 0 || pause)
            continue;
        lines plainpro, mergepro;
        std::vector<timed> want = plainevents(plain.calls, plainpro);
        std::stable_sort(want.begin(), want.end(), [](const timed& a, const timed& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
        });
        const std::vector<timed> got = mergedevents(m.calls, mergepro);
        EXPECT_EQ(opened, plainpro) << path;
        lines quiet;
        std::copy_if(plainpro.begin(), plainpro.end(), std::back_inserter(quiet),
                     [](const std::string& l) { return l.rfind("warning ", 0) != 0; });
        EXPECT_EQ(mergepro, quiet) << path;
        ASSERT_EQ(got.size(), want.size()) << path;
        for (size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].tick, want[k].tick) << path << " event " << k;
            ASSERT_EQ(got[k].line, want[k].line) << path << " event " << k;
        }
        EXPECT_EQ(m.calls.back(), "endofmidi") << path;
        ++compared;
    }
    RecordProperty("compared", compared);
    EXPECT_GT(compared, static_cast<int>(files.size()) / 2);
}

}  // namespace

namespace {

// A file read into memory merges exactly as the file does, also when the
// merger is built empty and opened on the block.
TEST(MergerBlock, SameCallsAsFromTheFile)
{
    std::vector<std::string> files = sharedfiles();
    tempfile fixture(tracksfile({{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00},
                                 {0x30, 0x90, 62, 100, 0x00, 0xFF, 0x2F, 0x00}}));
    files.push_back(fixture.path());
    for (const std::string& path : files) {
        mergerecorder fromfile(nullptr, nullptr, 0);
        const int opened = fromfile.open(path.c_str(), nullptr, 0);
        const int want = fromfile.readmidi();

        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::rewind(f);
        uint8_t* block = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
        ASSERT_EQ(std::fread(block, 1, size, f), static_cast<size_t>(size)) << path;
        std::fclose(f);
        mergerecorder fromblock(nullptr, nullptr, 0);
        EXPECT_EQ(fromblock.open(block, static_cast<int32_t>(size), 1), opened) << path;
        EXPECT_EQ(fromblock.readmidi(), want) << path;
        ASSERT_EQ(fromblock.calls, fromfile.calls) << path;
    }
}

TEST(MergerBlock, ConstructedOnTheBlock)
{
    bytes in = tracksfile({{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00}});
    mergerecorder m(in.data(), static_cast<int32_t>(in.size()), 0);
    EXPECT_EQ(m.readmidi(), 1);
    EXPECT_NE(std::find(m.calls.begin(), m.calls.end(), "noteon 0 60 100"), m.calls.end());
}

}  // namespace
