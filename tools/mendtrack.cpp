// One track's events, read by the library's reader from a small file made
// of the track's bytes alone: a header, one chunk whose length is the
// track's bound, the bytes, and a few bytes of padding behind them, so that
// an event cut off by the bound is still delivered whole (with padding
// bytes) and shows as running past it, instead of stopping the reader
// before the track begins.
//
// The reader goes on past what it refuses only where the bytes leave no
// doubt: a status it has no rule for (F1 and its data byte, F4, F5, F9,
// FD) is skipped as one event, and a system exclusive message whose final
// F7 is missing is taken by its length field. Anything else it refuses ends
// the track there. A pause that ends the track in the reader does not end
// the reading: the rest is read on from a new small file that begins with
// the running status in force, so that the writer can judge the pause in
// the whole file and count what it drops.
#include "mend.h"

#include <algorithm>
#include <cstring>

using namespace tonkit;

int channeldatabytes(uint8_t status)
{
    const uint8_t group = status & 0xF0;
    return group == 0xC0 || group == 0xD0 ? 1 : 2;
}

namespace {

// Channel messages arrive as their bytes, exactly as read (no pitch bend
// range look-ahead, no masking), system exclusive messages without the
// known patterns, meta events undecoded but for the end of track.
constexpr uint16_t asread = midireader::rawnotes | midireader::rawpolypressure |
                            midireader::rawcontrol | midireader::rawprogram |
                            midireader::rawchannelpressure | midireader::rawpitchbend |
                            midireader::rawmeta | midireader::rawsysex;

// The small file's head: a header of one track, then the track's tag and
// length field.
constexpr int32_t headbytes = 22;
// Behind the bound: room for the rest of any event's fixed part (a delta
// time, a status, two data bytes, a meta type and length field).
constexpr int32_t padding = 16;

bool undefinedstatus(uint8_t s)
{
    return s == 0xF1 || s == 0xF4 || s == 0xF5 || s == 0xF9 || s == 0xFD;
}

// A variable-length quantity of at most four bytes at p (n bytes there):
// the bytes it takes, 0 when it does not end within them.
int quantityat(const uint8_t* p, int32_t n, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 4 && i < n; ++i) {
        value = value << 7 | (p[i] & 0x7Fu);
        if ((p[i] & 0x80) == 0)
            return i + 1;
    }
    return 0;
}

// The reader over the small file, noting every event with its place.
// Positions here are the small file's.
class trackreader : public eventadapter<midireader> {
public:
    trackreader(uint8_t* block, int32_t length, int32_t eventsat)
        : eventadapter(block, length, 0), cursor_(eventsat)
    {
        setrawmask(asread);
    }

    struct noted {
        midievent event;
        uint32_t delta;
        int32_t deltaat, at, end;
        uint8_t how;
    };
    std::vector<noted> events;
    bool failed = false;
    std::string message;
    int32_t failat = 0;     // the delta time of the event refused
    int32_t failevent = 0;  // the event itself
    bool cutsysex = false;  // it was a system exclusive message running past the bound
    bool paused = false;
    uint32_t pausedelta = 0;
    int32_t pauseat = 0;     // the pause's delta time
    int32_t pauseafter = 0;  // behind it
    int32_t cursor() const { return cursor_; }

    void error(const char* text) override
    {
        if (failed)
            return;
        failed = true;
        message = text;
        failat = cursor_;
        failevent = eventpos();
    }
    void warning(const char*) override {}
    void progress(int16_t) override {}
    void largepause(uint32_t delta) override
    {
        if (paused)
            return;
        paused = true;
        pausedelta = delta;
        pauseat = cursor_;
        pauseafter = tell();
    }
    void deltatime(uint32_t ticks) override
    {
        eventadapter::deltatime(ticks);
        lastdelta_ = ticks;
    }
    void event(const midievent& e) override
    {
        got_ = e;
        have_ = true;
    }

    int32_t readevent(int32_t end) override
    {
        const int32_t start = tell();
        if (const int32_t n = readrefused(start, end)) {
            cursor_ = tell();
            return n;
        }
        have_ = false;
        const int32_t size = eventadapter::readevent(end);
        if (size == 0)
            return 0;
        if (have_) {
            events.push_back({got_, lastdelta_, cursor_, start, tell(), item::plain});
            // What follows an end of track is no part of the track.
            if (got_.isendoftrack())
                stoptrack();
        }
        cursor_ = tell();
        return size;
    }

private:
    midievent got_;
    bool have_ = false;
    uint32_t lastdelta_ = 0;
    int32_t cursor_;  // where the next event's delta time begins

    // The events the reader would refuse and that are read here instead;
    // their size, or 0 for the reader to take the event.
    int32_t readrefused(int32_t start, int32_t end)
    {
        const uint8_t* p = peek(1);
        if (p == nullptr)
            return 0;
        const uint8_t status = p[0];
        if (undefinedstatus(status)) {
            // MIDI time code (F1) carries one data byte; the others none.
            const uint8_t* two = peek(2);
            const int32_t n = status == 0xF1 && two != nullptr && two[1] < 0x80 ? 2 : 1;
            note(status, n, start, item::undefined);
            skip(n);
            return n;
        }
        if (status != 0xF0 && status != 0xF7)
            return 0;
        consume(1);
        const uint32_t found = scansysex(static_cast<uint32_t>(std::max(end - tell(), 0)));
        seek(start);
        if (found != 0)
            return 0;
        // No F7 ends it: a complete length field whose data lie in the
        // track says how long it is.
        const int32_t room = end - start - 1;
        const uint8_t* field =
            room > 0 ? peek(static_cast<uint16_t>(std::min(room + 1, 5))) : nullptr;
        uint32_t length = 0;
        const int taken = field != nullptr ? quantityat(field + 1, std::min(room, 4), length) : 0;
        if (taken != 0 && length > static_cast<uint32_t>(room - taken))
            cutsysex = true;
        if (taken == 0 || length == 0 || length > static_cast<uint32_t>(room - taken))
            return 0;
        const int32_t n = 1 + taken + static_cast<int32_t>(length);
        const uint8_t* whole = peek(static_cast<uint16_t>(std::min<int32_t>(n, 0xFFFF)));
        if (whole == nullptr || n > 0xFFFF)
            return 0;
        std::vector<uint8_t> bytes(whole + 1 + taken, whole + n);
        bytes.push_back(0xF7);
        events.push_back({midievent::frombytes(ticks(), status, static_cast<uint32_t>(bytes.size()),
                                               bytes.data()),
                          lastdelta_, cursor_, start, start + n, item::addedf7});
        skip(n);
        return n;
    }
    void note(uint8_t status, int32_t n, int32_t start, uint8_t how)
    {
        const uint8_t* p = peek(static_cast<uint16_t>(n));
        events.push_back({midievent::frombytes(ticks(), status, static_cast<uint32_t>(n - 1),
                                               p != nullptr ? p + 1 : nullptr),
                          lastdelta_, cursor_, start, start + n, how});
    }
};

}  // namespace

trackread readtrackevents(const std::vector<uint8_t>& data, int32_t from, int32_t bound,
                          int16_t division, int16_t running)
{
    trackread r;
    // running: the running status in force where a part begins
    bool pending = false;  // a part that begins behind a pause's delta time
    uint32_t pendingdelta = 0;
    int32_t pendingat = 0;
    uint32_t tickbase = 0;
    // Each part copies the rest of the track: a track of many pauses is
    // read on only as far as a few times its length allows, so that no
    // file can make the reading take the square of its length.
    const int64_t budget = 4 * static_cast<int64_t>(bound - from) + 65536;
    int64_t copied = 0;
    for (;;) {
        copied += bound - from;
        // The part's small file: head, [a status in force, a delta time
        // standing in for the pause's], the bytes, padding.
        std::vector<uint8_t> block(headbytes, 0);
        static const uint8_t head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
        std::memcpy(block.data(), head, sizeof head);
        block[12] = static_cast<uint8_t>(static_cast<uint16_t>(division) >> 8);
        block[13] = static_cast<uint8_t>(division);
        std::memcpy(block.data() + 14, "MTrk", 4);
        if (running >= 0) {
            block.insert(block.end(), {0x00, static_cast<uint8_t>(running), 0x00});
            if (channeldatabytes(static_cast<uint8_t>(running)) == 2)
                block.push_back(0x00);
        }
        const int32_t primer = static_cast<int32_t>(block.size()) - headbytes;
        if (pending)
            block.push_back(0x00);
        const int32_t lead = static_cast<int32_t>(block.size());
        block.insert(block.end(), data.begin() + from, data.begin() + bound);
        const uint32_t chunk = static_cast<uint32_t>(block.size()) - headbytes;
        for (int i = 0; i < 4; ++i)
            block[18 + i] = static_cast<uint8_t>(chunk >> (24 - 8 * i));
        block.insert(block.end(), padding, 0x00);

        trackreader reader(block.data(), static_cast<int32_t>(block.size()), headbytes);
        reader.readmidi();
        // Small-file positions to the input's; those of the lead bytes
        // stand for where the part begins.
        const auto place = [&](int32_t at) { return at < lead ? from : from + (at - lead); };
        const int32_t limit = lead + static_cast<int32_t>(bound - from);
        bool first = true;
        for (trackreader::noted& n : reader.events) {
            if (n.at < headbytes + primer)
                continue;  // the status in force
            if (n.end > limit || n.at >= limit) {
                r.stop = r.stop == trackread::pause ? r.stop : trackread::cut;
                r.stopat = place(n.deltaat);
                return r;
            }
            item it{n.event, n.delta, place(n.deltaat), place(n.at), place(n.end), n.how};
            it.event.settick(n.event.tick() + tickbase);
            if (first && pending) {
                // The pause's own delta time, in the fewest bytes.
                it.delta = pendingdelta;
                it.deltaat = pendingat;
                it.event.setencoding(it.event.encoding() &
                                     static_cast<uint8_t>(~midievent::deltabytesmask));
            }
            first = false;
            if (it.event.ischannel())
                running = it.event.status();
            r.items.push_back(std::move(it));
            if (r.items.back().event.isendoftrack()) {
                r.endoftrack = true;
                return r;
            }
        }
        if (reader.failed) {
            const int32_t at = place(reader.failat);
            if (r.stop != trackread::pause) {
                const bool cut = reader.failevent >= limit || reader.cutsysex;
                r.stop = cut ? trackread::cut : trackread::fault;
                r.message = reader.message;
            }
            r.stopat = at;
            return r;
        }
        if (!reader.paused)
            return r;
        // Read on behind the pause. Behind a delta time of 2^24 ticks or
        // more the reader stops before the event; behind a pause of an
        // hour, after it.
        const uint32_t last = r.items.empty() ? 0 : r.items.back().event.tick();
        if (reader.pausedelta >= midireader::largedelta) {
            if (r.stop != trackread::pause) {
                r.stop = trackread::pause;
                r.stopat = place(reader.pauseat);
                r.pausedelta = reader.pausedelta;
                r.pausefrom = r.items.size();
            }
            pending = true;
            pendingdelta = reader.pausedelta;
            pendingat = place(reader.pauseat);
            tickbase = last + reader.pausedelta;
            from = place(reader.pauseafter);
        } else {
            pending = false;
            tickbase = last;
            from = place(reader.cursor());
        }
        if (from >= bound)
            return r;
        if (copied + (bound - from) > budget) {
            // What is left is not read: the track ends at this pause.
            if (r.stop != trackread::pause) {
                r.stop = trackread::pause;
                r.stopat = place(reader.pauseat);
                r.pausedelta = reader.pausedelta;
                r.pausefrom = r.items.size();
                while (r.pausefrom > 0 && r.items[r.pausefrom - 1].deltaat >= r.stopat)
                    --r.pausefrom;
            }
            r.unread = bound - from;
            return r;
        }
    }
}
