// Songs from songs: tracks merged into one, songs merged at one division,
// tracks and channels taken out.
#include "support/midibytes.h"
#include "support/songs.h"
#include "support/writing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A track as "tick:status" words, for comparing shapes.
std::string shape(const miditrack& t)
{
    // Tempo and end of track are both meta events and both print as FF, so a test that must tell
    // them apart needs a further check on the event itself. The space goes before each word but
    // the first, which leaves an empty track as "".
    std::string s;
    char b[32];
    for (const midievent& e : t) {
        std::snprintf(b, sizeof b, "%s%u:%02X", s.empty() ? "" : " ", e.tick(), e.status());
        s += b;
    }
    return s;
}

// The check is an EXPECT because gtest's ASSERT macros return without a value and so do not
// compile in a function that returns one. After a failed load the caller still gets the song, and
// the test goes on with it.
midisong loaded(const bytes& file)
{
    midisong song;
    EXPECT_EQ(song.load(file.data(), file.size()), 1) << song.lasterror();
    return song;
}

TEST(MergeTracks, OneTrackInWalkOrderWithOneEndOfTrack)
{
    // The three tracks end at ticks 10, 30 and 0. The merged track drops these three ends and
    // closes with one at the latest, 30. At tick 10 the note of track 0 stands before that of
    // track 1.
    const midisong song =
        songof(120, {{midievent::tempo(0, 400000), at(10), midievent::endoftrack(10)},
                     {at(0), at(10), midievent::endoftrack(30)},
                     {midievent::endoftrack(0)}});
    const midisong merged = mergetracks(song);
    EXPECT_EQ(merged.format(), 0);
    EXPECT_EQ(merged.division(), 120);
    ASSERT_EQ(merged.trackcount(), 1u);
    EXPECT_EQ(shape(merged.track(0)), "0:FF 0:90 10:90 10:90 30:FF");
    // The shape shows only FF at tick 30, which a tempo would give too.
    EXPECT_TRUE(merged.track(0)[4].isendoftrack());
    EXPECT_EQ(song.trackcount(), 3u);  // the source stays as it was
}

TEST(MergeTracks, ASongWithoutEventsGetsAnEndOfTrack)
{
    // Even with no track to read from, the result has one track, closed at tick 0.
    const midisong merged = mergetracks(midisong());
    ASSERT_EQ(merged.trackcount(), 1u);
    EXPECT_EQ(shape(merged.track(0)), "0:FF");
}

TEST(MergeTracks, RunningStatusOnlyBehindTheEventItFollowedInItsSource)
{
    // Track 1 sends a sysex at tick 10; track 2's note-off there, and the
    // note-on behind it, left their status to running status. Merged, the
    // sysex stands before the note-off, and a reader that keeps to the
    // format (mido) ends running status at a sysex: the note-off writes
    // its status; the note-on still follows its own neighbour.
    const bytes file =
        mthd(1, 2, 96) + mtrk(bytes{0x0A, 0xF0, 0x02, 0x41, 0xF7} + eot) +
        mtrk(bytes{0x00, 0x90, 0x3C, 0x40, 0x0A, 0x3C, 0x00, 0x00, 0x3E, 0x40} + eot);
    midisong merged = mergetracks(loaded(file));
    // Delta times are counted anew between merged neighbours: the note-off was 0x0A behind the
    // first note, but the sysex now uses up those ten ticks, so its delta becomes 0x00.
    EXPECT_EQ(saved(merged),
              mthd(0, 1, 96) + mtrk(bytes{0x00, 0x90, 0x3C, 0x40, 0x0A, 0xF0, 0x02, 0x41, 0xF7,
                                          0x00, 0x90, 0x3C, 0x00, 0x00, 0x3E, 0x40} +
                                    eot));
}

// One merge of two songs: first and second are their divisions, ticks are event ticks in the
// second song, and converted is where they must land in the merged one, at tick * first / second,
// rounded.
struct conversion {
    int16_t first, second;
    std::vector<uint32_t> ticks, converted;
};

const conversion conversions[] = {
    {3, 2, {0, 1, 2, 3, 5}, {0, 2, 3, 5, 8}},  // 1.5 and 4.5, 7.5: halves up
    {2, 3, {1, 2, 3, 4}, {1, 1, 2, 3}},        // 0.67 up, 1.33 down
    {480, 96, {0, 1, 96, 4000}, {0, 5, 480, 20000}},
    {96, 96, {7, 0xFFFFFFFF}, {7, 0xFFFFFFFF}},
    {-6152, -6152, {5}, {5}},  // SMPTE, the same: nothing to convert
};

TEST(MergeSongs, SecondsTicksToTheFirstsDivisionNearestHalvesUp)
{
    for (const conversion& c : conversions) {
        std::vector<midievent> events;
        for (uint32_t t : c.ticks)
            events.push_back(at(t));
        // The first song is made as format 0, so that the format 1 expected below can only come
        // from the merge.
        const midisong first = songof(c.first, {{at(0)}}, 0);
        midisong merged;
        ASSERT_TRUE(mergesongs(first, songof(c.second, {events}), merged)) << c.first;
        EXPECT_EQ(merged.format(), 1);  // two tracks: no longer format 0
        EXPECT_EQ(merged.division(), c.first);
        ASSERT_EQ(merged.trackcount(), 2u);
        EXPECT_EQ(shape(merged.track(0)), "0:90");
        std::vector<uint32_t> ticks;
        for (const midievent& e : merged.track(1))
            ticks.push_back(e.tick());
        EXPECT_EQ(ticks, c.converted) << c.first << " from " << c.second;
    }
}

TEST(MergeSongs, KeepsTheFirstsFormatAndEveryTrackWhole)
{
    // The first song's single track goes ahead, so track 1 of this song, the one marked endless,
    // is track 2 of the result. The mark shows that a track's own settings travel with its events.
    midisong second = songof(96, {{at(1)}, {at(2)}});
    second.track(1).setendless(1);
    midisong merged;
    ASSERT_TRUE(mergesongs(songof(96, {{at(0)}}, 2), second, merged));
    EXPECT_EQ(merged.format(), 2);
    ASSERT_EQ(merged.trackcount(), 3u);
    EXPECT_EQ(shape(merged.track(1)) + " " + shape(merged.track(2)), "1:90 2:90");
    EXPECT_EQ(merged.track(2).endless(), 1);
}

// A merge that must fail: the divisions of the two songs and the tick of the second song's only
// event.
struct refusal {
    const char* name;
    int16_t first, second;
    uint32_t tick;
};

// The first four cases use tick 0, which would fit after a conversion, so the divisions alone must
// cause the refusal. In the last the divisions are fine, but 0x80000000 * 32767 / 1 is far beyond
// 32 bits.
const refusal refusals[] = {
    {"quarters and SMPTE frames", 96, -6152, 0},
    {"SMPTE frames and quarters", -6152, 96, 0},
    {"division 0", 96, 0, 0},
    {"SMPTE frames of another rate", -6152, -7448, 0},
    {"a tick past 2^32 - 1", 32767, 1, 0x80000000},
};

TEST(MergeSongs, RefusesWhatCannotBeConvertedAndLeavesTheResultAlone)
{
    for (const refusal& r : refusals) {
        // Division 7 and a note at tick 3 occur in neither input, so a result that was touched
        // before the refusal would show in the checks below.
        midisong merged = songof(7, {{at(3)}});
        EXPECT_FALSE(
            mergesongs(songof(r.first, {{at(0)}}), songof(r.second, {{at(r.tick)}}), merged))
            << r.name;
        EXPECT_EQ(merged.division(), 7) << r.name;
        ASSERT_EQ(merged.trackcount(), 1u) << r.name;
        EXPECT_EQ(shape(merged.track(0)), "3:90") << r.name;
    }
}

TEST(TakeTracks, TheTracksNamedInTheirOrder)
{
    midisong song = songof(96, {{at(0)}, {at(1)}, {at(2)}});
    song.headerextra() = {1, 2};
    midisong taken;
    // Indices count from 0, and the list sets the order and may repeat: track 2 is copied twice,
    // around track 0. The extra header bytes of the source do not come along.
    ASSERT_TRUE(taketracks(song, {2, 0, 2}, taken));
    EXPECT_EQ(taken.format(), 1);
    EXPECT_EQ(taken.division(), 96);
    ASSERT_EQ(taken.trackcount(), 3u);
    EXPECT_EQ(shape(taken.track(0)) + " " + shape(taken.track(1)) + " " + shape(taken.track(2)),
              "2:90 0:90 2:90");
    EXPECT_TRUE(taken.headerextra().empty());

    midisong single;
    ASSERT_TRUE(taketracks(songof(96, {{at(0)}}, 0), {0}, single));
    EXPECT_EQ(single.format(), 0);
    // The same variable takes a second result, which replaces the first. One track could keep
    // format 0, but naming it twice makes two.
    ASSERT_TRUE(taketracks(songof(96, {{at(0)}}, 0), {0, 0}, single));
    EXPECT_EQ(single.format(), 1);  // format 0 holds one track
}

TEST(TakeTracks, AnIndexThatNamesNoTrackTakesNothing)
{
    midisong taken = songof(7, {{at(3)}});
    // Index 1 is good and 2 is one past the last track. One bad index refuses the whole list, so
    // track 1 is not taken either.
    EXPECT_FALSE(taketracks(songof(96, {{at(0)}, {at(1)}}), {1, 2}, taken));
    EXPECT_EQ(taken.division(), 7);
    ASSERT_EQ(taken.trackcount(), 1u);
    EXPECT_EQ(shape(taken.track(0)), "3:90");
}

TEST(TakeChannels, TheChannelsAskedForAndEverythingOfNoChannel)
{
    const uint8_t data[] = {0x41, 0xF7};
    midisong song = songof(96, {{midievent::noteon(0, 0, 60, 1), midievent::noteon(0, 9, 36, 1),
                                 midievent::tempo(1, 400000), midievent::sysex(2, 2, data),
                                 midievent::control(3, 9, 7, 100),
                                 midievent::programchange(4, 3, 5), midievent::endoftrack(5)},
                                {midievent::noteon(6, 9, 38, 1)}});
    song.headerextra() = {1, 2};
    song.track(0).tail() = {0x88, 0x80, 0x80, 0x00};
    // Bit n of the mask stands for channel n, so this keeps all sixteen but channel 9. Tempo,
    // sysex and end of track have no channel and stay under either mask used here.
    const midisong taken = takechannels(song, 0xFFFF & ~(1 << 9));
    ASSERT_EQ(taken.trackcount(), 2u);
    EXPECT_EQ(shape(taken.track(0)), "0:90 1:FF 2:F0 4:C3 5:FF");
    // The only event here was on channel 9. The emptied track keeps its place, so track numbers
    // still match the source, and it is given no end of track.
    EXPECT_EQ(shape(taken.track(1)), "");
    // Unlike taketracks, this keeps the extra header bytes, and the tail of the track too.
    EXPECT_EQ(taken.headerextra(), song.headerextra());
    EXPECT_EQ(taken.track(0).tail(), song.track(0).tail());
    EXPECT_EQ(shape(takechannels(song, 1 << 9).track(0)), "0:99 1:FF 2:F0 3:B9 5:FF");
    EXPECT_EQ(song.eventcount(), 8u);  // the source stays as it was
}

}  // namespace
