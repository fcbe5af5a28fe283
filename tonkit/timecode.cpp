// SMPTE timecode from microseconds.
#include "timecode.h"

#include <cstdio>

namespace tonkit {

timecode totimecode(int64_t microseconds, smpterate rate)
{
    const uint64_t us = microseconds > 0 ? static_cast<uint64_t>(microseconds) : 0;
    // Hundredths of a frame begun: us * fps * 100 / 10^6, where 29.97 is
    // 30000 / 1001. The divisions go first so that no product can pass 64
    // bits: a second holds a whole number of them at every rate but 29.97,
    // and 1001 seconds at that one.
    const bool drop = rate == smpterate::fps2997drop;
    const uint64_t fps = rate == smpterate::fps24 ? 24 : rate == smpterate::fps25 ? 25 : 30;
    const uint64_t period = drop ? 1001000000 : 1000000;   // microseconds of a block
    const uint64_t perblock = drop ? 3000000 : fps * 100;  // hundredths in a block
    const uint64_t hundredths = us / period * perblock + us % period * perblock / period;
    uint64_t frame = hundredths / 100;

    timecode tc;
    tc.subframes = static_cast<uint8_t>(hundredths % 100);
    if (drop) {
        // Ten minutes hold 17982 frames; the labels skipped are 18 in every
        // ten minutes, and 2 in each minute after a block's first.
        const uint64_t blocks = frame / 17982, rest = frame % 17982;
        frame += 18 * blocks + (rest > 1 ? 2 * ((rest - 2) / 1798) : 0);
    }
    tc.frames = static_cast<uint8_t>(frame % fps);
    const uint64_t secs = frame / fps;
    tc.seconds = static_cast<uint8_t>(secs % 60);
    tc.minutes = static_cast<uint8_t>(secs / 60 % 60);
    const uint64_t hours = secs / 3600;
    tc.hours = hours > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(hours);
    return tc;
}

timecode totimecode(const miditempomap& map, uint32_t tick, smpterate rate)
{
    return totimecode(map.microseconds(tick), rate);
}

std::string timecode::text(smpterate rate) const
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lu:%02u:%02u%c%02u.%02u",
                  static_cast<unsigned long>(hours), minutes, seconds,
                  rate == smpterate::fps2997drop ? ';' : ':', frames, subframes);
    return buffer;
}

}  // namespace tonkit
