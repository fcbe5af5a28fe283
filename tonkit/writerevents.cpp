// midiwriter: the event writers and the writer's running status.
//
// Running status is narrow on purpose: only note-off and note-on statuses are
// ever left out, and a note-off of velocity 0 after a note-on is written as a
// note-on, so a run of notes on one channel needs one status byte.
//
// Data a caller hands over is never read past its given length:
//  - sysex(length, data) examines at most length bytes when length is not 0.
//    Length 0 means "up to and including the first F7" (the stored patterns
//    use it), also when the data begins with F0: that F0 is skipped and the
//    search starts behind it. The caller must then supply an F7.
//  - sysex without data, metafile and rawfileevent without a file, and
//    sysexfile without a byte at its offset write nothing and leave the
//    pending delta time pending.
//  - Lengths of data in another file are held to what the file has, so a
//    length field written ahead of copied bytes always matches them.
#include "vocabulary.h"

namespace tonkit {

using detail::keepposition;

namespace {

// Bytes of file from offset to its end (0 if none); the position is kept.
int32_t bytesleft(FILE* file, int32_t offset)
{
    if (file == nullptr || offset < 0)
        return 0;
    long end = -1;
    {
        const keepposition kept(file);
        if (std::fseek(file, 0, SEEK_END) == 0)
            end = std::ftell(file);
    }
    if (end <= offset)
        return 0;
    const long left = end - offset;
    return left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

// The byte of file at offset, or -1; the position is kept.
int byteat(FILE* file, int32_t offset)
{
    if (offset < 0)
        return -1;
    const keepposition kept(file);
    int c = -1;
    if (std::fseek(file, offset, SEEK_SET) == 0)
        c = std::fgetc(file);
    return c == EOF ? -1 : c;
}

}  // namespace

// ---- event openings: the pending delta time, then the status ----

void midiwriter::beginchannel(int16_t kind, int16_t channel)
{
    TONKIT_ASSERT(channel >= 0 && channel < 16);
    writedelta();
    writecommand(static_cast<int16_t>(kind + channel));
}

void midiwriter::begincommand(int16_t code)
{
    writedelta();
    writecommand(code);
}

void midiwriter::beginmeta(int16_t type, uint32_t length)
{
    writedelta();
    writecommand(0xFF);
    writebyte(type);
    writevar(length);
}

// ---- status bytes ----

void midiwriter::writecommand(int16_t code)
{
    code = static_cast<int16_t>(code & 0xFF);
    TONKIT_ASSERT(code >= 0x80);
    if (!(userunningstatus != 0 && code == runningstatus_ && code <= 0x9F))
        writebyte(code);
    runningstatus_ = code;
    if (code < 0xF0) {
        channelstatus_ = code;
        run_ = 0;
    } else {
        // No source had this event: nothing behind it keeps a status its
        // source left to running status.
        run_ = foreignrun;
    }
}

// ---- channel messages ----

void midiwriter::noteon(int16_t channel, int16_t note, int16_t velocity)
{
    // A first data byte with bit 7 set would read back as a status byte, so
    // such an event never leaves its status out.
    if (note & 0x80)
        runningstatus_ = -1;
    beginchannel(0x90, channel);
    writebyte(note);
    writebyte(velocity);
}

void midiwriter::noteoff(int16_t channel, int16_t note, int16_t velocity)
{
    // After a note-on status a silent note-on ends the note without breaking
    // the run of note statuses.
    const bool asnoteon = velocity == 0 && runningstatus_ >= 0x90 && runningstatus_ <= 0x9F;
    if (note & 0x80)
        runningstatus_ = -1;  // as in noteon
    beginchannel(asnoteon ? 0x90 : 0x80, channel);
    writebyte(note);
    writebyte(velocity);
}

void midiwriter::polypressure(int16_t channel, int16_t note, int16_t pressure)
{
    beginchannel(0xA0, channel);
    writebyte(note);
    writebyte(pressure);
}

void midiwriter::control(int16_t channel, int16_t controller, int16_t value)
{
    beginchannel(0xB0, channel);
    writebyte(controller);
    writebyte(value);
}

void midiwriter::programchange(int16_t channel, int16_t program)
{
    beginchannel(0xC0, channel);
    writebyte(program);
}

void midiwriter::channelpressure(int16_t channel, int16_t pressure)
{
    beginchannel(0xD0, channel);
    writebyte(pressure);
}

void midiwriter::pitchbend(int16_t channel, uint16_t value)
{
    beginchannel(0xE0, channel);
    writebyte(static_cast<int16_t>(value & 0x7F));
    writebyte(static_cast<int16_t>((value >> 7) & 0x7F));
}

#define TONKIT_SHORTCUT(name, number) TONKIT_CONTROLSHORTCUT(midiwriter, name, number)
TONKIT_CONTROLLERS(TONKIT_SHORTCUT)
#undef TONKIT_SHORTCUT

void midiwriter::pitchbendrange(int16_t channel, int16_t semitones)
{
    rpnmsb(channel, 0);
    rpnlsb(channel, 0);
    dataentry(channel, semitones);
}

// ---- system common and real-time ----

void midiwriter::songposition(uint16_t position)
{
    begincommand(0xF2);
    writebyte(static_cast<int16_t>(position & 0x7F));
    writebyte(static_cast<int16_t>((position >> 7) & 0x7F));
}

void midiwriter::songselect(int16_t song)
{
    begincommand(0xF3);
    writebyte(song);
}

void midiwriter::tunerequest() { begincommand(0xF6); }

void midiwriter::timingclock() { begincommand(0xF8); }

void midiwriter::realtimestart() { begincommand(0xFA); }

void midiwriter::realtimecontinue() { begincommand(0xFB); }

void midiwriter::realtimestop() { begincommand(0xFC); }

void midiwriter::activesensing() { begincommand(0xFE); }

// ---- meta events ----

void midiwriter::meta(int16_t type, uint16_t length, const uint8_t* data)
{
    if (data == nullptr)
        length = 0;
    beginmeta(type, length);
    writebytes(length, data);
}

void midiwriter::text(int16_t type, uint16_t length, const uint8_t* data)
{
    meta(type, length, data);
}

void midiwriter::metafile(int16_t type, FILE* file, int32_t offset, int32_t length)
{
    if (file == nullptr)
        return;
    const int32_t left = bytesleft(file, offset);
    if (length < 0)
        length = 0;
    if (length > left)
        length = left;
    beginmeta(type, static_cast<uint32_t>(length));
    writefilebytes(file, offset, length);
}

// A meta event whose data is one number of length bytes, high byte first.
void midiwriter::metanumber(int16_t type, uint16_t length, uint32_t value)
{
    beginmeta(type, length);
    for (int shift = 8 * (length - 1); shift >= 0; shift -= 8)
        writebyte(static_cast<int16_t>((value >> shift) & 0xFF));
}

void midiwriter::sequencenumber(uint16_t number) { metanumber(0x00, 2, number); }
void midiwriter::channelprefix(int16_t channel) { metanumber(0x20, 1, channel & 0xFF); }
void midiwriter::portprefix(int16_t port) { metanumber(0x21, 1, port & 0xFF); }
void midiwriter::tempo(uint32_t msperbeat) { metanumber(0x51, 3, msperbeat); }

void midiwriter::smpteoffset(int16_t rate, int16_t hours, int16_t minutes, int16_t seconds,
                             int16_t frames, int16_t subframes)
{
    beginmeta(0x54, 0x05);
    writebyte(static_cast<int16_t>(((rate << 5) + (hours & 0x1F)) & 0xFF));
    writebyte(minutes);
    writebyte(seconds);
    writebyte(frames);
    writebyte(subframes);
}

void midiwriter::timesignature(int16_t numerator, uint16_t denominator, int16_t clocks,
                               int16_t thirtyseconds)
{
    int16_t log2denom = 0;
    while (log2denom <= 8 && (1u << log2denom) != denominator)
        ++log2denom;
    if (log2denom > 8) {
        // Not a caller's mistake alone: a program that hands the reader's
        // timesignature() on to here passes what a file holds (2^9..2^15,
        // or 0 for an exponent of 16 and more). The copier never comes here,
        // as midiwriter::event writes the event's own bytes. Reported, and
        // a quarter note stands in for the value the byte cannot express.
        tonkit_assertreport("(1 << log2denom) == denom", __LINE__);
        log2denom = 2;
    }
    beginmeta(0x58, 0x04);
    writebyte(numerator);
    writebyte(log2denom);
    writebyte(clocks);
    writebyte(thirtyseconds);
}

void midiwriter::keysignature(int16_t sharpsflats, int16_t minor)
{
    beginmeta(0x59, 0x02);
    writebyte(sharpsflats);
    writebyte(minor);
}

// ---- system exclusive ----

void midiwriter::sysex(uint16_t length, const uint8_t* data)
{
    if (data == nullptr)
        return;
    // sysexsize skips one leading F0 just as the data pointer does here, so
    // n counts the bytes behind it.
    const int32_t n = sysexsize(length, data);
    if (data[0] == 0xF0)
        ++data;
    begincommand(0xF0);
    if (n <= 0 || data[n - 1] != 0xF7) {
        const int32_t m = n > 0 ? n : 0;
        writevar(static_cast<uint32_t>(m) + 1);
        writeblock(static_cast<uint32_t>(m), data);
        writebyte(0xF7);
    } else {
        writevar(static_cast<uint32_t>(n));
        writeblock(static_cast<uint32_t>(n), data);
    }
}

void midiwriter::sysexfile(FILE* file, int32_t offset, int32_t length)
{
    if (file == nullptr)
        return;
    const int first = byteat(file, offset);
    if (first < 0)
        return;
    const keepposition kept(file);
    if (length < 0)
        length = 0;
    // sysexfilesize skips one leading F0 itself and counts from behind it.
    int32_t n = sysexfilesize(file, offset, length);
    if (first == 0xF0)
        ++offset;
    begincommand(0xF0);
    // Never announce more bytes than the file holds.
    const int32_t left = bytesleft(file, offset);
    if (n < 0)
        n = 0;
    if (n > left)
        n = left;
    if (n == 0 || byteat(file, offset + n - 1) != 0xF7) {
        writevar(static_cast<uint32_t>(n) + 1);
        writefilebytes(file, offset, n);
        writebyte(0xF7);
    } else {
        writevar(static_cast<uint32_t>(n));
        writefilebytes(file, offset, n);
    }
}

void midiwriter::gmon() { sysex(0, gmonpattern); }
void midiwriter::gsreset() { sysex(0, gsresetpattern); }
void midiwriter::gsexit() { sysex(0, gsexitpattern); }
void midiwriter::xgon() { sysex(0, xgonpattern); }

// ---- undecoded events ----

void midiwriter::rawevent(int16_t status, uint16_t length, const uint8_t* data)
{
    if (status == 0xF0) {
        // Raw data has an exact length: an empty message is F0 with its F7
        // only, never a search beyond the given bytes.
        static const uint8_t empty[1] = {0xF7};
        if (length == 0 || data == nullptr)
            sysex(1, empty);
        else
            sysex(length, data);
        return;
    }
    // The writer puts out its own end-of-track event when the track ends,
    // carrying the pending delta time.
    if (status == 0xFF && length == 2 && data != nullptr && data[0] == 0x2F && data[1] == 0x00)
        return;
    if (length > 0 && data != nullptr && (data[0] & 0x80))
        runningstatus_ = -1;  // as in noteon
    begincommand(status);
    writebytes(length, data);
}

void midiwriter::rawfileevent(int16_t status, FILE* file, int32_t offset, int32_t length)
{
    if (status == 0xF0) {
        sysexfile(file, offset, length);
        return;
    }
    if (file == nullptr)
        return;
    if (status == 0xFF && length > bytesleft(file, offset)) {
        rawmetacutoff(file, offset);
        return;
    }
    begincommand(status);
    writefilebytes(file, offset, length);
}

// A raw meta event (type, length field, data) that its source file cuts
// off: copied as it stands, its length field would claim bytes the copy
// does not have and swallow the events written after it. It is written as
// the meta event of the data that is there instead.
void midiwriter::rawmetacutoff(FILE* file, int32_t offset)
{
    const int type = byteat(file, offset);
    if (type < 0)
        return;  // nothing there: nothing written, as for an empty source
    uint8_t field[4];
    uint32_t n = 0;
    while (n < 4) {
        const int c = byteat(file, offset + 1 + static_cast<int32_t>(n));
        if (c < 0)
            break;
        field[n++] = static_cast<uint8_t>(c);
    }
    uint32_t length = 0;
    const uint32_t taken = detail::varlenat(field, n, length);
    metafile(static_cast<int16_t>(type), file, offset + 1 + static_cast<int32_t>(taken),
             taken == 0 ? 0 : static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length));
}

}  // namespace tonkit
