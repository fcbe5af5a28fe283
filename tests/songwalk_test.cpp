// The song in time order: songwalk against hand-made orders, the tempo
// map's times, and midimerger's delivery of the same files.
#include "support/corpus.h"
#include "support/quiet.h"
#include "support/songs.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using place = std::pair<size_t, size_t>;  // track, index

// Lists the walk as (track, index) pairs, since test events at the same tick look alike and their
// values would not show which came first.
std::vector<place> walked(const midisong& song)
{
    std::vector<place> out;
    songwalk walk(song);
    for (const songstep& s : walk) {
        EXPECT_EQ(s.event, &song.track(s.track)[s.index]);  // the song's own event
        EXPECT_EQ(s.tick, s.event->tick());
        out.emplace_back(s.track, s.index);
    }
    return out;
}

// One song given by its ticks alone, and the order in which the walk must visit it. The outer
// position in ticks is the track number that place refers to.
struct ordercase {
    const char* name;
    std::vector<std::vector<uint32_t>> ticks;  // per track, its events' ticks
    std::vector<place> order;
};

// In the first case tick 0 of track 0 comes first, then tick 5 of track 2, and then at tick 10
// both events of track 0 before both of track 1. In the last case the 5 at the head of track 0
// holds back the 1 behind it: 3 comes first, then 5, then 1.
const ordercase ordercases[] = {
    {"equal ticks go track by track, each track in its order",
     {{0, 10, 10}, {10, 10}, {5}},
     {{0, 0}, {2, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}},
    {"an earlier event of a later track comes first", {{10}, {0}}, {{1, 0}, {0, 0}}},
    {"a track's run at one tick stays together",
     {{4, 4, 4}, {4, 4}},
     {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}},
    {"empty tracks give nothing", {{}, {3}, {}}, {{1, 0}}},
    {"a song without tracks", {}, {}},
    {"a track out of time order, in its own order", {{5, 1}, {3}}, {{1, 0}, {0, 0}, {0, 1}}},
};

TEST(SongWalk, OrderByTickThenTrackThenIndex)
{
    for (const ordercase& c : ordercases) {
        std::vector<std::vector<midievent>> tracks;
        for (const std::vector<uint32_t>& t : c.ticks) {
            tracks.emplace_back();
            for (uint32_t tick : t)
                tracks.back().push_back(at(tick));
        }
        EXPECT_EQ(walked(songof(96, tracks)), c.order) << c.name;
    }
}

TEST(SongWalk, SecondsFromTheTempoOfEveryTrack)
{
    // Division 96: 500000 us a quarter until track 0 sets 1000000 at 96.
    const midisong song = songof(96, {{midievent::tempo(96, 1000000)}, {at(0), at(96), at(192)}});
    // The tempo event at 96 is itself timed by the old tempo, 0.5 s, as is the note at that tick.
    // The next 96 ticks last a full second, giving 1.5. These values are exact in binary, so
    // comparing doubles with == is sound.
    std::vector<double> seconds;
    songwalk walk(song);
    // A walk starts before its first event, so next() must succeed before step() is read.
    while (walk.next())
        seconds.push_back(walk.step().seconds);
    EXPECT_EQ(seconds, (std::vector<double>{0, 0.5, 0.5, 1.5}));
    EXPECT_EQ(walk.tempomap().tempoat(100), 1000000u);
}

TEST(SongWalk, BeginStartsAgainAndIteratorsShareThePosition)
{
    const midisong song = songof(96, {{at(0), at(2)}, {at(1)}});
    songwalk walk(song);
    // Counting the distance runs the walk to its end; the second count gives 3 again only because
    // begin() rewinds.
    EXPECT_EQ(std::distance(walk.begin(), walk.end()), 3);
    EXPECT_EQ(std::distance(walk.begin(), walk.end()), 3);  // again from the start
    songwalk::iterator a = walk.begin(), b = a;
    ++a;
    EXPECT_EQ(b->tick, 1u);  // b is a: one position
    ++a;
    EXPECT_EQ(b->tick, 2u);
    EXPECT_TRUE(a != walk.end());
    ++a;
    EXPECT_TRUE(a == walk.end());
    // At the end next() keeps returning false until rewind(), which puts the walk before the first
    // event again, not on it.
    EXPECT_FALSE(walk.next());
    walk.rewind();
    ASSERT_TRUE(walk.next());
    EXPECT_EQ(walk.step().track, 0u);
    EXPECT_EQ(walk.step().index, 0u);
}

// Every event the merger delivers, as the walk gives it: track (1-based),
// tick, status and bytes.
struct delivered {
    size_t track;
    uint32_t tick;
    uint8_t status;
    std::vector<uint8_t> bytes;
    bool operator==(const delivered& o) const
    {
        return track == o.track && tick == o.tick && status == o.status && bytes == o.bytes;
    }
};

// Records each event as the merger hands it over. The track number is asked of the merger during
// the call, and the payload is copied so that the lists can be compared by content later.
class mergerecorder : public quiet<eventadapter<midimerger>> {
public:
    mergerecorder() : quiet(nullptr, nullptr, 0) {}
    std::vector<delivered> events;
    void event(const midievent& e) override
    {
        events.push_back({track(), e.tick(), e.status(), {e.payload(), e.payload() + e.size()}});
    }
};

TEST(SongWalk, AsTheMergerDeliversRealFiles)
{
    const auto files = sharedfiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << TONKIT_CORPUS_DIR;
    int compared = 0;
    for (const std::string& path : files) {
        quiet<midisong> song;
        // A file the song cannot load is left out and not counted; one that loads must be read by
        // the merger too.
        if (!song.load(path.c_str()))
            continue;
        mergerecorder merger;
        // The pitch bend range look-ahead would join three events into one.
        merger.setrawmask(midireader::rawcontrolgeneric);
        ASSERT_EQ(merger.open(path.c_str(), nullptr, 0), 1) << path;
        // Set again after open(), so that the mask holds for readmidi() even if open() sets its
        // own.
        merger.setrawmask(midireader::rawcontrolgeneric);
        ASSERT_EQ(merger.readmidi(), 1) << path;
        std::vector<delivered> walk;
        songwalk w(song);
        // The walk counts tracks from 0 and the merger from 1, hence the + 1.
        for (const songstep& s : w)
            walk.push_back({s.track + 1,
                            s.tick,
                            s.event->status(),
                            {s.event->payload(), s.event->payload() + s.event->size()}});
        EXPECT_TRUE(walk == merger.events) << path;
        ++compared;
    }
    // Without this, a run in which nearly every file failed to load would pass having compared
    // next to nothing.
    EXPECT_GT(compared, 100);
}

}  // namespace
