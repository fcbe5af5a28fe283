// The four known system exclusive messages and the length helpers shared by
// the reader (pattern matching) and the writer (message lengths).
#include "vocabulary.h"

namespace tonkit {

const uint8_t gmonpattern[5] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
const uint8_t gsresetpattern[10] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
const uint8_t gsexitpattern[10] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7};
const uint8_t xgonpattern[8] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

int matchsysex(const uint8_t* pattern, const uint8_t* data, uint16_t length)
{
    if (pattern[0] == 0xF0)
        ++pattern;
    // The pattern ends in F7, so the loop never reads past it; data is read
    // only while length bytes remain.
    for (uint16_t i = 0; length > 0; ++i) {
        const uint8_t p = pattern[i];
        const uint8_t d = data[i];
        // A device number 10..1F stands for any of the 16 devices.
        if (i == 1 && p >= 0x10 && p <= 0x1F) {
            if ((p & 0xF0) != (d & 0xF0))
                return 0;
        } else if (p != d) {
            return 0;
        }
        --length;
        if (p == 0xF7)
            break;
    }
    return length == 0 ? 1 : 0;
}

int32_t sysexsize(int32_t count, const uint8_t* data)
{
    if (count < 0 || data == nullptr)
        return count < 0 ? count : 0;
    // count 0 means "up to the first F7", also after a leading F0 is
    // skipped. A given length that only held the F0 leaves nothing: searching
    // on would read past the caller's bytes.
    const bool unbounded = count == 0;
    if (data[0] == 0xF0) {
        ++data;
        if (!unbounded && --count == 0)
            return 0;
    }
    if (unbounded) {
        int32_t i = 0;
        while (data[i] != 0xF7)
            ++i;
        return i + 1;
    }
    for (int32_t i = 0; i < count; ++i)
        if (data[i] == 0xF7)
            return i + 1;
    return count;
}

int32_t sysexfilesize(FILE* file, int32_t position, int32_t count)
{
    if (file == nullptr)
        return count;
    const detail::keepposition kept(file);
    std::fseek(file, position, SEEK_SET);
    int c = std::fgetc(file);
    if (c == 0xF0) {
        --count;
        c = std::fgetc(file);
    }
    int32_t i = 0;
    while (c != EOF && c != 0xF7 && i < count) {
        ++i;
        c = std::fgetc(file);
    }
    return c == 0xF7 ? i + 1 : count;
}

}  // namespace tonkit
