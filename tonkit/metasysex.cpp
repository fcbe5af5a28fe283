// Meta events (FF) and system exclusive events (F0, F7): in-window delivery
// for data that fits, in-file delivery for data that does not, the meta type
// decoding and the search for the end of system exclusive data.
#include "tonkit.h"

#include "vocabulary.h"

namespace tonkit {

namespace {
const char* const textkinds[8] = {nullptr,      "text",  "copyright", "trackname",
                                  "instrument", "lyric", "marker",    "cuepoint"};
}  // namespace

// A meta event of len bytes at start, all in the window: the known types to
// their handlers, texts to text(), everything else (and a known type of the
// wrong length) to meta(). 0 when a read fails.
// Inline: readmeta is its one caller, and a call per meta event costs.
TONKIT_INLINE int midireader::decodemeta(int16_t type, uint16_t len, int32_t start, int32_t end)
{
    const eventkind kind = detail::metakind(type, len);
    if (kind == eventkind::text || kind == eventkind::meta) {
        const uint8_t* data = consume(len);
        if (data == nullptr)
            return 0;
        if (kind == eventkind::text)
            text(type, len, type <= 0x07 ? textkinds[type] : nullptr, data);
        else
            meta(type, len, data);
        return 1;
    }
    switch (type) {
    case 0x00: sequencenumber(read16()); break;
    case 0x20: channelprefix(readbyte()); break;
    case 0x21: portprefix(readbyte()); break;
    case 0x2F:
        // Real files often carry bytes after their end-of-track event;
        // they are reported and then read as further events.
        if (start < end) {
            char message[80];
            std::snprintf(message, sizeof message, "%ld bytes garbage at end of track %d",
                          static_cast<long>(end - start), static_cast<int>(track_));
            warning(message);
        }
        endoftrack();
        break;
    case 0x51:
        // Stored first, so the new tempo governs the next delta time.
        msperbeat_ = static_cast<int32_t>(read24());
        notetempo();
        tempo(msperbeat_);
        break;
    case 0x54: {
        const uint8_t* d = consume(5);
        if (d == nullptr)
            return 0;
        smpteoffset(d[0] >> 5, d[0] & 0x1F, d[1], d[2], d[3], d[4]);
        break;
    }
    case 0x58: {
        // Consumed from the window right before the handler: the event
        // adapter reads these four bytes again there, with the exponent the
        // handler's denominator cannot carry.
        const uint8_t* d = consume(4);
        if (d == nullptr)
            return 0;
        // Exponents of 16 and above give 0: no 16-bit power of two.
        const uint16_t denominator = d[1] < 16 ? static_cast<uint16_t>(1u << d[1]) : 0;
        timesignature(d[0], denominator, d[2], d[3]);
        break;
    }
    case 0x59: {
        const uint8_t* d = consume(2);
        if (d == nullptr)
            return 0;
        const int16_t sf = static_cast<int8_t>(d[0]);
        const int16_t mi = static_cast<int8_t>(d[1]);
        if (detail::keysignaturevalid(sf, mi))
            keysignature(sf, mi);
        else
            meta(0x59, 2, d);
        break;
    }
    default:  // none: metakind() knows only the types above
        break;
    }
    return 1;
}

// Which form a meta event arrives in: undecoded (raw masks), in the file
// (longer than the window holds) or decoded from the window.
int midireader::readmeta(int32_t end)
{
    const int16_t type = readbyte();
    if (type < 0)
        return 0;
    const uint32_t length = readvarlen();
    if (abort_)
        return 0;
    const int32_t start = pos_;
    // Wherever the handlers leave the position, the event ends here.
    const int32_t after = detail::endof(start, length);

    if (rawmask_ & rawsystem) {
        // The raw event covers the type byte, the length field and the data.
        const uint32_t rawlength = length + varlenbytes_ + 1;
        const int32_t begin = start - varlenbytes_ - 1;
        seek(begin);
        if (rawlength <= available(begin)) {
            const uint8_t* data = consume(static_cast<uint16_t>(rawlength));
            if (data == nullptr)
                return 0;
            rawevent(0xFF, static_cast<uint16_t>(rawlength), data);
        } else {
            rawfileevent(0xFF, file(), begin, static_cast<int32_t>(rawlength));
        }
    } else if ((rawmask_ & rawmeta) && type != 0x2F) {
        if (length < available(start)) {
            const uint8_t* data = consume(static_cast<uint16_t>(length));
            if (data == nullptr)
                return 0;
            meta(type, static_cast<uint16_t>(length), data);
        } else {
            metafile(type, file(), start, static_cast<int32_t>(length));
        }
    } else if (length > available(start)) {
        metafile(type, file(), start, static_cast<int32_t>(length));
    } else if (!decodemeta(type, static_cast<uint16_t>(length), start, end)) {
        return 0;
    }
    seek(after);
    return 1;
}

int midireader::readsysex(int32_t end)
{
    const uint32_t limit = end > pos_ ? static_cast<uint32_t>(end - pos_) : 0;
    const uint32_t length = scansysex(limit);
    if (length == 0) {
        error("end of sysex not found");
        return 0;
    }
    const int32_t start = pos_;
    if (length < available(start)) {
        const uint16_t len = static_cast<uint16_t>(length);
        const uint8_t* data = consume(len);
        if (data == nullptr)
            return 0;
        if (rawmask_ & rawsysex) {
            if (rawmask_ & rawsystem)
                rawevent(0xF0, len, data);
            else
                sysex(len, data);
        } else if (matchsysex(gmonpattern, data, len)) {
            gmon();
        } else if (matchsysex(gsresetpattern, data, len)) {
            gsreset();
        } else if (matchsysex(gsexitpattern, data, len)) {
            gsexit();
        } else if (matchsysex(xgonpattern, data, len)) {
            xgon();
        } else {
            sysex(len, data);
        }
    } else {
        skip(static_cast<int32_t>(length));
        if (rawmask_ & rawsystem)
            rawfileevent(0xF0, file(), start, static_cast<int32_t>(length));
        else
            sysexfile(file(), start, static_cast<int32_t>(length));
    }
    return 1;
}

uint32_t midireader::scansysex(uint32_t limit)
{
    const int32_t start = pos_;
    uint32_t n = available(pos_);
    if (limit < n)
        n = limit;
    const uint8_t* p = peek(static_cast<uint16_t>(n));
    if (p == nullptr)
        return 0;

    // The length field, decoded from the window alone.
    uint32_t length = 0;
    const uint32_t field = detail::varlenat(p, n, length);
    if (field != 0) {
        // One- and two-byte fields are usually decided inside the window.
        if (field <= 2 && n >= length + field && p[length + field - 1] == 0xF7) {
            consume(static_cast<uint16_t>(field));
            return length;
        }
        // The field may still be right for data beyond the window.
        if (length <= limit && length > 0) {
            seek(detail::endof(start, static_cast<int64_t>(field) + length - 1));
            const uint8_t* last = peek(1);
            if (last != nullptr && last[0] == 0xF7) {
                seek(start + static_cast<int32_t>(field));
                return length;
            }
        }
    }

    // No usable length field (real files sometimes leave it out): the data
    // runs from just after the status byte to the first F7.
    seek(start);
    for (uint32_t count = 1; count <= limit; ++count) {
        const int16_t b = readbyte();
        if (b < 0)
            break;
        if (b == 0xF7) {
            seek(start);
            return count;
        }
    }
    seek(start);
    return 0;
}

}  // namespace tonkit
