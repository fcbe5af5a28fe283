// SMPTE timecode: labels at the four rates, drop-frame's skipped labels at
// the minutes, and a tick's timecode through the tempo map.
#include "support/songs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct labelcase {
    int64_t microseconds;
    smpterate rate;
    const char* label;
};

// A frame of 29.97 lasts 1001000 / 30 us: frame n begins at n * 1001000 / 30.
const labelcase labelcases[] = {
    {0, smpterate::fps24, "00:00:00:00.00"},
    {-5, smpterate::fps30, "00:00:00:00.00"},
    {1000000, smpterate::fps24, "00:00:01:00.00"},
    {999999, smpterate::fps24, "00:00:00:23.99"},
    {41667, smpterate::fps24, "00:00:00:01.00"},  // a frame is 41666.67 us
    {41666, smpterate::fps24, "00:00:00:00.99"},
    {20000, smpterate::fps25, "00:00:00:00.50"},
    {3723040000, smpterate::fps25, "01:02:03:01.00"},
    {90000000000, smpterate::fps30, "25:00:00:00.00"},  // hours go on past a day
    {33333, smpterate::fps30, "00:00:00:00.99"},
    {33334, smpterate::fps30, "00:00:00:01.00"},
    // Drop-frame, each at the first microsecond of its frame: frame 1799 is
    // the last of the first minute, 1800 is labelled ;02 (;00 and ;01 are
    // left out), every tenth minute keeps them.
    {60026634, smpterate::fps2997drop, "00:00:59;29.00"},
    {60060000, smpterate::fps2997drop, "00:01:00;02.00"},
    {60059999, smpterate::fps2997drop, "00:00:59;29.99"},
    {120019900, smpterate::fps2997drop, "00:01:59;29.00"},   // frame 3597
    {120053267, smpterate::fps2997drop, "00:02:00;02.00"},   // frame 3598
    {599966034, smpterate::fps2997drop, "00:09:59;29.00"},   // frame 17981
    {599999400, smpterate::fps2997drop, "00:10:00;00.00"},   // frame 17982
    {600032767, smpterate::fps2997drop, "00:10:00;01.00"},   // frame 17983
    {3599996400, smpterate::fps2997drop, "01:00:00;00.00"},  // frame 107892
};

TEST(Timecode, LabelsAtEachRate)
{
    for (const labelcase& c : labelcases)
        EXPECT_EQ(totimecode(c.microseconds, c.rate).text(c.rate), c.label)
            << c.microseconds << " us at rate " << static_cast<int>(c.rate);
}

TEST(Timecode, Fields)
{
    const timecode tc = totimecode(3723040000 + 4000, smpterate::fps25);  // 01:02:03:01.10
    EXPECT_EQ(tc.hours, 1u);
    EXPECT_EQ(tc.minutes, 2);
    EXPECT_EQ(tc.seconds, 3);
    EXPECT_EQ(tc.frames, 1);
    EXPECT_EQ(tc.subframes, 10);
    EXPECT_TRUE(tc == totimecode(3723044000, smpterate::fps25));
    EXPECT_TRUE(tc != totimecode(3723044000, smpterate::fps24));
}

TEST(Timecode, OfATickThroughTheTempoMap)
{
    // 96 a quarter at 500000 us, then 1000000 from tick 96: tick 144 is at
    // 0.5 + 0.5 s; tick 1 is at 5208.33 us, 0.13 frames of 25.
    const miditempomap map(songof(96, {{midievent::tempo(96, 1000000)}}));
    EXPECT_EQ(totimecode(map, 144, smpterate::fps30).text(smpterate::fps30), "00:00:01:00.00");
    EXPECT_EQ(totimecode(map, 1, smpterate::fps25).text(smpterate::fps25), "00:00:00:00.13");
    // SMPTE frames as the division: 25 frames of 40 ticks, a tick is 1 ms.
    const miditempomap frames(songof(-6360, {}));
    EXPECT_EQ(totimecode(frames, 1040, smpterate::fps25).text(smpterate::fps25), "00:00:01:01.00");
}

}  // namespace
