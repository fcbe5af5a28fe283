// Internal helpers for file positions taken from file fields.
#ifndef TONKIT_POSITIONS_H
#define TONKIT_POSITIONS_H

#include <cstdint>

namespace tonkit_detail {

// pos + length as a 32-bit signed position. Lengths come from files and may
// be as large as 2^32 - 1; the sum is taken in 64 bits and held at the
// largest position, past the end of any readable file, so that a huge length
// fails cleanly instead of wrapping back into the data.
inline int32_t endof(int32_t pos, int64_t length)
{
    const int64_t end = static_cast<int64_t>(pos) + length;
    if (end > INT32_MAX)
        return INT32_MAX;
    if (end < 0)
        return -1;
    return static_cast<int32_t>(end);
}

inline uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace tonkit_detail

#endif
