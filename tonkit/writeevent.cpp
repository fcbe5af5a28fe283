// midiwriter::event: an event value written as its source wrote it.
//
// Running status is decided per event: an event that the source wrote under
// running status is written without its status byte where a reader still
// knows the status: behind a channel event of that status, or behind the
// very meta, sysex or system events that stood before it in its source (a
// reader that keeps running status across them, as this library's does,
// read the source so; nothing an edit puts there keeps it). An event whose
// source wrote the status writes it. Only events without a source encoding
// follow the writer's library-wide rule, which leaves out only a note's
// status repeated by the note before.
#include "vocabulary.h"

#include <cstring>

namespace tonkit {

namespace {

// The opening of an event (delta time, status, a meta type and length
// field, a channel message's data), gathered so that it reaches the stream
// in one piece: the stream's window is asked once per event, not per byte.
struct opening {
    uint8_t bytes[16];
    uint16_t n = 0;

    void add(uint8_t b) { bytes[n++] = b; }
    // A variable-length quantity in bytes bytes when the value fits them
    // (else in the fewest it needs); unended: four bytes, the last with bit
    // 7 too, as some files have them (the reader stops after four).
    void quantity(uint32_t value, int want, bool unended)
    {
        int count = unended ? 4 : detail::varlensize(value);
        if (!unended && want > count && want <= 4)
            count = want;
        for (int i = count - 1; i > 0; --i)
            add(static_cast<uint8_t>(0x80 | ((value >> (7 * i)) & 0x7F)));
        add(static_cast<uint8_t>((value & 0x7F) | (unended ? 0x80 : 0)));
    }
};

}  // namespace

void midiwriter::writedelta(int bytes)
{
    opening o;
    o.quantity(pendingdelta_ & detail::maxvarlen, bytes,
               bytes == (midievent::deltaunended & midievent::deltabytesmask));
    pendingdelta_ = 0;
    writebytes(o.n, o.bytes);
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

void midiwriter::notestatus(uint8_t status)
{
    runningstatus_ = status;
    if (status < 0xF0) {
        channelstatus_ = status;
        run_ = 0;
    }
}

void midiwriter::passed(uint64_t run, const midievent& e)
{
    // Only the events behind a channel event can stand before a status left
    // out; those at a track's start are not worth the fingerprint.
    if (channelstatus_ >= 0)
        run_ = run == foreignrun ? foreignrun : eventsource::runwith(run, e);
}

bool midiwriter::knowsstatus(const midievent& e, uint8_t status) const
{
    // Behind a channel event of the same status every reader knows it.
    // Behind meta, sysex or system events only a reader that keeps running
    // status across them does (others take the status for missing, or for
    // the sysex's), so the source's spelling is kept only where those are
    // still the ones that stood before e in its source: an unedited file
    // keeps its bytes, an event an edit put there brings the status back.
    if (runningstatus_ == status)
        return true;
    return channelstatus_ == status && (run_ & 1) != 0 && e.sourcerun() == run_;
}

// A raw meta event (type, length field, data) that its source cut off:
// written as it stands, its length field would claim bytes the copy does
// not have and swallow the events written after it. It is written as the
// meta event of the data that is there instead (nothing without a type).
// False for a whole one.
bool midiwriter::rawmetacutoff(const midievent& e)
{
    const uint8_t* p = e.payload();
    const uint32_t n = e.size();
    if (n == 0)
        return true;
    uint32_t length = 0;
    const uint32_t taken = detail::varlenat(p + 1, n - 1, length);
    const uint32_t there = n - 1 - taken;
    if (taken != 0 && length <= there)
        return false;
    event(midievent::meta(e.tick(), p[0], taken == 0 ? 0 : there, p + 1 + taken));
    return true;
}

// The copier's notes, as event() writes the note its handlers make: the
// delta time in the source's bytes where the value fits them, the status
// left out only where the source left it to running status and a reader
// still knows it (the data bytes are below 0x80).
void midiwriter::copynote(uint32_t delta, uint8_t deltabytes, uint8_t status, bool statusbyte,
                          uint8_t key, uint8_t velocity)
{
    deltatime(delta);
    opening o;
    o.quantity(pendingdelta_ & detail::maxvarlen, eventsource::deltaencoding(delta, deltabytes),
               false);
    pendingdelta_ = 0;
    if (statusbyte || !knowscopiedstatus(status))
        o.add(status);
    notestatus(status);
    o.add(key);
    o.add(velocity);
    writebytes(o.n, o.bytes);
}

void midiwriter::copyrun(const uint8_t* bytes, uint16_t count, uint8_t status)
{
    writebytes(count, bytes);
    notestatus(status);
}

void midiwriter::event(const midievent& e)
{
    const uint8_t status = e.status();
    const uint8_t* p = e.payload();
    const uint32_t n = e.size();

    switch (e.kind()) {
    case eventkind::pitchbendrange: pitchbendrange(e.channel(), e.value()); return;
    case eventkind::rawevent:
    case eventkind::rawfileevent:
        if (status == 0xFF && rawmetacutoff(e))
            return;
        if (status == 0xF0 || status == 0xF7 || status < 0x80 || n > 0xFFFF)
            break;  // written by its bytes below
        if (status < 0xF0) {
            rawevent(status, static_cast<uint16_t>(n), p);
        } else {
            // Written by the raw writer, but as e: the event a source had.
            const uint64_t run = run_;
            rawevent(status, static_cast<uint16_t>(n), p);
            passed(run, e);
        }
        return;
    default: break;
    }
    if (status < 0x80)
        return;  // no status byte: nothing a file could hold

    opening o;
    o.quantity(pendingdelta_ & detail::maxvarlen, e.deltabytes(),
               e.deltabytes() == (midievent::deltaunended & midievent::deltabytesmask));
    pendingdelta_ = 0;

    if (status < 0xF0) {
        const uint16_t count = detail::channeldatalength(status);
        const uint8_t first = n > 0 ? p[0] : 0;
        bool omit;
        // A first data byte with bit 7 set would read back as a status.
        if (first & 0x80)
            omit = false;
        else if (e.encoding() & midievent::statusknown)
            omit = e.runningstatus() && knowsstatus(e, status);
        else
            omit = userunningstatus != 0 && runningstatus_ == status && status <= 0x9F;
        if (!omit)
            o.add(status);
        notestatus(status);
        for (uint16_t i = 0; i < count; ++i)
            o.add(i < n ? p[i] : 0);
        writebytes(o.n, o.bytes);
        return;
    }

    o.add(status);
    notestatus(status);
    passed(run_, e);
    if (status == 0xFF) {
        const uint8_t type = n > 0 ? p[0] : 0;
        const uint32_t length = n > 0 ? n - 1 : 0;
        o.add(type);
        o.quantity(length, e.lengthbytes(), e.lengthbytes() == (midievent::lengthunended >> 3));
        writebytes(o.n, o.bytes);
        writeblock(length, p + 1);
        if (type == 0x2F)
            endoftrackwritten_ = 1;
        return;
    }

    if (status == 0xF0 || status == 0xF7) {
        // Without a length field the message is found by its F7, which
        // must then be its last byte and its only one.
        bool field = e.haslengthfield();
        if (!field && (n == 0 || std::memchr(p, 0xF7, n) != p + n - 1))
            field = true;
        if (field)
            o.quantity(n, e.haslengthfield() ? e.lengthbytes() : 0, false);
    }
    // A sysex's data; a system common or real-time message's bytes.
    writebytes(o.n, o.bytes);
    writeblock(n, p);
}

}  // namespace tonkit
