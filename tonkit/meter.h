// Bars and beats: a tick as bar, beat and tick within the beat, from the
// time signatures of a song, and back.
#ifndef TONKIT_METER_H
#define TONKIT_METER_H

#include "tonkit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonkit {

// A place in bars and beats, counted as musicians count them: the song
// starts at bar 1, beat 1, tick 0.
struct barbeat {
    // 1 for the first bar. 64-bit: a bar of one tick (1/4 at one tick a
    // quarter) numbers more bars than 32 bits count.
    uint64_t bar = 1;
    uint32_t beat = 1;  // 1 .. the signature's numerator
    uint32_t tick = 0;  // ticks since the beat began
    bool operator==(const barbeat& o) const
    {
        return bar == o.bar && beat == o.beat && tick == o.tick;
    }
    bool operator!=(const barbeat& o) const { return !(*this == o); }
};

// The meter of a song: its time signatures, each as the bar it begins. A
// beat is the signature's denominator (an eighth in 6/8), as the bars of a
// score count it; before the first signature the meter is 4/4. Time
// signatures of every track count, by tick and at one tick track by track
// (songwalk's order): of several at one tick the last holds. A signature begins a new bar where it stands: when
// it does not fall on a bar line, the bar it interrupts ends there, shorter
// than its signature says, and still counts as a bar (that is how the
// notation reads such a file: the meter changed mid-bar, so a bar was cut
// short). A signature whose beat is not a whole number of ticks (a
// denominator finer than the division can divide: 1/256 with 96 ticks a
// quarter) or whose numerator is 0 is passed over: the one before it holds
// on. With a division that is not in ticks a quarter (0, or SMPTE frames)
// there are no beats: every tick is in bar 1, beat 1, and the tick within
// the beat is the tick itself.
class songmeter {
public:
    struct signature {
        uint32_t tick;            // where it begins, the first tick of a bar
        uint64_t bar;             // the number of that bar
        uint8_t numerator;        // beats a bar
        uint8_t log2denominator;  // the beat: a note of 1 / 2^log2denominator
        uint32_t beatticks;       // ticks a beat
        uint32_t barticks() const { return numerator * beatticks; }  // below 2^25
    };

    explicit songmeter(const midisong& song);

    // The signatures in force, in time order, the first at tick 0 (the 4/4
    // of a song without one at its start). Empty without beats.
    const std::vector<signature>& signatures() const { return signatures_; }
    // The signature in force at tick.
    const signature* signatureat(uint32_t tick) const;

    // The bar, beat and tick of tick.
    barbeat at(uint32_t tick) const;
    // The tick of a place: true with it in tick when the place exists, so
    // that at(tick) gives the place back; false for bar or beat 0, a beat
    // past the bar's numerator or past where a bar cut short ends, a tick
    // not within its beat, or a tick past 2^32 - 1.
    [[nodiscard]] bool tickof(const barbeat& place, uint32_t& tick) const;

private:
    std::vector<signature> signatures_;
};

}  // namespace tonkit

#endif
