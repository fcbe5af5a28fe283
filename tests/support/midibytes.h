// Byte strings and the pieces of a Standard MIDI File, for building test
// inputs byte by byte.
#ifndef TONKIT_TESTS_MIDIBYTES_H
#define TONKIT_TESTS_MIDIBYTES_H

#include <cstdint>
#include <vector>

using bytes = std::vector<uint8_t>;

inline bytes operator+(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bytes be32bytes(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A variable-length quantity (any number of 7-bit groups, so tests can
// also build ones the format does not allow).
inline bytes varlen(uint32_t v)
{
    bytes out{static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7)
        out.insert(out.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    return out;
}

// The end-of-track event with a delta time of 0.
inline const bytes eot{0x00, 0xFF, 0x2F, 0x00};

// A header chunk of the usual 6-byte body.
inline bytes mthd(uint16_t format, uint16_t ntracks, uint16_t division)
{
    const auto be16 = [](uint16_t v) {
        return bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    };
    return bytes{'M', 'T', 'h', 'd'} + be32bytes(6) + be16(format) + be16(ntracks) + be16(division);
}

// A track chunk around the given event bytes.
inline bytes mtrk(const bytes& events)
{
    return bytes{'M', 'T', 'r', 'k'} + be32bytes(static_cast<uint32_t>(events.size())) + events;
}

// A format-0 (or other) file of one track.
inline bytes smf(const bytes& events, uint16_t format = 0, uint16_t division = 96)
{
    return mthd(format, 1, division) + mtrk(events);
}

// A format-1 (or other) file of a track chunk around each of the event
// strings, the header counting them.
inline bytes tracksfile(const std::vector<bytes>& tracks, uint16_t format = 1,
                        uint16_t division = 96)
{
    bytes out = mthd(format, static_cast<uint16_t>(tracks.size()), division);
    for (const bytes& events : tracks)
        out = out + mtrk(events);
    return out;
}

#endif
