// SMPTE timecode: a real time, or a tick's, as hours, minutes, seconds,
// frames and hundredths of a frame at one of the four SMPTE frame rates.
#ifndef TONKIT_TIMECODE_H
#define TONKIT_TIMECODE_H

#include "tonkit.h"

#include <cstdint>
#include <string>

namespace tonkit {

// The frame rates, numbered as the SMPTE offset meta event numbers them
// (its hour byte's bits 5 and 6).
enum class smpterate : uint8_t {
    fps24 = 0,
    fps25 = 1,
    fps2997drop = 2,  // 30000/1001 frames a second, counted in drop-frame labels
    fps30 = 3,
};

// A timecode. Hours count on past 23 (no wrap at a day). In drop-frame
// the labels 00 and 01 of the first second of every minute but each tenth
// are left out, so that the labels keep to the clock: 00:01:00;02 follows
// 00:00:59;29.
struct timecode {
    uint32_t hours = 0;
    uint8_t minutes = 0;    // 0..59
    uint8_t seconds = 0;    // 0..59
    uint8_t frames = 0;     // 0 .. rate - 1 (29 for 29.97)
    uint8_t subframes = 0;  // hundredths of a frame, 0..99
    bool operator==(const timecode& o) const
    {
        return hours == o.hours && minutes == o.minutes && seconds == o.seconds &&
               frames == o.frames && subframes == o.subframes;
    }
    bool operator!=(const timecode& o) const { return !(*this == o); }
    // "01:02:03:04.56", with ';' before the frames in drop-frame.
    std::string text(smpterate rate) const;
};

// The timecode of a real time in microseconds (0 for a negative one):
// the frames and subframes that have begun by then, counted exactly from
// the microseconds (no rounding to the nearest frame).
timecode totimecode(int64_t microseconds, smpterate rate);
// The timecode of tick, from the tempo map's time rounded down to a whole
// microsecond: a subframe lasts more than 300 microseconds, so the rounding
// matters only when a subframe begins within the microsecond before tick.
timecode totimecode(const miditempomap& map, uint32_t tick, smpterate rate);

}  // namespace tonkit

#endif
