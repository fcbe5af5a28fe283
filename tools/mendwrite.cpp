// What each event of a file to mend becomes, and the mended file written
// with the library's writer: every event kept goes through midiwriter's
// event(), which gives back the bytes its source wrote (running status,
// long delta times and length fields), so a track that needed nothing
// comes out as it was.
//
// The rules follow what the readers refuse: tonkit reads a track event by
// event, and mido (without clip) besides refuses data bytes of 0x80 and
// above, a running status after any system message, a quantity of four
// bytes that does not end, and meta events it cannot decode.
#include "mend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace tonkit;

namespace {

std::string hex2(unsigned v)
{
    char s[8];
    std::snprintf(s, sizeof s, "%02X", v & 0xFF);
    return s;
}

std::string count(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool realtime(uint8_t s) { return s == 0xF8 || (s >= 0xFA && s <= 0xFC) || s == 0xFE; }

// Why a reader that decodes meta events refuses this one; empty when none.
std::string refusedmeta(uint8_t type, const uint8_t* d, uint32_t n)
{
    const auto bytes = [&](const char* what, uint32_t need) {
        return n < need ? std::string(what) + " of " + count(n, "byte", "bytes") +
                              " (readers take " + std::to_string(need) + ")"
                        : std::string();
    };
    switch (type) {
    case 0x00: return n == 1 ? bytes("sequence number", 2) : std::string();
    case 0x20: return bytes("channel prefix", 1);
    case 0x51: return bytes("tempo", 3);
    case 0x58: return bytes("time signature", 4);
    case 0x54:
        if (n < 5)
            return bytes("SMPTE offset", 5);
        if (d[1] > 59 || d[2] > 59 || d[4] > 99)
            return "SMPTE offset out of range";
        return std::string();
    case 0x59: {
        if (n < 2)
            return bytes("key signature", 2);
        const int sf = static_cast<int8_t>(d[0]);
        if (sf < -7 || sf > 7 || d[1] > 1)
            return "key signature out of range (" + std::to_string(sf) + " sharps, mode " +
                   std::to_string(d[1]) + ")";
        return std::string();
    }
    default: return std::string();
    }
}

// A variable-length quantity of four bytes whose last one has bit 7 too:
// the library stops after four, other readers read on.
bool unended(const std::vector<uint8_t>& b, int64_t at)
{
    if (at < 0 || static_cast<uint64_t>(at) + 4 > b.size())
        return false;
    for (int i = 0; i < 4; ++i)
        if ((b[static_cast<size_t>(at) + i] & 0x80) == 0)
            return false;
    return true;
}

struct planner {
    const std::vector<uint8_t>& data;
    const mendoptions& options;
    mendfile& file;
    uint16_t track = 0;

    change& say(const char* what, std::string text, int64_t offset, int64_t length, int64_t tick)
    {
        return addchange(file, what, std::move(text), track, offset, length, tick);
    }
    change& sayabout(const item& it, const char* what, std::string text)
    {
        return say(what, std::move(text), it.at, it.end - it.at, it.event.tick());
    }
    // An event the output leaves out.
    void drop(outevent& o, const item& it, const char* what, std::string text)
    {
        o.drop = true;
        change& c = sayabout(it, what, std::move(text));
        c.dropped = 1;
        c.lost = true;
    }

    // Data bytes of 0x80 and above, which the library reads as they are
    // and other readers refuse: clipped to 7F (as mido's clip does), or the
    // event dropped. from..n of bytes are the data that count.
    bool baddata(outevent& o, const item& it, std::vector<uint8_t>& bytes, size_t from, size_t n,
                 const char* where)
    {
        size_t bad = 0;
        uint8_t first = 0;
        for (size_t i = from; i < n; ++i)
            if (bytes[i] >= 0x80) {
                if (bad++ == 0)
                    first = bytes[i];
                bytes[i] = 0x7F;
            }
        if (bad == 0)
            return false;
        const std::string found =
            bad == 1 ? "data byte " + hex2(first) + " in " + where
                     : count(bad, "", "data bytes") + " of 80 and above in " + where;
        if (options.dropbad)
            drop(o, it, "baddata", found + ": event dropped");
        else
            sayabout(it, "baddata",
                     found + (bad == 1 ? ": clipped to 7F" : ": clipped to 7F each"));
        return true;
    }

    outtrack plan(const trackpart& t)
    {
        outtrack out;
        const trackread& r = t.read;
        bool lastsystem = false;  // the last event written was a system message
        uint32_t taildropped = 0;
        for (size_t i = 0; i < r.items.size(); ++i) {
            const item& it = r.items[i];
            outevent o{it.event, it.delta, it.at, false};
            if (r.stop == trackread::pause && i >= r.pausefrom) {
                o.drop = o.tail = true;
                if (!it.event.isendoftrack())
                    ++taildropped;
                out.push_back(std::move(o));
                continue;
            }
            mend(o, it);
            if (!o.drop && unended(data, it.deltaat) && it.at - it.deltaat == 4) {
                sayabout(it, "quantity",
                         "delta time of four bytes that does not end: written whole");
                o.event.setencoding(o.event.encoding() &
                                    static_cast<uint8_t>(~midievent::deltabytesmask));
            }
            if (!o.drop && o.event.ischannel() && o.event.runningstatus() && lastsystem) {
                sayabout(it, "runningstatus",
                         "running status after a system message: status " + hex2(o.event.status()) +
                             " written");
                o.event.setencoding(o.event.encoding() &
                                    static_cast<uint8_t>(~midievent::statusomitted));
            }
            if (!o.drop && !o.event.ismeta())
                lastsystem = !o.event.ischannel();
            out.push_back(std::move(o));
        }
        ending(t, taildropped);
        return out;
    }

    void mend(outevent& o, const item& it)
    {
        const midievent& e = it.event;
        const uint8_t status = e.status();
        if (it.how == item::undefined) {
            const std::string bytes =
                status == 0xF1 && e.size() > 0 ? "F1 " + hex2(e.payload()[0]) : hex2(status);
            drop(o, it, "undefined", "status " + bytes + " that readers refuse: dropped");
            return;
        }
        if (realtime(status)) {
            drop(o, it, "realtime", "real-time byte " + hex2(status) + " in a track: dropped");
            return;
        }
        if (e.ischannel() || status == 0xF2 || status == 0xF3) {
            // The bytes as they stand in the input (the reader's values of
            // a song position keep 7 bits each).
            const size_t n = status >= 0xF0 ? (status == 0xF2 ? 2 : 1)
                                            : static_cast<size_t>(channeldatabytes(status));
            std::vector<uint8_t> bytes(n, 0);
            const int32_t from = it.end - static_cast<int32_t>(n);
            for (size_t i = 0; i < n && from >= 0; ++i)
                bytes[i] = data[static_cast<size_t>(from) + i];
            const midievent named =
                midievent::frombytes(e.tick(), status, static_cast<uint32_t>(n), bytes.data());
            if (baddata(o, it, bytes, 0, n, kindname(named.kind())) && !o.drop) {
                o.event =
                    midievent::frombytes(e.tick(), status, static_cast<uint32_t>(n), bytes.data());
                o.event.setencoding(e.encoding());
            } else if (!o.drop) {
                o.event = named;
                o.event.setencoding(e.encoding());
            }
            return;
        }
        if (e.isendoftrack()) {
            // Written as FF 2F 00: the data it declares are no part of it
            // (said with the track's layout).
            if (it.end != it.at + 3)
                o.event.setencoding(e.encoding() &
                                    static_cast<uint8_t>(~midievent::lengthbytesmask));
            return;
        }
        if (e.ismeta()) {
            const std::string why =
                refusedmeta(static_cast<uint8_t>(e.metatype()), e.data(), e.length());
            if (!why.empty()) {
                drop(o, it, "meta", why + ": dropped");
                return;
            }
            if (unended(data, static_cast<int64_t>(it.at) + 2)) {
                sayabout(it, "quantity",
                         "meta event length of four bytes that does not end: written whole");
                o.event.setencoding(e.encoding() &
                                    static_cast<uint8_t>(~midievent::lengthbytesmask));
            }
            return;
        }
        if (e.issysex()) {
            if (it.how == item::addedf7)
                sayabout(it, "sysexend", "system exclusive message without its final F7: F7 added");
            if (!e.haslengthfield()) {
                sayabout(it, "sysexlength",
                         "system exclusive message without a length field: length field written");
                o.event.setencoding(e.encoding() &
                                    static_cast<uint8_t>(~midievent::lengthbytesmask));
            } else if (unended(data, static_cast<int64_t>(it.at) + 1)) {
                sayabout(it, "quantity",
                         "system exclusive length of four bytes that does not end: written whole");
                o.event.setencoding(e.encoding() &
                                    static_cast<uint8_t>(~midievent::lengthbytesmask));
            }
            std::vector<uint8_t> bytes(e.payload(), e.payload() + e.size());
            // The final F7 is the message's end, not data.
            const size_t n =
                !bytes.empty() && bytes.back() == 0xF7 ? bytes.size() - 1 : bytes.size();
            if (baddata(o, it, bytes, 0, n, "a system exclusive message") && !o.drop) {
                const uint8_t encoding = o.event.encoding();
                o.event = midievent::frombytes(e.tick(), status,
                                               static_cast<uint32_t>(bytes.size()), bytes.data());
                o.event.setencoding(encoding);
            }
        }
    }

    // How the track ends when its reading stopped short or found no end of
    // track.
    void ending(const trackpart& t, uint32_t taildropped)
    {
        const trackread& r = t.read;
        // The tick the track had reached where it ends.
        const int64_t reached = r.items.empty() ? 0
                                : r.stop == trackread::pause && r.pausefrom > 0
                                    ? r.items[r.pausefrom - 1].event.tick()
                                    : r.items.back().event.tick();
        const int64_t rest = static_cast<int64_t>(t.bound) - r.stopat;
        switch (r.stop) {
        case trackread::whole:
            if (!r.endoftrack)
                say("endoftrack", "no end of track: one added", t.bound, 0, reached);
            return;
        case trackread::fault: {
            change& c = say("fault",
                            r.message + ": the track ends after its last whole event, " +
                                count(static_cast<uint64_t>(rest), "byte", "bytes") + " dropped",
                            r.stopat, rest, reached);
            c.lost = true;
            return;
        }
        case trackread::cut: {
            // An end of track cut off is written whole: nothing is lost.
            int32_t at = r.stopat;
            while (at < t.bound && (data[static_cast<size_t>(at)] & 0x80) != 0 && at - r.stopat < 3)
                ++at;
            const bool endoftrack =
                at + 2 <= t.bound && data[static_cast<size_t>(at) + 1] == 0xFF &&
                (at + 2 == t.bound || data[static_cast<size_t>(at) + 2] == 0x2F);
            if (endoftrack && !r.endoftrack) {
                say("endoftrack", "end of track cut off: written whole", r.stopat, rest, reached);
                return;
            }
            change& c =
                say("cut",
                    "the last event is cut off by the end of the track: the track ends after "
                    "its last whole event, " +
                        count(static_cast<uint64_t>(rest), "byte", "bytes") + " dropped",
                    r.stopat, rest, reached);
            c.lost = true;
            return;
        }
        case trackread::pause: {
            change& c = say("pause",
                            "a pause of " + std::to_string(r.pausedelta) +
                                " ticks that readers cannot place: the track ends there, " +
                                count(taildropped, "event", "events") +
                                (r.unread > 0
                                     ? " and the " +
                                           count(static_cast<uint64_t>(r.unread), "byte", "bytes") +
                                           " behind them"
                                     : std::string()) +
                                " after it dropped",
                            r.stopat, rest, reached);
            c.dropped = taildropped;
            c.lost = true;
            return;
        }
        }
    }
};

// The header's format for the tracks there are.
void fixformat(mendfile& f)
{
    const size_t n = f.tracks.size();
    const auto say = [&](std::string text) {
        addchange(f, "format", std::move(text), 0, f.header + 8, 2);
    };
    if (f.format < 0 || f.format > 2) {
        const int16_t to = n > 1 ? 1 : 0;
        say("format " + std::to_string(f.format) + ": set to " + std::to_string(to));
        f.format = to;
    } else if (f.format == 0 && n > 1) {
        say("format 0 with " + std::to_string(n) + " tracks: set to 1");
        f.format = 1;
    }
    if (n != f.ntracks)
        addchange(f, "trackcount",
                  "track count " + std::to_string(f.ntracks) + ": set to " + std::to_string(n) +
                      ", the tracks there",
                  0, f.header + 10, 2);
}

}  // namespace

std::vector<outtrack> planevents(const std::vector<uint8_t>& data, const mendoptions& options,
                                 mendfile& file)
{
    fixformat(file);
    std::vector<outtrack> tracks;
    planner p{data, options, file};
    for (const trackpart& t : file.tracks) {
        ++p.track;
        tracks.push_back(p.plan(t));
    }
    return tracks;
}

void writemended(midiwriter& out, const std::vector<uint8_t>& data, const mendoptions& options,
                 const mendfile& file, const std::vector<outtrack>& tracks)
{
    out.header(file.format, 0, file.division);
    if (!file.headerextra.empty()) {
        // The header's bytes behind its six stay, and its length with them.
        out.writeblock(static_cast<uint32_t>(file.headerextra.size()), file.headerextra.data());
        out.seek(4);
        out.write32(file.headerlength);
        out.seek(out.midilength());
    }
    for (const outtrack& t : tracks) {
        out.trackstart();
        for (const outevent& o : t) {
            // A dropped event's time passes on to the next one kept; the
            // events of a track's cut-off end take none with them.
            if (!o.tail)
                out.deltatime(o.delta);
            if (!o.drop)
                out.event(o.event);
        }
        out.trackend();
    }
    out.seek(out.midilength());
    if (options.keepunknown)
        for (const chunkpart& c : file.unknown)
            out.writeblock(static_cast<uint32_t>(c.length), data.data() + c.at);
    if (options.keeptrailing && static_cast<size_t>(file.trailing) < data.size())
        out.writeblock(static_cast<uint32_t>(data.size() - static_cast<size_t>(file.trailing)),
                       data.data() + file.trailing);
}

namespace {

// The mended file as a reader over a file reads it, silently.
class readcheck : public midireader {
public:
    explicit readcheck(std::vector<uint8_t>& block)
        : midireader(block.data(), static_cast<int32_t>(block.size()), 0)
    {}
    void error(const char*) override {}
    void warning(const char*) override {}
};

}  // namespace

int checkpauses(const std::vector<uint8_t>& written, mendfile& file, std::vector<outtrack>& tracks)
{
    std::vector<uint8_t> copy(written);
    if (copy.empty())
        return -1;
    readcheck check(copy);
    if (check.readmidi() != 1)
        return -1;
    const uint16_t cut = check.cuttrack();
    if (cut == 0)
        return 1;
    if (cut > tracks.size())
        return -1;
    // The event whose delta time the reader could not place: one of 2^24
    // ticks or more behind the tick reached, else the one that reached it
    // after a pause of an hour.
    outtrack& t = tracks[cut - 1];
    const uint32_t reached = check.cuttick();
    size_t at = t.size();
    uint32_t previous = 0;
    for (size_t pass = 0; pass < 2 && at == t.size(); ++pass) {
        previous = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i].drop)
                continue;
            const uint32_t tick = t[i].event.tick();
            const uint32_t delta = tick - previous;
            if (pass == 0 ? delta >= midireader::largedelta && previous == reached
                          : delta > 0 && tick == reached) {
                at = i;
                break;
            }
            previous = tick;
        }
    }
    if (at == t.size())
        return -1;
    uint32_t dropped = 0;
    for (size_t i = at; i < t.size(); ++i) {
        if (!t[i].drop && !t[i].event.isendoftrack())
            ++dropped;
        t[i].drop = t[i].tail = true;
    }
    change& c = addchange(file, "pause",
                          "a pause of " + std::to_string(t[at].event.tick() - previous) +
                              " ticks that readers cannot place: the track ends there, " +
                              count(dropped, "event", "events") + " after it dropped",
                          cut, t[at].at, 0, t[at].event.tick());
    c.dropped = dropped;
    c.lost = true;
    return 0;
}
