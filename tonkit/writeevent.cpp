// midiwriter::event: an event value written as its source wrote it.
//
// Running status is decided per event: an event that the source wrote under
// running status is written without its status byte whenever a reader would
// still know the status (the last channel status of the track, which meta
// and sysex events leave alone, as the reader keeps it); an event whose
// source wrote the status writes it. Only events without a source encoding
// follow the writer's library-wide rule.
#include "vocabulary.h"

#include <cstring>

namespace tonkit {

namespace {

// A variable-length quantity in bytes bytes when the value fits them (else
// in the fewest it needs); unended: four bytes, the last with bit 7 too, as
// some files have them (the reader stops after four).
void writequantity(midiwriter& w, uint32_t value, int bytes, bool unended)
{
    int n = unended ? 4 : detail::varlensize(value);
    if (!unended && bytes > n && bytes <= 4)
        n = bytes;
    for (int i = n - 1; i > 0; --i)
        w.writebyte(static_cast<int16_t>(0x80 | ((value >> (7 * i)) & 0x7F)));
    w.writebyte(static_cast<int16_t>((value & 0x7F) | (unended ? 0x80 : 0)));
}

}  // namespace

void midiwriter::writedelta(int bytes)
{
    writequantity(*this, pendingdelta_ & detail::maxvarlen, bytes,
                  bytes == (midievent::deltaunended & midievent::deltabytesmask));
    pendingdelta_ = 0;
}

void midiwriter::writeblock(uint32_t count, const uint8_t* data)
{
    while (count > 0) {
        const uint16_t piece = count > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
        writebytes(piece, data);
        data += piece;
        count -= piece;
    }
}

void midiwriter::writestatus(uint8_t status, bool omit)
{
    if (!omit)
        writebyte(status);
    runningstatus_ = status;
    if (status < 0xF0)
        channelstatus_ = status;
}


void midiwriter::event(const midievent& e)
{
    const uint8_t status = e.status();
    const uint8_t* p = e.payload();
    const uint32_t n = e.size();

    switch (e.kind()) {
    case eventkind::pitchbendrange:
        pitchbendrange(e.channel(), e.value());
        return;
    case eventkind::rawevent:
    case eventkind::rawfileevent:
        if (status == 0xF0 || status == 0xF7 || status < 0x80 || n > 0xFFFF)
            break;  // written by its bytes below
        rawevent(status, static_cast<uint16_t>(n), p);
        return;
    default:
        break;
    }
    if (status < 0x80)
        return;  // no status byte: nothing a file could hold

    if (status < 0xF0) {
        const uint16_t count = detail::channeldatalength(status);
        const uint8_t first = n > 0 ? p[0] : 0;
        bool omit;
        // A first data byte with bit 7 set would read back as a status.
        if (first & 0x80)
            omit = false;
        else if (e.encoding() & midievent::statusknown)
            omit = e.runningstatus() && channelstatus_ == status;
        else
            omit = userunningstatus != 0 && runningstatus_ == status && status <= 0x9F;
        writedelta(e.deltabytes());
        writestatus(status, omit);
        for (uint16_t i = 0; i < count; ++i)
            writebyte(i < n ? p[i] : 0);
        return;
    }

    if (status == 0xFF) {
        const uint8_t type = n > 0 ? p[0] : 0;
        const uint32_t length = n > 0 ? n - 1 : 0;
        writedelta(e.deltabytes());
        writestatus(0xFF, false);
        writebyte(type);
        writequantity(*this, length, e.lengthbytes(),
                      e.lengthbytes() == (midievent::lengthunended >> 3));
        writeblock(length, p + 1);
        if (type == 0x2F)
            endoftrackwritten_ = 1;
        return;
    }

    if (status == 0xF0 || status == 0xF7) {
        writedelta(e.deltabytes());
        writestatus(status, false);
        // Without a length field the message is found by its F7, which
        // must then be its last byte and its only one.
        bool field = e.haslengthfield();
        if (!field && (n == 0 || std::memchr(p, 0xF7, n) != p + n - 1))
            field = true;
        if (field)
            writequantity(*this, n, e.haslengthfield() ? e.lengthbytes() : 0, false);
        writeblock(n, p);
        return;
    }

    // System common and real-time messages: the status and the bytes held.
    writedelta(e.deltabytes());
    writestatus(status, false);
    writeblock(n, p);
}

}  // namespace tonkit
