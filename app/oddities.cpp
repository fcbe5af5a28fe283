/*
 * Turns the parts of a parsed file, fed in as a decoder meets them, into a list of oddities in the
 * order first found. The feeding calls go header(), then for each track trackstart(), its events
 * and trackend(), and last tail(). event() sends each message to a handler by its status byte, and
 * the handlers judge the raw bytes, not decoded values. All of them end in add(), which merges
 * equal texts into one entry with a count. The flags for the end of track and for running status
 * hold for one track, the list for the whole file.
 */
#include "oddities.h"

#include <cstdio>
#include <cstring>

namespace {

// The fewest bytes a quantity of this value takes.
int leastbytes(uint32_t value)
{
    // Each byte of a quantity carries 7 bits, so 127 takes one byte, 128 two and 16384 three. More
    // than four cannot come up, as quantity() reads no further.
    return value < (1u << 7) ? 1 : value < (1u << 14) ? 2 : value < (1u << 21) ? 3 : 4;
}

// The format must hold exactly one conversion, and it must take a long, as %ld or %02lX do. The
// result is cut at 159 characters.
std::string printf1(const char* format, long a)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

std::string plural(long n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A chunk's tag as the text shows it: in quotes when it is letters and
// digits (as chunk tags are), else its bytes in hex: a tag never carries
// control bytes into a line.
std::string tagtext(const uint8_t* tag)
{
    bool plain = true;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = tag[i];
        plain = plain && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == ' ');
    }
    char text[32];
    if (plain)
        std::snprintf(text, sizeof text, "\"%c%c%c%c\"", tag[0], tag[1], tag[2], tag[3]);
    else
        std::snprintf(text, sizeof text, "%02X %02X %02X %02X", tag[0], tag[1], tag[2], tag[3]);
    return text;
}

// The low four bits are the channel and do not matter here. event() passes only statuses below
// 0xF0, so the default stands for 0xE0.
const char* channelname(uint8_t status)
{
    switch (status & 0xF0) {
    case 0x80: return "note off";
    case 0x90: return "note on";
    case 0xA0: return "key pressure";
    case 0xB0: return "control change";
    case 0xC0: return "program change";
    case 0xD0: return "channel pressure";
    default: return "pitch bend";
    }
}

// The size a meta event of this type has, or -1 for any; sequence numbers
// may also be empty (then told apart by their track's place).
int metasize(uint8_t type)
{
    switch (type) {
    case 0x00: return 2;
    case 0x20: return 1;
    case 0x21: return 1;
    case 0x2F: return 0;
    case 0x51: return 3;
    case 0x54: return 5;
    case 0x58: return 4;
    case 0x59: return 2;
    default: return -1;
    }
}

// Asked only for types to which metasize() gives a size. The end of track has one too, but meta()
// returns before it gets here, so the default is type 0x59 alone.
const char* metaname(uint8_t type)
{
    switch (type) {
    case 0x00: return "sequence number";
    case 0x20: return "channel prefix";
    case 0x21: return "port prefix";
    case 0x51: return "tempo";
    case 0x54: return "SMPTE offset";
    case 0x58: return "time signature";
    default: return "key signature";
    }
}

}  // namespace

int quantity(const uint8_t* p, uint32_t n, uint32_t& value)
{
    value = 0;
    for (uint32_t i = 0; i < n && i < 4; ++i) {
        // The high bit says that another byte follows, the other seven are the value: 0x81 0x48
        // gives 1 * 128 + 72 = 200 and returns 2. A fourth byte ends the number whatever its high
        // bit says. When 0 is returned, value holds only the bits read so far.
        value = (value << 7) | (p[i] & 0x7Fu);
        if ((p[i] & 0x80) == 0 || i == 3)
            return static_cast<int>(i + 1);
    }
    return 0;
}

const char* oddclassname(oddclass c)
{
    // Indexed by the enum's value, so the order must be that of oddclass. A name too many does not
    // compile, but a missing one would leave a null pointer at the end.
    static const char* const names[oddclasscount] = {
        "the header behind other bytes",
        "a header chunk longer than 6 bytes",
        "a division of 0",
        "another chunk where a track belongs",
        "bytes after the last track",
        "a track without an end of track",
        "an end of track that declares data",
        "bytes after the end of track",
        "a meta event of the wrong size",
        "a key signature out of range",
        "a tempo of 0",
        "a data byte of 0x80 or above",
        "a real-time message inside a track",
        "a system common message inside a track",
        "running status across a meta or sysex event",
        "a sysex length field missing or wrong",
        "a number in more bytes than it needs",
    };
    return names[static_cast<uint8_t>(c)];
}

void oddities::add(oddclass kind, const std::string& text, uint16_t track, int32_t offset)
{
    // The text alone is the key. A new text gets the index its entry is about to have in found_;
    // for a known one emplace changes nothing and hands back the old index. The track and offset
    // thus stay those of the first find, and the count, starting at 0, is raised for both cases
    // below.
    const auto found = index_.emplace(text, found_.size());
    if (found.second)
        found_.push_back(oddity{kind, text, track, offset, 0});
    ++found_[found.first->second].count;
}

void oddities::add(oddclass kind, const char* text, uint16_t track, int32_t offset)
{
    add(kind, std::string(text), track, offset);
}

void oddities::header(int32_t offset, uint32_t length, int16_t division, const uint8_t* head,
                      size_t n)
{
    if (offset > 0) {
        // RIFF's RMID and MacBinary put a header of their own before the
        // file; anything else is stray bytes.
        std::string text = "the header behind ";
        // The count n is tested before any byte is compared, since head may hold less than a
        // wrapper's header. A MacBinary header is 128 bytes long, with a zero first and then the
        // length of the file name, 1 to 63.
        if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "RMID", 4) == 0)
            text += "a RIFF wrapper";
        else if (offset == 128 && n >= 2 && head[0] == 0 && head[1] >= 1 && head[1] <= 63)
            text += "a MacBinary wrapper";
        else
            text += plural(offset, "other byte", "other bytes");
        add(oddclass::wrapped, text, 0, offset);
    }
    if (length > 6)
        add(oddclass::headerlength, printf1("a header chunk of %ld bytes, not 6", length), 0,
            offset);
    // The division follows the tag, the chunk length, the format and the track count: 4 + 4 + 2 +
    // 2 = 12 bytes into the header.
    if (division == 0)
        add(oddclass::nodivision, "a division of 0 ticks per quarter note", 0, offset + 12);
}

void oddities::otherchunk(uint16_t track, int32_t offset, const uint8_t* tag, uint32_t length)
{
    add(oddclass::unknownchunk,
        "a chunk " + tagtext(tag) + " of " + plural(length, "byte", "bytes") + ", not a track",
        track, offset);
}

void oddities::trackstart(uint16_t)
{
    // Without this reset the end of one track would silence event() for all tracks after it.
    // endpos_ may stay as it is, because it is read only once endseen_ is set again.
    endseen_ = false;
    afterend_ = false;
    across_ = 0;
}

void oddities::trackend(uint16_t track, int32_t end)
{
    // An end of track of 3 bytes at 100 sets endpos_ to 103; if the chunk ends at 110, this tells
    // of 7 bytes at byte 103.
    if (!endseen_)
        add(oddclass::noendoftrack, "a track that ends without an end of track", track, end);
    else if (end > endpos_ && !afterend_)
        add(oddclass::afterendoftrack,
            plural(end - endpos_, "byte", "bytes") + " after the end of track", track, endpos_);
}

void oddities::tail(int32_t offset, uint32_t n, const uint8_t* bytes, size_t held)
{
    if (n == 0)
        return;
    const std::string size = plural(n, "byte", "bytes");
    std::string text;
    if (held >= 8 && std::memcmp(bytes, "MTrk", 4) == 0) {
        text = "a track beyond the header's count after the last track (" + size + ")";
    } else if (held >= 8 && std::memcmp(bytes, "MThd", 4) == 0) {
        // The order matters: MTrk and MThd are letters too and would otherwise be named as plain
        // chunks by the next branch. That branch knows a readable tag by the quote tagtext() puts
        // first; the hex form never starts with one.
        text = "a second MIDI file after the last track (" + size + ")";
    } else if (held >= 8 && tagtext(bytes)[0] == '"') {
        text = "a chunk " + tagtext(bytes) + " after the last track (" + size + ")";
    } else {
        // Zero bytes are claimed only when every one of the n bytes is at hand; with fewer held,
        // the rest is unknown and only the size is told.
        bool zeros = held >= n;
        for (size_t i = 0; i < held && zeros; ++i)
            zeros = bytes[i] == 0;
        text = zeros ? plural(n, "zero byte", "zero bytes") + " after the last track"
                     : size + " after the last track";
    }
    add(oddclass::trailing, text, 0, offset);
}

void oddities::event(const eventbytes& e)
{
    // What follows an end of track is junk, told once as such at the end.
    if (endseen_)
        return;
    // The delta time stands just before the event, so one of 2 bytes before an event at 30 is
    // placed at 28.
    if (e.deltabytes > leastbytes(e.delta))
        add(oddclass::longnumber, "a delta time written in more bytes than it needs", e.track,
            e.offset - e.deltabytes);
    // The handlers read bytes[0] without a test of their own, so an event without bytes must stop
    // here.
    if (e.size == 0)
        return;
    if (e.status < 0xF0)
        channel(e);
    else if (e.status == 0xFF)
        meta(e);
    else if (e.status == 0xF0 || e.status == 0xF7)
        sysex(e);
    else
        system(e);
}

void oddities::system(const eventbytes& e)
{
    if (e.status >= 0xF8)
        add(oddclass::realtime, printf1("a real-time message (%02lX)", e.status), e.track,
            e.offset);
    else
        add(oddclass::systemcommon, printf1("a system common message (%02lX)", e.status), e.track,
            e.offset);
}

void oddities::channel(const eventbytes& e)
{
    // A first byte below 0x80 is data, so the status was left out. across_ is not cleared by such
    // an event: every further one after a meta or sysex event counts as well, until a status byte
    // is written out.
    const bool running = e.bytes[0] < 0x80;
    if (running && across_ != 0)
        add(oddclass::runningacross,
            across_ == 1 ? "running status across a meta event"
                         : "running status across a system exclusive message",
            e.track, e.offset);
    if (!running)
        across_ = 0;
    // The data bytes: one or two, and for the registered parameter sequence
    // that the reader takes as one event, its last byte too.
    const uint32_t first = running ? 0 : 1;
    // The mask leaves 0xC0 for both 0xC0 and 0xD0, the two messages with a single data byte; 0xE0
    // stays 0xE0 and has two.
    const uint32_t count = (e.status & 0xE0) == 0xC0 ? 1 : 2;
    bool high = false;
    for (uint32_t i = first; i < first + count && i < e.size; ++i)
        high = high || e.bytes[i] >= 0x80;
    // The last byte can be judged only when bytes holds the whole event.
    if (e.length > first + count && e.size == e.length)
        high = high || e.bytes[e.size - 1] >= 0x80;
    if (high)
        highbyte(e);
}

void oddities::highbyte(const eventbytes& e)
{
    add(oddclass::databyte,
        std::string("a data byte of 0x80 or above in a ") + channelname(e.status), e.track,
        e.offset);
}

void oddities::meta(const eventbytes& e)
{
    across_ = 1;
    if (e.size < 3)
        return;
    const uint8_t type = e.bytes[1];
    uint32_t length = 0;
    const int field = quantity(e.bytes + 2, e.size - 2, length);
    if (field == 0)
        return;
    if (field > leastbytes(length))
        add(oddclass::longnumber, "a length written in more bytes than it needs", e.track,
            e.offset + 2);
    const uint8_t* data = e.bytes + 2 + field;
    // The data bytes at hand, which may be fewer than length says; the tests of the values below
    // check held before they read.
    const uint32_t held = e.size - 2 - static_cast<uint32_t>(field);
    if (type == 0x2F) {
        endseen_ = true;
        endpos_ = e.offset + static_cast<int32_t>(e.length);
        if (length != 0)
            add(oddclass::endoftracklength,
                "an end of track that declares " + plural(length, "byte", "bytes"), e.track,
                e.offset);
        return;
    }
    const int size = metasize(type);
    if (size >= 0 && length != static_cast<uint32_t>(size) && !(type == 0x00 && length == 0)) {
        add(oddclass::metalength,
            std::string("a ") + metaname(type) + " of " + plural(length, "byte", "bytes") +
                ", not " + std::to_string(size),
            e.track, e.offset);
        return;
    }
    if (type == 0x59 && held >= 2) {
        // The sharps or flats are a signed byte: 0xF9 is -7, seven flats, and still in range,
        // while 0xF8 is -8 and is told as 8 flats.
        const int sf = static_cast<int8_t>(data[0]);
        if (sf < -7 || sf > 7 || data[1] > 1) {
            char text[96];
            std::snprintf(text, sizeof text, "a key signature out of range (%d %s, mode %u)",
                          sf < 0 ? -sf : sf, sf < 0 ? "flats" : "sharps",
                          static_cast<unsigned>(data[1]));
            add(oddclass::keyrange, text, e.track, e.offset);
        }
    } else if (type == 0x51 && held >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 0) {
        add(oddclass::tempozero, "a tempo of 0 microseconds per quarter note", e.track, e.offset);
    }
}

void oddities::sysex(const eventbytes& e)
{
    across_ = 2;
    uint32_t length = 0;
    // A sound length field accounts for the whole event: status byte, field and data. F0 05 and
    // five bytes make 1 + 1 + 5 = 7, which must equal the event's length.
    const int field = quantity(e.bytes + 1, e.size - 1, length);
    // The reader takes a wrong length field for none: the data then run
    // from behind the status byte to the first F7.
    if (field == 0 || 1 + static_cast<uint64_t>(field) + length != e.length)
        add(oddclass::sysexlength,
            "a system exclusive message whose length field is missing or wrong", e.track, e.offset);
    else if (field > leastbytes(length))
        add(oddclass::longnumber, "a length written in more bytes than it needs", e.track,
            e.offset + 1);
}
