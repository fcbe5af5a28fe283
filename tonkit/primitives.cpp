// The primitive reads, each through consume() and so through the virtual
// peek() (only the tight track loop and the channel scan read the window
// directly, and only where peek is the library's own).
#include "vocabulary.h"

namespace tonkit {

using detail::be16;
using detail::be24;
using detail::be32;

// consume, readbyte and peek are inline in the header; what is left here is
// their failure path and the multi-byte reads.
const uint8_t* midireader::consumeslow(uint16_t n)
{
    if (buffersize() == 0) {
        error("out of memory");
    } else if (buffersize() < n) {
        // Not fatal: events longer than the window are handed over in the
        // file by the decoders, so only fixed-size requests end up here.
        warning("midi event larger than internal bufsize ignored");
    } else if (n > 0) {
        error("unexpected end of file");
        stopreading();
    }
    return nullptr;
}

uint16_t midireader::read16()
{
    const uint8_t* p = consume(2);
    return p != nullptr ? be16(p) : 0;
}

uint32_t midireader::read24()
{
    const uint8_t* p = consume(3);
    return p != nullptr ? be24(p) : 0;
}

uint32_t midireader::read32()
{
    const uint8_t* p = consume(4);
    return p != nullptr ? be32(p) : 0;
}

uint32_t midireader::readvarlenslow(const uint8_t* next, uint32_t value, int taken)
{
    // next is what readvarlen's peek(1) gave: each byte is consumed here as
    // readbyte would have consumed it.
    for (int i = taken; i < 4; ++i) {
        if (i > taken)
            next = peek(1);
        if (next == nullptr) {
            consumeslow(1);
            error("unexpected end of file");
            abort_ = 1;
            return 0;
        }
        ++pos_;
        const uint8_t b = next[0];
        ++varlenbytes_;
        value = value << 7 | (b & 0x7F);
        if ((b & 0x80) == 0)
            break;
    }
    return value;
}

int midireader::skip(int32_t n)
{
    if (n < 0)
        return 0;
    if (static_cast<int64_t>(pos_) + n > midilength())
        return 0;
    pos_ += n;
    return 1;
}

void midireader::seek(int32_t position)
{
    if (position >= 0)
        pos_ = position;
}

}  // namespace tonkit
