// The library's shared vocabulary: the facts of the file format that the
// reader, the writer, the event values and the song loader share, each
// written down once.
// Internal: not installed, not part of the interface.
#ifndef TONKIT_VOCABULARY_H
#define TONKIT_VOCABULARY_H

#include "tonkit.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tonkit::detail {

// ---- chunks and limits ----

constexpr uint32_t mthdtag = 0x4D546864;  // "MThd"
constexpr uint32_t mtrktag = 0x4D54726B;  // "MTrk"
// The header chunk is looked for in windows that begin below this offset.
constexpr int32_t headersearch = 1024;
// The largest delta time a four-byte variable-length quantity can carry.
constexpr uint32_t maxvarlen = 0x0FFFFFFF;

// Microseconds per quarter note before a file's first tempo event (120 bpm).
constexpr int32_t defaulttempo = 500000;

// ---- positions ----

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

// ---- numbers ----

// Big-endian numbers of 2, 3 and 4 bytes.
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be24(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}
inline uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | be24(p + 1); }

// A variable-length quantity of at most four bytes from the n bytes at p:
// the number of bytes it takes, 0 when none of the n (at most four) ends it.
// For data already in the window; the parser's own reads go byte by byte
// through peek (readvarlen).
inline uint32_t varlenat(const uint8_t* p, uint32_t n, uint32_t& value)
{
    value = 0;
    for (uint32_t i = 0; i < 4 && i < n; ++i) {
        value = value << 7 | (p[i] & 0x7F);
        if ((p[i] & 0x80) == 0)
            return i + 1;
    }
    return 0;
}

// The bytes a variable-length quantity of value takes at the least (1..4).
inline uint8_t varlensize(uint32_t value)
{
    uint8_t n = 1;
    while (n < 4 && (value >> (7 * n)) != 0)
        ++n;
    return n;
}

// ---- events ----

// Data bytes behind a channel status (80..EF), and behind a system status
// (F2 and F3 have data; every other has none).
inline uint16_t channeldatalength(int status)
{
    const int kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}
inline uint16_t systemdatalength(int status) { return status == 0xF2 ? 2 : status == 0xF3 ? 1 : 0; }
// The system statuses that stand alone, without data: tune request and the
// real-time messages. F9 and FD are undefined, so they are not among them.
inline bool singlebytesystem(int status)
{
    return status == 0xF6 || status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC ||
           status == 0xFE;
}

// The kind of a channel message (status 80..EF) by its data bytes: a
// note-on of velocity 0 is a noteoff, a controller with a shortcut is that
// shortcut.
inline eventkind channelkind(uint8_t status, uint8_t first, uint8_t second)
{
    const int group = status >> 4;
    if (group == 0x9)
        return second == 0 ? eventkind::noteoff : eventkind::noteon;
    if (group == 0xB)
        return controllerkind(first);
    static constexpr eventkind kinds[8] = {eventkind::noteoff,       eventkind::noteon,
                                           eventkind::polypressure,  eventkind::control,
                                           eventkind::programchange, eventkind::channelpressure,
                                           eventkind::pitchbend,     eventkind::pitchbend};
    return kinds[(group - 8) & 7];
}

// The meta types that have handlers of their own, their kinds and the data
// length each needs: exactly that length, or (the tempo) at least it. End
// of track takes any length. The reader decodes by this table and
// midievent classifies by it.
struct metadecoding {
    int16_t type;
    uint16_t length;
    bool atleast;
    eventkind kind;
};
constexpr metadecoding metadecodings[] = {
    {0x00, 2, false, eventkind::sequencenumber},  // FF 00 02 nn nn
    {0x20, 1, false, eventkind::channelprefix},   // FF 20 01 cc
    {0x21, 1, false, eventkind::portprefix},      // FF 21 01 pp
    {0x2F, 0, true, eventkind::endoftrack},       // FF 2F 00, any length
    {0x51, 3, true, eventkind::tempo},            // FF 51 03 tt tt tt, or longer
    {0x54, 5, false, eventkind::smpteoffset},     // FF 54 05 hr mn se fr ff
    {0x58, 4, false, eventkind::timesignature},   // FF 58 04 nn dd cc bb
    {0x59, 2, false, eventkind::keysignature},    // FF 59 02 sf mi
};
// The kind a meta event of type with len bytes of data is decoded as: one
// of the table's, text for any other type 1..15, else meta. A key signature
// is one only with values keysignaturevalid accepts.
inline eventkind metakind(int type, uint32_t len)
{
    // Texts first: common, and none of the table's types is among them.
    if (type >= 0x01 && type <= 0x0F)
        return eventkind::text;
    for (const metadecoding& m : metadecodings)
        if (m.type == type)
            return (m.atleast ? len >= m.length : len == m.length) ? m.kind : eventkind::meta;
    return eventkind::meta;
}
// A key signature's bytes (signed) that make one: -7..7 flats or sharps,
// major or minor. Any other stays an undecoded meta event.
inline bool keysignaturevalid(int sharpsflats, int minor)
{
    return sharpsflats >= -7 && sharpsflats <= 7 && minor >= 0 && minor <= 1;
}

// The controllers that have handlers of their own, as X(name, number): the
// reader's decoder and base handlers, the writer's shortcuts, the table of
// kinds' controller numbers and controllerkind are all made from this one
// list. 100 and 101, the registered parameter number, and 6, data entry,
// are also named below: the reader's pitch-bend-range look-ahead starts at
// 101 and reads the three.
#define TONKIT_CONTROLLERS(X) \
    X(bankselect, 0)          \
    X(modulation, 1)          \
    X(breath, 2)              \
    X(footcontroller, 4)      \
    X(portamentotime, 5)      \
    X(dataentry, 6)           \
    X(volume, 7)              \
    X(pan, 10)                \
    X(expression, 11)         \
    X(bankselectlsb, 32)      \
    X(sustain, 64)            \
    X(reverb, 91)             \
    X(chorus, 93)             \
    X(dataincrement, 96)      \
    X(datadecrement, 97)      \
    X(rpnlsb, 100)            \
    X(rpnmsb, 101)

// A shortcut that is control() with its number, in the reader's base
// handlers and in the writer alike.
#define TONKIT_CONTROLSHORTCUT(cls, name, number) \
    void cls::name(int16_t channel, int16_t value) { control(channel, number, value); }

constexpr int16_t rpnlsbcontroller = 100;
constexpr int16_t rpnmsbcontroller = 101;
constexpr int16_t dataentrycontroller = 6;

// ---- other files ----

// Keeps an open file's position across reads of it elsewhere: the position
// comes back when the guard goes, whatever happened in between. A negative
// ftell (a file that cannot tell) restores nothing.
class keepposition {
public:
    explicit keepposition(FILE* file) : file_(file), saved_(file ? std::ftell(file) : -1) {}
    ~keepposition()
    {
        if (file_ != nullptr && saved_ >= 0)
            std::fseek(file_, saved_, SEEK_SET);
    }
    keepposition(const keepposition&) = delete;
    keepposition& operator=(const keepposition&) = delete;

private:
    FILE* file_;
    long saved_;
};

// midisong::load(path) with every event made by the loader's handlers, as
// before the reader's loop made plain notes itself: what tests hold the
// loop against (songload.cpp).
int loadbyhandlers(midisong& song, const char* path);

// Whether an open file can be positioned at will (a pipe, a terminal or a
// socket cannot: what it gives is read once, as it comes).
inline bool seekable(FILE* file)
{
    return std::fseek(file, 0, SEEK_CUR) == 0 && std::ftell(file) >= 0;
}

// Reads what is left of a stream into data, as it comes. readall on an end
// of file; readtoolong when it holds more than limit bytes (data then holds
// limit + 1, no more); readfailed on a read error.
enum readresult { readall, readtoolong, readfailed };
readresult readwhole(FILE* file, size_t limit, std::vector<uint8_t>& data);

}  // namespace tonkit::detail

#endif
