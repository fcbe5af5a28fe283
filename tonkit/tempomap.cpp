// miditempomap: exact real times from a song's tempo events.
//
// A time is kept as a fraction: the sum of ticks * tempo over the tempo
// segments before it (microseconds times the division) fits 64 bits, as
// ticks are 32-bit and tempos 24-bit, so no rounding builds up over a song.
#include "tonkit.h"

#include "vocabulary.h"

#include <algorithm>

namespace tonkit {

namespace {

// Frames a second (29 standing for 29.97) and ticks a frame of a division
// with bit 15 set; 0 and 0 otherwise.
void smpte(int16_t division, uint32_t& fps, uint32_t& ticksperframe)
{
    fps = ticksperframe = 0;
    if (division >= 0)
        return;
    fps = static_cast<uint32_t>(-static_cast<int8_t>(static_cast<uint16_t>(division) >> 8));
    ticksperframe = static_cast<uint16_t>(division) & 0xFF;
}

}  // namespace

miditempomap::miditempomap(const std::vector<change>& changes, int16_t division)
    : division_(division)
{
    std::vector<change> sorted = changes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const change& a, const change& b) { return a.tick < b.tick; });
    changes_.push_back({0, static_cast<uint32_t>(detail::defaulttempo), 0});
    for (const change& c : sorted) {
        change& last = changes_.back();
        const uint64_t at = last.at + static_cast<uint64_t>(c.tick - last.tick) * last.microseconds;
        // Of several changes at one tick the last holds.
        if (c.tick == last.tick)
            last.microseconds = c.microseconds;
        else
            changes_.push_back({c.tick, c.microseconds, at});
    }
}

namespace {

std::vector<miditempomap::change> tempochanges(const midisong& song)
{
    // Track by track, in file order: at equal ticks a later track's tempo
    // is the one in force, as when the tracks are merged.
    std::vector<miditempomap::change> changes;
    for (const miditrack& t : song.tracks())
        for (const midievent& e : t)
            if (e.istempo())
                changes.push_back({e.tick(), e.tempo(), 0});
    return changes;
}

}  // namespace

miditempomap::miditempomap(const midisong& song) : miditempomap(tempochanges(song), song.division())
{}

uint32_t miditempomap::tempoat(uint32_t tick) const
{
    auto it = std::upper_bound(changes_.begin(), changes_.end(), tick,
                               [](uint32_t t, const change& c) { return t < c.tick; });
    return (it - 1)->microseconds;
}

void miditempomap::exact(uint32_t tick, uint64_t& numerator, uint64_t& denominator) const
{
    uint32_t fps, ticksperframe;
    smpte(division_, fps, ticksperframe);
    if (fps != 0) {
        // Frames: a tick lasts 1 / (fps * ticksperframe) s; 29 is 29.97.
        numerator = static_cast<uint64_t>(tick) * (fps == 29 ? 1001000 : 1000000);
        denominator = static_cast<uint64_t>(fps == 29 ? 30 : fps) * ticksperframe;
        if (denominator == 0)
            numerator = 0, denominator = 1;
        return;
    }
    if (division_ <= 0) {
        numerator = 0;
        denominator = 1;
        return;
    }
    auto it = std::upper_bound(changes_.begin(), changes_.end(), tick,
                               [](uint32_t t, const change& c) { return t < c.tick; });
    const change& c = *(it - 1);
    numerator = c.at + static_cast<uint64_t>(tick - c.tick) * c.microseconds;
    denominator = static_cast<uint64_t>(division_);
}

int64_t miditempomap::microseconds(uint32_t tick) const
{
    uint64_t n, d;
    exact(tick, n, d);
    return static_cast<int64_t>(n / d);
}

double miditempomap::seconds(uint32_t tick) const
{
    uint64_t n, d;
    exact(tick, n, d);
    // Whole microseconds and the rest apart: each part is exact in a double.
    return static_cast<double>(n / d) / 1e6 +
           static_cast<double>(n % d) / (static_cast<double>(d) * 1e6);
}

uint32_t miditempomap::tickat(int64_t microseconds) const
{
    if (microseconds <= 0)
        return 0;
    uint32_t fps, ticksperframe;
    smpte(division_, fps, ticksperframe);
    const uint64_t us = static_cast<uint64_t>(microseconds);
    if (fps != 0) {
        const uint64_t per = fps == 29 ? 1001000 : 1000000;
        const uint64_t d = static_cast<uint64_t>(fps == 29 ? 30 : fps) * ticksperframe;
        const uint64_t t = us * d / per;
        return t > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t);
    }
    if (division_ <= 0)
        return 0;
    const uint64_t target = us * static_cast<uint64_t>(division_);
    auto it = std::upper_bound(changes_.begin(), changes_.end(), target,
                               [](uint64_t v, const change& c) { return v < c.at; });
    const change& c = *(it - 1);
    if (c.microseconds == 0)
        return c.tick;
    const uint64_t t = c.tick + (target - c.at) / c.microseconds;
    return t > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t);
}

}  // namespace tonkit
