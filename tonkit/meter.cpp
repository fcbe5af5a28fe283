// songmeter: bars and beats from the time signatures.
#include "meter.h"

#include <algorithm>

namespace tonkit {

songmeter::songmeter(const midisong& song)
{
    const int16_t division = song.division();
    if (division <= 0)
        return;  // no quarters, so no beats
    // Track by track, then a stable sort by tick: at equal ticks a later
    // track's signature comes later and holds, as with the tempo map.
    struct found {
        uint32_t tick;
        uint8_t numerator, log2denominator;
    };
    std::vector<found> all;
    for (const miditrack& t : song.tracks())
        for (const midievent& e : t)
            if (e.kind() == eventkind::timesignature)
                all.push_back({e.tick(), e.data()[0], e.data()[1]});
    std::stable_sort(all.begin(), all.end(),
                     [](const found& a, const found& b) { return a.tick < b.tick; });

    const uint32_t quarter = static_cast<uint32_t>(division);
    signatures_.push_back({0, 1, 4, 2, quarter});
    for (const found& f : all) {
        // A beat of a whole number of ticks: 4 * division (at most 2^17)
        // divided by the denominator's power of two.
        const uint32_t whole = 4 * quarter;
        if (f.numerator == 0 || f.log2denominator > 17 || whole % (1u << f.log2denominator) != 0)
            continue;
        const uint32_t beat = whole >> f.log2denominator;
        signature& last = signatures_.back();
        if (f.tick == last.tick) {
            last.numerator = f.numerator;
            last.log2denominator = f.log2denominator;
            last.beatticks = beat;
            continue;
        }
        // The bar that f interrupts counts whole: bars are rounded up.
        const uint32_t span = f.tick - last.tick, bar = last.barticks();
        const uint64_t bars = span / bar + (span % bar != 0 ? 1 : 0);
        signatures_.push_back({f.tick, last.bar + bars, f.numerator, f.log2denominator, beat});
    }
}

const songmeter::signature* songmeter::signatureat(uint32_t tick) const
{
    if (signatures_.empty())
        return nullptr;
    auto it = std::upper_bound(signatures_.begin(), signatures_.end(), tick,
                               [](uint32_t t, const signature& s) { return t < s.tick; });
    return &*(it - 1);
}

barbeat songmeter::at(uint32_t tick) const
{
    barbeat place;
    const signature* s = signatureat(tick);
    if (s == nullptr) {
        place.tick = tick;
        return place;
    }
    const uint32_t offset = tick - s->tick, bar = s->barticks();
    place.bar = s->bar + offset / bar;
    place.beat = offset % bar / s->beatticks + 1;
    place.tick = offset % bar % s->beatticks;
    return place;
}

bool songmeter::tickof(const barbeat& place, uint32_t& tick) const
{
    if (place.bar == 0 || place.beat == 0)
        return false;
    if (signatures_.empty()) {
        if (place.bar != 1 || place.beat != 1)
            return false;
        tick = place.tick;
        return true;
    }
    // The last signature that begins at or before the place's bar.
    auto it = std::upper_bound(signatures_.begin(), signatures_.end(), place.bar,
                               [](uint64_t b, const signature& s) { return b < s.bar; });
    const signature& s = *(it - 1);
    if (place.beat > s.numerator || place.tick >= s.beatticks || place.bar - s.bar > UINT32_MAX)
        return false;
    const uint64_t t = s.tick + (place.bar - s.bar) * s.barticks() +
                       static_cast<uint64_t>(place.beat - 1) * s.beatticks + place.tick;
    // Within the signature's reach: before the next one, which may have cut
    // the last bar short.
    if (t > (it == signatures_.end() ? UINT32_MAX : it->tick - 1ull))
        return false;
    tick = static_cast<uint32_t>(t);
    return true;
}

}  // namespace tonkit
