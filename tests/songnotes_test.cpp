// Notes as values: pairing first on, first off within a track, the program
// in force in the song's time order, the times, and the never ended.
#include "support/songs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A note as a line: track channel key velocity offvelocity program start
// end on off (off -1 for npos).
std::string line(const songnote& n)
{
    char b[160];
    std::snprintf(b, sizeof b, "%zu %d %d %d %d %d %u-%u %zu %ld", n.track, n.channel, n.key,
                  n.velocity, n.offvelocity, n.program, n.start, n.end, n.on,
                  n.off == songnote::npos ? -1L : static_cast<long>(n.off));
    return b;
}

std::vector<std::string> lines(const midisong& song)
{
    std::vector<std::string> out;
    for (const songnote& n : songnotes(song))
        out.push_back(line(n));
    return out;
}

midievent on(uint32_t tick, int16_t channel, int16_t key, int16_t velocity = 100)
{
    return midievent::noteon(tick, channel, key, velocity);
}
midievent off(uint32_t tick, int16_t channel, int16_t key, int16_t velocity = 64)
{
    return midievent::noteoff(tick, channel, key, velocity);
}
midievent program(uint32_t tick, int16_t channel, int16_t number)
{
    return midievent::programchange(tick, channel, number);
}

struct notecase {
    const char* name;
    std::vector<std::vector<midievent>> tracks;
    std::vector<std::string> notes;
};

const notecase notecases[] = {
    {"a note-on and its note-off",
     {{on(0, 2, 60, 90), off(96, 2, 60, 40)}},
     {"0 2 60 90 40 -1 0-96 0 1"}},
    {"first on, first off for one channel and key",
     {{on(0, 0, 60, 1), on(10, 0, 60, 2), off(20, 0, 60, 3), off(30, 0, 60, 4)}},
     {"0 0 60 1 3 -1 0-20 0 2", "0 0 60 2 4 -1 10-30 1 3"}},
    {"a note-on of velocity 0 ends a note, with off velocity 0",
     {{on(0, 0, 64), on(48, 0, 64, 0)}},
     {"0 0 64 100 0 -1 0-48 0 1"}},
    {"other channels and keys do not end it",
     {{on(0, 0, 60), off(5, 1, 60), off(6, 0, 61), off(7, 0, 60)}},
     {"0 0 60 100 64 -1 0-7 0 3"}},
    {"a note-off of another track does not end it; never ended: the song's end",
     {{on(0, 0, 60)}, {off(10, 0, 60), midievent::endoftrack(50)}},
     {"0 0 60 100 -1 -1 0-50 0 -1"}},
    {"a note-off without a note is no note",
     {{off(0, 0, 60), on(1, 0, 60), off(2, 0, 60)}},
     {"0 0 60 100 64 -1 1-2 1 2"}},
    {"notes in the order they start, across tracks; at one tick track by track",
     {{on(10, 0, 60), off(20, 0, 60)},
      {on(0, 1, 50), on(10, 1, 51), off(30, 1, 50), off(30, 1, 51)}},
     {"1 1 50 100 64 -1 0-30 0 2", "0 0 60 100 64 -1 10-20 0 1", "1 1 51 100 64 -1 10-30 1 3"}},
    {"the program of the channel, from any track, before the note in time order",
     {{program(0, 0, 5), on(0, 0, 60), on(10, 1, 60), off(20, 0, 60), off(20, 1, 60)},
      {program(0, 0, 7), program(5, 1, 9), on(30, 0, 62), off(40, 0, 62)}},
     // At tick 0 track 0's note comes before track 1's program change.
     {"0 0 60 100 64 5 0-20 1 3", "0 1 60 100 64 9 10-20 2 4", "1 0 62 100 64 7 30-40 2 3"}},
};

TEST(SongNotes, Pairs)
{
    for (const notecase& c : notecases)
        EXPECT_EQ(lines(songof(96, c.tracks)), c.notes) << c.name;
}

TEST(SongNotes, TimesInSecondsAndDuration)
{
    // Division 96, 500000 us a quarter, then 250000 from tick 96.
    const midisong song = songof(
        96, {{midievent::tempo(96, 250000)}, {on(48, 0, 60), off(192, 0, 60), on(192, 0, 62)}});
    const std::vector<songnote> notes = songnotes(song);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].startseconds, 0.25);
    EXPECT_EQ(notes[0].endseconds, 0.75);
    EXPECT_EQ(notes[0].duration(), 144u);
    EXPECT_EQ(notes[0].durationseconds(), 0.5);
    EXPECT_TRUE(notes[0].ended());
    // Never ended: it ends where the song does, at its own start here.
    EXPECT_FALSE(notes[1].ended());
    EXPECT_EQ(notes[1].end, 192u);
    EXPECT_EQ(notes[1].durationseconds(), 0);
}

TEST(SongNotes, ASnapshotThatLaterEditsLeaveAlone)
{
    midisong song = songof(96, {{on(0, 0, 60), off(96, 0, 60)}});
    const std::vector<songnote> notes = songnotes(song);
    song.track(0)[0].setkey(72);
    song.track(0).insert(on(0, 0, 40));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(line(notes[0]), "0 0 60 100 64 -1 0-96 0 1");
}

}  // namespace
