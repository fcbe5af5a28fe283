// The structure of a file to mend: the header where the readers find it,
// then the chunks one after another. A track's length field is believed
// where it ends at the end of the file or at the next chunk; otherwise the
// track is read up to the next chunk's tag (or the end of the file) and
// ends with its end of track. Chunks of other tags, bytes that belong to no
// chunk, and everything from a second header on are set aside.
#include "mend.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace tonkit;

namespace {

// Readers over a file find the header tag only in windows that begin below
// offset 1024, each of 1024 bytes: the tag begins at 2041 at the latest.
constexpr size_t headerreach = 2045;

uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

bool tagat(const std::vector<uint8_t>& b, int64_t at, const char* tag)
{
    return at >= 0 && static_cast<uint64_t>(at) + 4 <= b.size() &&
           std::memcmp(b.data() + at, tag, 4) == 0;
}

// A chunk of another tag: four printable characters, a letter among them,
// and a length that the file holds.
bool otherchunk(const std::vector<uint8_t>& b, int64_t at)
{
    if (at < 0 || static_cast<uint64_t>(at) + 8 > b.size())
        return false;
    bool letter = false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = b[static_cast<size_t>(at) + i];
        if (c < 0x20 || c > 0x7E)
            return false;
        letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    return letter &&
           static_cast<uint64_t>(at) + 8 + be32(b, static_cast<size_t>(at) + 4) <= b.size();
}

// Where a chunk may begin: the end of the file, a track, a header, a chunk
// of another tag.
bool chunkstart(const std::vector<uint8_t>& b, int64_t at)
{
    return static_cast<uint64_t>(at) == b.size() || tagat(b, at, "MTrk") || tagat(b, at, "MThd") ||
           otherchunk(b, at);
}

// The next "MTrk" or "MThd" tag at or after from; the file's length if none.
int32_t nexttag(const std::vector<uint8_t>& b, int32_t from)
{
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i + 4 <= b.size(); ++i)
        if (b[i] == 'M' && (tagat(b, static_cast<int64_t>(i), "MTrk") ||
                            tagat(b, static_cast<int64_t>(i), "MThd")))
            return static_cast<int32_t>(i);
    return static_cast<int32_t>(b.size());
}

std::string number(int64_t n) { return std::to_string(n); }
std::string bytesof(int64_t n) { return number(n) + (n == 1 ? " byte" : " bytes"); }

std::string printable(const uint8_t* p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\'' && p[i] != '\\' ? static_cast<char>(p[i])
                                                                         : '?';
    return s;
}

change& say(mendfile& f, const char* what, std::string text, uint16_t track, int64_t offset,
            int64_t length)
{
    return addchange(f, what, std::move(text), track, offset, length);
}

// What stands before a header that is not at the start.
std::string wrapper(const std::vector<uint8_t>& b, int32_t header)
{
    if (tagat(b, 0, "RIFF") && tagat(b, 8, "RMID"))
        return "a RIFF wrapper";
    if (header == 128 && b[0] == 0 && b[1] >= 1 && b[1] <= 63)
        return "a MacBinary header";
    return number(header) + (header == 1 ? " stray byte" : " stray bytes");
}

void readheader(const std::vector<uint8_t>& b, mendfile& f)
{
    const size_t reach = std::min(b.size(), headerreach);
    static uint8_t none[1];
    std::vector<uint8_t> head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(reach));
    midireader finder(head.empty() ? none : head.data(), static_cast<int32_t>(head.size()), 0);
    const int32_t h = finder.findheader();
    if (h < 0 || static_cast<size_t>(h) + 14 > b.size())
        return;  // no header, or one cut off: nothing to keep
    f.header = h;
    if (h > 0)
        say(f, "unwrapped", "the header stands behind " + wrapper(b, h) + ": unwrapped", 0, 0, h);
    const uint32_t declared = be32(b, static_cast<size_t>(h) + 4);
    const int64_t end = static_cast<int64_t>(h) + 8 + declared;
    uint32_t length = declared;
    if (declared >= 6 && static_cast<uint64_t>(end) <= b.size() && chunkstart(b, end))
        length = declared;
    else if (chunkstart(b, static_cast<int64_t>(h) + 14) || declared < 6 ||
             static_cast<uint64_t>(end) > b.size())
        length = 6;
    if (length != declared)
        say(f, "headerlength", "header length " + number(declared) + ": set to 6", 0, h + 4, 4);
    f.headerlength = length;
    f.headerextra.assign(b.begin() + h + 14, b.begin() + h + 8 + length);
    f.format =
        static_cast<int16_t>(b[static_cast<size_t>(h) + 8] << 8 | b[static_cast<size_t>(h) + 9]);
    f.ntracks =
        static_cast<uint16_t>(b[static_cast<size_t>(h) + 10] << 8 | b[static_cast<size_t>(h) + 11]);
    f.division =
        static_cast<int16_t>(b[static_cast<size_t>(h) + 12] << 8 | b[static_cast<size_t>(h) + 13]);
}

// Bytes of a track after its end of track: no part of it. The events the
// readers would still find there (they read to the chunk's end) are
// counted as dropped.
void junk(const std::vector<uint8_t>& b, const trackpart& t, int32_t from, const item& eot,
          mendfile& f)
{
    int16_t running = -1;
    for (const item& it : t.read.items)
        if (it.event.ischannel())
            running = it.event.status();
    const trackread after = readtrackevents(b, from, t.bound, f.division, running);
    const uint32_t events = static_cast<uint32_t>(after.items.size());
    const int32_t n = t.bound - from;
    change& c =
        say(f, "afterendoftrack",
            bytesof(n) + " after the end of track" +
                (events == 0 ? std::string()
                             : " (" + number(events) + (events == 1 ? " event" : " events") + ")") +
                ": dropped",
            static_cast<uint16_t>(f.tracks.size() + 1), from, n);
    c.tick = eot.event.tick();
    c.dropped = events;
    c.lost = events > 0;
}

// How far one track goes; returns where the next chunk begins.
int32_t readtrackchunk(const std::vector<uint8_t>& b, int32_t at, mendfile& f)
{
    trackpart t;
    t.tag = at;
    t.data = at + 8;
    t.declared = be32(b, static_cast<size_t>(at) + 4);
    const uint16_t number = static_cast<uint16_t>(f.tracks.size() + 1);
    const int64_t declaredend = static_cast<int64_t>(t.data) + t.declared;
    const bool believed =
        static_cast<uint64_t>(declaredend) <= b.size() && chunkstart(b, declaredend);
    t.bound = believed ? static_cast<int32_t>(declaredend) : nexttag(b, t.data);
    t.read = readtrackevents(b, t.data, t.bound, f.division);

    // Where the events end: behind the end of track, else at the bound.
    int32_t next = t.bound;
    if (t.read.endoftrack) {
        const item& eot = t.read.items.back();
        // The end of track's own bytes, without the data it may declare.
        uint32_t declaredbytes = 0;
        int fieldbytes = 0;
        for (int i = 0; i < 4 && eot.at + 2 + i < t.bound; ++i) {
            const uint8_t c = b[static_cast<size_t>(eot.at) + 2 + i];
            declaredbytes = declaredbytes << 7 | (c & 0x7Fu);
            ++fieldbytes;
            if ((c & 0x80) == 0)
                break;
        }
        const int32_t own = eot.at + 2 + fieldbytes;
        if (declaredbytes != 0)
            say(f, "endoftracklength",
                "end of track declares " + bytesof(declaredbytes) +
                    " of data: written without them",
                number, eot.at, own - eot.at)
                .tick = eot.event.tick();
        const int32_t behind = std::min(eot.end, t.bound);
        if (own < t.bound && tagat(b, own, "MTrk"))
            next = own;  // its length swallowed the next track
        else if (!believed)
            next = std::max(behind, own);
        else if (behind < t.bound && !tagat(b, behind, "MTrk"))
            junk(b, t, behind, eot, f);
        else if (behind < t.bound)
            next = behind;
    }
    const int32_t length = next - t.data;
    if (static_cast<int64_t>(length) != static_cast<int64_t>(t.declared)) {
        const char* why = static_cast<uint64_t>(declaredend) > b.size()
                              ? "runs past the end of the file"
                          : next < declaredend ? "runs past its end of track"
                                               : "does not end at a chunk";
        say(f, "chunklength",
            "chunk length " + ::number(t.declared) + " " + why + ": set to " + ::number(length),
            number, at + 4, 4);
    }
    t.bound = std::min(t.bound, next);
    f.tracks.push_back(std::move(t));
    return next;
}

}  // namespace

change& addchange(mendfile& file, const char* what, std::string text, uint16_t track,
                  int64_t offset, int64_t length, int64_t tick)
{
    change c;
    c.what = what;
    c.text = std::move(text);
    c.track = track;
    c.offset = offset;
    c.length = length;
    c.tick = tick;
    file.changes.push_back(std::move(c));
    return file.changes.back();
}

void readlayout(const std::vector<uint8_t>& b, const mendoptions& options, mendfile& f)
{
    readheader(b, f);
    if (f.header < 0)
        return;
    int32_t at = f.header + 8 + static_cast<int32_t>(f.headerlength);
    f.trailing = static_cast<int32_t>(b.size());
    const int32_t size = static_cast<int32_t>(b.size());
    while (at < size) {
        if (tagat(b, at, "MTrk") && at + 8 <= size) {
            at = readtrackchunk(b, at, f);
        } else if (!tagat(b, at, "MThd") && otherchunk(b, at)) {
            const int32_t length = 8 + static_cast<int32_t>(be32(b, static_cast<size_t>(at) + 4));
            f.unknown.push_back({at, length, f.tracks.size()});
            at += length;
        } else {
            const int32_t next = tagat(b, at, "MThd") ? at : nexttag(b, at + 1);
            if (next < size && tagat(b, next, "MTrk")) {
                say(f, "stray",
                    ::number(next - at) + (next - at == 1 ? " stray byte" : " stray bytes") +
                        " between chunks: dropped",
                    0, at, next - at);
                at = next;
                continue;
            }
            f.trailing = at;
            break;
        }
    }
    for (const chunkpart& c : f.unknown) {
        const std::string name =
            "unknown chunk '" + printable(b.data() + c.at, 4) + "' of " + bytesof(c.length - 8);
        if (!options.keepunknown)
            say(f, "unknownchunk", name + ": dropped", 0, c.at, c.length);
        else if (c.tracksbefore < f.tracks.size())
            say(f, "unknownchunk", name + ": kept behind the tracks", 0, c.at, c.length);
    }
    if (f.trailing < size && !options.keeptrailing)
        say(f, "trailing",
            bytesof(size - f.trailing) + " after the last track" +
                (tagat(b, f.trailing, "MThd") ? " (another MIDI file)" : "") + ": dropped",
            0, f.trailing, size - f.trailing);
}
