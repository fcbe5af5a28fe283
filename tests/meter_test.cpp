// Bars and beats from the time signatures: places worked out by hand, the
// way back, and the round trip over real files.
#include "support/corpus.h"
#include "support/quiet.h"
#include "support/songs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The denominator is given as a power of two, as in the file format: 6 and 3 make 6/8. The last
// two arguments fill the event's remaining fields, and no expectation in these tests reads them.
midievent signature(uint32_t tick, uint8_t numerator, uint8_t log2denominator)
{
    return midievent::timesignature(tick, numerator, log2denominator, 24, 8);
}

// Bars and beats count from 1 and ticks from 0, so tick 0 reads "1.1.0".
std::string text(const barbeat& b)
{
    return std::to_string(b.bar) + "." + std::to_string(b.beat) + "." + std::to_string(b.tick);
}

// A worked place: at division 96 in 4/4, tick 1000 is two bars of 384 and 232 over, which is two
// beats and 40 ticks, so "3.3.40".
struct metercase {
    const char* name;
    // Negative for SMPTE time, where ticks divide frames and not quarters.
    int16_t division;
    // One inner list for each track; none at all leaves the meter to its 4/4 default.
    std::vector<std::vector<midievent>> tracks;
    std::vector<std::pair<uint32_t, std::string>> places;  // tick, bar.beat.tick
};

// Division 96 unless said: a quarter is 96 ticks, a 4/4 bar 384.
const metercase metercases[] = {
    {"4/4 without a signature",
     96,
     {},
     {{0, "1.1.0"},
      {95, "1.1.95"},
      {96, "1.2.0"},
      {383, "1.4.95"},
      {384, "2.1.0"},
      {1000, "3.3.40"}}},
    {"6/8: the beat is an eighth",
     96,
     {{signature(0, 6, 3)}},
     {{47, "1.1.47"}, {48, "1.2.0"}, {300, "2.1.12"}}},
    {"a change on a bar line",
     96,
     {{signature(0, 4, 2), signature(768, 3, 2)}},
     {{767, "2.4.95"}, {768, "3.1.0"}, {1055, "3.3.95"}, {1056, "4.1.0"}}},
    {"a change within a bar cuts that bar short",
     96,
     {{signature(500, 3, 2)}},
     {{499, "2.2.19"}, {500, "3.1.0"}, {787, "3.3.95"}, {788, "4.1.0"}}},
    {"a numerator 0 and a beat of no whole ticks are passed over",
     96,
     {{signature(96, 0, 2), signature(384, 5, 8), signature(768, 1, 7)}},
     // 1/256 at 96 a quarter is 1.5 ticks; 1/128 is 3.
     {{384, "2.1.0"}, {767, "2.4.95"}, {768, "3.1.0"}, {771, "4.1.0"}}},
    {"of two at one tick, the later track's",
     96,
     {{signature(0, 3, 2)}, {signature(0, 2, 2)}},
     {{191, "1.2.95"}, {192, "2.1.0"}}},
    {"SMPTE frames: no beats", -6152, {{signature(0, 3, 2)}}, {{0, "1.1.0"}, {1000, "1.1.1000"}}},
    {"division 0: no beats", 0, {}, {{7, "1.1.7"}}},
};

TEST(SongMeter, Places)
{
    for (const metercase& c : metercases) {
        const songmeter meter(songof(c.division, c.tracks));
        for (const auto& [tick, place] : c.places) {
            EXPECT_EQ(text(meter.at(tick)), place) << c.name << ", tick " << tick;
            uint32_t back = 0;
            // The result is tested before back is compared: back starts at 0, so at tick 0 a
            // failed call would otherwise pass for a match.
            EXPECT_TRUE(meter.tickof(meter.at(tick), back) && back == tick)
                << c.name << " " << tick;
        }
        // Every tick of the first bars there and back.
        for (uint32_t tick = 0; tick < 3000; ++tick) {
            // 3000 ticks reach well past each signature change in the table, so bars cut short are
            // crossed as well.
            uint32_t back = 0;
            ASSERT_TRUE(meter.tickof(meter.at(tick), back) && back == tick)
                << c.name << " " << tick;
        }
    }
}

TEST(SongMeter, SignaturesAsBars)
{
    const songmeter meter(songof(96, {{signature(500, 3, 2), signature(1000, 7, 3)}}));
    const std::vector<songmeter::signature>& s = meter.signatures();
    // Two signatures were given, but the 4/4 that holds before the first at tick 500 has an entry
    // of its own.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].tick, 0u);
    EXPECT_EQ(s[0].bar, 1u);
    EXPECT_EQ(s[0].barticks(), 384u);
    EXPECT_EQ(s[1].bar, 3u);  // bar 2 cut short at 500
    EXPECT_EQ(s[1].barticks(), 288u);
    EXPECT_EQ(s[2].bar, 5u);  // 500 + 2 * 288 = 1076: bar 4 ends at 1000
    // An eighth is half of the 96-tick quarter.
    EXPECT_EQ(s[2].beatticks, 48u);
    // Addresses are compared, so s has to be a reference to the meter's own list; the elements of
    // a copy would never match.
    EXPECT_EQ(meter.signatureat(999), &s[1]);
    EXPECT_EQ(meter.signatureat(1000), &s[2]);
    EXPECT_TRUE(songmeter(songof(-6152, {})).signatures().empty());
}

struct nowhere {
    const char* name;
    barbeat place;
};

// Bar 2 starts at 384 and its beat 2 at 480, so {2, 2, 20} would be tick 500, which already is
// 3.1.0. In the last row, 32-bit arithmetic would wrap to a tick that looks valid.
const nowhere nowheres[] = {
    {"bar 0", {0, 1, 0}},
    {"beat 0", {1, 0, 0}},
    {"beat 5 of 4/4", {1, 5, 0}},
    {"a tick not within its beat", {1, 1, 96}},
    {"past where a bar cut short ends", {2, 2, 20}},
    {"beat 4 of 3/4", {3, 4, 0}},
    {"past 2^32 - 1 ticks", {1ull << 40, 1, 0}},
};

TEST(SongMeter, PlacesThatDoNotExist)
{
    // 4/4, then 3/4 from tick 500 (bar 3).
    const songmeter meter(songof(96, {{signature(500, 3, 2)}}));
    for (const nowhere& n : nowheres) {
        // An arbitrary mark that shows a refused place leaves the output untouched.
        uint32_t tick = 12345;
        EXPECT_FALSE(meter.tickof(n.place, tick)) << n.name;
        EXPECT_EQ(tick, 12345u) << n.name;
    }
    uint32_t tick = 0;
    EXPECT_TRUE(meter.tickof({2, 2, 19}, tick));
    EXPECT_EQ(tick, 499u);
    const songmeter frames(songof(-6152, {}));
    // Without beats all time lies in bar 1, beat 1, and the tick part carries the whole count; bar
    // 2 therefore does not exist even at its tick 0.
    EXPECT_TRUE(frames.tickof({1, 1, 77}, tick));
    EXPECT_EQ(tick, 77u);
    EXPECT_FALSE(frames.tickof({2, 1, 0}, tick));
}

TEST(SongMeter, EveryEventOfRealFilesThereAndBack)
{
    const auto files = sharedfiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << TONKIT_CORPUS_DIR;
    for (const std::string& path : files) {
        quiet<midisong> song;
        // Files that do not load are passed over, as there are no events to place.
        if (!song.load(path.c_str()))
            continue;
        const songmeter meter(song);
        for (const miditrack& t : song.tracks())
            for (const midievent& e : t) {
                uint32_t back = 0;
                ASSERT_TRUE(meter.tickof(meter.at(e.tick()), back) && back == e.tick())
                    << path << " tick " << e.tick();
            }
    }
}

}  // namespace
