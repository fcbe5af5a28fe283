// midisong::load: the reader over the file (through its window) or over a
// block in memory, each event built from its source bytes, so that the song
// knows how it was written.
//
// The reader decodes as it always does (its checks, its messages, its rules
// for large pauses); around each readevent the loader takes the bytes the
// event occupied and makes the event value from them. Where the reader's
// pitch bend range look-ahead took three control changes at once, the bytes
// are split into the three events they are.
#include "vocabulary.h"

#include <cstring>

// The vector's growth check and the event's construction inlined into the
// loop that makes nearly every event.
// The rare paths out of line, so that the common ones stay small.
#if defined(__GNUC__) || defined(__clang__)
#define TONKIT_FLATTEN __attribute__((flatten))
#define TONKIT_APART __attribute__((noinline))
#define TONKIT_RARE __attribute__((noinline, cold))
#else
#define TONKIT_FLATTEN
#define TONKIT_APART
#define TONKIT_RARE
#endif

namespace tonkit {

namespace {

// Room for the events of a track of n bytes, reserved before it is read:
// every event takes two bytes at least, so n / 2 are always enough. Only the
// part the events fill is ever touched, so the rest costs address space, not
// memory; a vector that grew by doubling would hold up to twice the memory
// the events need, and three times while it moved them. Past a billion
// bytes of events the vector grows as vectors do.
size_t eventroom(size_t n)
{
    const size_t most = (size_t{1} << 30) / sizeof(midievent);
    const size_t room = n / 2 + 1;
    return room < most ? room : most;
}

}  // namespace

// final: the reader's loop makes plain notes in its stead (notesof), which
// holds while nobody overrides its handlers.
class songloader final : public midireader {
public:
    // Over a block in memory (only read: a reading stream never writes it).
    songloader(midisong& song, const uint8_t* data, int32_t length)
        : midireader(nullptr, nullptr, 0), song_(song)
    {
        loadsnotes_ = &songloader::notesof;
        open(const_cast<uint8_t*>(data), length, 0);
    }
    // Over a file by path, or the caller's open file (then path is null);
    // tight false leaves every event to the handlers.
    songloader(midisong& song, const char* path, FILE* file, bool tight = true)
        : midireader(nullptr, nullptr, 0), song_(song)
    {
        if (tight)
            loadsnotes_ = &songloader::notesof;
        open(path, file, 0);
    }

    // midisong::load(path), either way.
    static int loadpath(midisong& song, const char* path, bool tight)
    {
        song.clear();
        song.lasterror_.clear();
        songloader loader(song, path, nullptr, tight);
        if (loader.file() == nullptr) {
            song.report("cannot open the file", true);
            return 0;
        }
        return song.loadwith(loader);
    }
    bool opened() const { return file() != nullptr || buffersize() > 0; }

    void error(const char* message) override { say(message, true); }
    void warning(const char* message) override { say(message, false); }

    void header(int16_t format, uint16_t ntracks, int16_t division) override
    {
        song_.format_ = format;
        song_.division_ = division;
        song_.announced_ = ntracks;
        // The bytes of a header chunk longer than 6 follow the division.
        headerextra_ = chunklength_ > 6 ? chunklength_ - 6 : 0;
        headerdata_ = tell();
    }

    void trackstart(uint16_t, uint32_t length, int16_t) override
    {
        markrun();  // the track before, while track_ still points at it
        runstart_ = nothing;
        song_.tracks_.emplace_back();
        track_ = &song_.tracks_.back();
        const int32_t start = tell();
        const int64_t left = midilength() - static_cast<int64_t>(start);
        const size_t n = static_cast<size_t>(length < left ? length : (left > 0 ? left : 0));
        track_->events().reserve(eventroom(n));
        lastend_ = start;
        trackend_ = detail::endof(start, length);
        if (trackend_ > midilength())
            trackend_ = midilength();
    }

    void trackend(uint16_t) override
    {
        markrun();
        // A pause too large to place at the very end: its bytes stay.
        if (track_ != nullptr && lastend_ < trackend_)
            track_->tail() = copyof(lastend_, static_cast<uint32_t>(trackend_ - lastend_));
    }

    // Before each event: the window is made to hold its first bytes, so that
    // they are still there when the event has been read (a window loaded
    // in the middle of the event would have lost its status byte).
    void deltatime(uint32_t delta) override
    {
        // An event's tick is 32-bit: a sum past the last one would wrap to
        // an early time, and the song could not be saved in that order.
        // No real file comes near (2^32 ticks are weeks at any division).
        if (TONKIT_UNLIKELY(delta > UINT32_MAX - ticks())) {
            sayat(tell(), "the track's time passes tick 4294967295, the last a song can hold",
                  true);
            stopreading();
            return;
        }
        deltaunended_ = varlenbytes_ == 4 && lastbytehigh();
        // One unsigned test: fewer than 16 bytes left in the window (or the
        // read position outside it).
        if (static_cast<uint32_t>(tell() - windowpos_) + 16 > windowlength_)
            holdnext();
    }

    // Notes, nearly every event of most files, are made from the handler's
    // arguments: the status is the one the reader just used, and the event
    // took two bytes when it was left to running status.
    TONKIT_FLATTEN void noteon(int16_t, int16_t note, int16_t velocity) override
    {
        addnote(note, velocity);
    }
    TONKIT_FLATTEN void noteoff(int16_t, int16_t note, int16_t velocity) override
    {
        addnote(note, velocity);
    }

    int32_t readevent(int32_t end) override
    {
        const int32_t start = tell();
        const int32_t took = midireader::readevent(end);
        if (took == 0)
            return 0;
        const int32_t after = tell();
        if (TONKIT_LIKELY(noted_ && after <= trackend_)) {
            noted_ = false;
            lastend_ = after;
            return took;
        }
        noted_ = false;
        return readother(start, after) ? took : 0;
    }

    uint16_t cut() const { return cuttrack(); }
    uint32_t cutat() const { return cuttick(); }
    int32_t position() const { return tell(); }
    uint32_t headerextra_ = 0;
    int32_t headerdata_ = 0;

    // The reader's loop appends plain notes to the track read now, as
    // addnote would, and keeps lastend_.
    static songnotes notesof(midireader& reader)
    {
        auto& loader = static_cast<songloader&>(reader);
        if (loader.track_ == nullptr)
            return {nullptr, nullptr};
        return {&loader.track_->events(), &loader.lastend_};
    }

private:
    void say(const char* message, bool fatal) { sayat(eventpos(), message, fatal); }
    void sayat(int32_t pos, const char* message, bool fatal)
    {
        char text[400];
        if (track() > 0)
            std::snprintf(text, sizeof text, "track %d, byte %ld: %s", track(),
                          static_cast<long>(pos), message);
        else
            std::snprintf(text, sizeof text, "byte %ld: %s", static_cast<long>(pos), message);
        song_.report(text, fatal);
    }

    // Whether the byte just read (the delta time's last) has bit 7 set.
    TONKIT_RARE bool lastbytehigh()
    {
        const int32_t at = tell() - 1;
        const uint8_t* b = at >= windowpos_ && at < windowpos_ + static_cast<int32_t>(windowlength_)
                               ? buffer_ + (at - windowpos_)
                               : map(at, 1);
        return b != nullptr && (b[0] & 0x80) != 0;
    }

    TONKIT_RARE void holdnext()
    {
        const int64_t left = static_cast<int64_t>(midilength()) - tell();
        if (left > 0)
            map(tell(), static_cast<uint16_t>(left < 16 ? left : 16));
    }

    // Every event the note handlers did not make: checked, split into three
    // where the look-ahead joined them, added. false when it cannot be.
    TONKIT_APART bool readother(int32_t start, int32_t after)
    {
        // A channel message of one event, whose bytes are in the window.
        const uint32_t n = static_cast<uint32_t>(after - start);
        if (n <= 3 && after <= trackend_ && start >= windowpos_ &&
            static_cast<int64_t>(after) <= static_cast<int64_t>(windowpos_) + windowlength_) {
            const uint8_t* p = buffer_ + (start - windowpos_);
            if (p[0] < 0xF0) {
                addchannel(start, p, n);
                lastend_ = after;
                return true;
            }
        }
        // An event that runs past its track (a length field beyond the
        // chunk or the file) is not part of the track: the load is not
        // whole.
        if (after > trackend_ || after <= start) {
            errorf("event cut off by the end of its track (%u bytes declared)",
                   static_cast<unsigned>(after - start));
            return false;
        }
        const uint8_t* bytes = bytesat(start, static_cast<uint32_t>(after - start));
        if (bytes == nullptr) {
            error("unexpected end of file");
            return false;
        }
        const uint8_t first = bytes[0];
        const int32_t single = first >= 0x80 ? 3 : 2;
        if ((runningstatus_ & 0xF0) == 0xB0 && first < 0xF0 && after - start == single + 8) {
            // Bn 65 00, then 00 Bn 64 00 and 00 Bn 06 vv: three events at
            // one tick, the last two with their status bytes written.
            addevent(start, bytes, static_cast<uint32_t>(single));
            for (int32_t at = single; at < after - start; at += 4) {
                lastend_ = start + at;
                addevent(start + at + 1, bytes + at + 1, 3);
            }
        } else {
            addevent(start, bytes, static_cast<uint32_t>(after - start));
        }
        lastend_ = after;
        return true;
    }

    TONKIT_INLINE void addnote(int16_t note, int16_t velocity)
    {
        const int32_t start = eventpos();
        const bool running = tell() - start == 2;
        const uint8_t status = static_cast<uint8_t>(runningstatus_);
        const uint8_t second = static_cast<uint8_t>(velocity);
        // Before the event is added: the delta is taken from the last one.
        const uint8_t delta = deltabits(start);
        midievent& e = track_->events().emplace_back(
            ticks(), status,
            (status & 0xF0) == 0x90 && second != 0 ? eventkind::noteon : eventkind::noteoff);
        e.size_ = 2;
        e.bytes_[0] = static_cast<uint8_t>(note);
        e.bytes_[1] = second;
        e.encoding_ = static_cast<uint8_t>(delta | midievent::statusknown |
                                           (running ? midievent::statusomitted : 0));
        noted_ = true;
    }

    // A channel message of n bytes at p (position start), made in place.
    TONKIT_FLATTEN void addchannel(int32_t start, const uint8_t* p, uint32_t n)
    {
        const bool running = p[0] < 0x80;
        const uint8_t status = running ? static_cast<uint8_t>(runningstatus_) : p[0];
        const uint8_t* d = running ? p : p + 1;
        const uint32_t count = running ? n : n - 1;
        const uint8_t first = d[0];
        const uint8_t second = count > 1 ? d[1] : 0;
        const uint8_t delta = deltabits(start);
        midievent& e = track_->events().emplace_back(ticks(), status,
                                                     detail::channelkind(status, first, second));
        e.size_ = static_cast<uint8_t>(count < 2 ? count : 2);
        e.bytes_[0] = first;
        e.bytes_[1] = second;
        e.encoding_ = static_cast<uint8_t>(delta | midievent::statusknown |
                                           (running ? midievent::statusomitted : 0));
    }

    // The encoding bits of the delta time that ends at start: a one-byte
    // one (nearly all) is always minimal.
    uint8_t deltabits(int32_t start) const
    {
        const int32_t bytes = start - lastend_;
        if (bytes == 1)
            return 0;
        if (bytes == 4 && deltaunended_)
            return midievent::deltaunended;
        return eventsource::deltaencoding(ticksdelta(), static_cast<uint8_t>(bytes));
    }

    // The n bytes at position start: in the window nearly always, else
    // (an event longer than the window) gathered from the stream.
    const uint8_t* bytesat(int32_t start, uint32_t n)
    {
        if (start >= windowpos_ &&
            static_cast<int64_t>(start) + n <= static_cast<int64_t>(windowpos_) + windowlength_)
            return buffer_ + (start - windowpos_);
        // Lengths come from the file: nothing is allocated for bytes that
        // are not there.
        if (start < 0 || static_cast<int64_t>(start) + n > midilength())
            return nullptr;
        scratch_.resize(n);
        uint32_t done = 0;
        while (done < n) {
            const int32_t at = start + static_cast<int32_t>(done);
            uint16_t piece = available(at);
            if (piece > n - done)
                piece = static_cast<uint16_t>(n - done);
            const uint8_t* p = piece > 0 ? map(at, piece) : nullptr;
            if (p == nullptr)
                return nullptr;
            std::memcpy(scratch_.data() + done, p, piece);
            done += piece;
        }
        return scratch_.data();
    }

public:
    // The bytes of [start, start + n), or an empty vector when the stream
    // does not have them all.
    std::vector<uint8_t> copyof(int32_t start, uint32_t n)
    {
        const uint8_t* p = n > 0 ? bytesat(start, n) : nullptr;
        return p != nullptr ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
    }

private:
    // The event of the n bytes p, which stand at position start: its status
    // (or the running status for a first byte below 80), then by its group.
    void addevent(int32_t start, const uint8_t* p, uint32_t n)
    {
        if (p[0] < 0xF0) {
            addchannel(start, p, n);
            return;
        }
        uint8_t encoding = deltabits(start);
        midievent e(ticks(), 0, eventkind::rawevent);
        if (p[0] == 0xFF) {
            // FF, type, length field, data: the payload is the type and data.
            uint32_t length = 0;
            const uint32_t avail = n - 2 < 4 ? n - 2 : 4;
            uint32_t k = n >= 3 ? detail::varlenat(p + 2, avail, length) : 0;
            if (k == 0) {  // four bytes all with bit 7: the reader stops after four
                k = avail;
                encoding |= midievent::lengthunended;
            } else {
                encoding |= eventsource::lengthencoding(length, static_cast<uint8_t>(k));
            }
            e.status_ = 0xFF;
            uint8_t* out = e.resizepayload(n - 1 - k, 0);
            out[0] = p[1];
            std::memcpy(out + 1, p + 2 + k, n - 2 - k);
        } else if (p[0] == 0xF0 || p[0] == 0xF7) {
            // With a length field exactly when one is there that the reader
            // would accept: its value reaches the end of the event (the
            // reader tries the field first).
            uint32_t length = 0;
            const uint32_t avail = n - 1 < 4 ? n - 1 : 4;
            const uint32_t k = n >= 2 ? detail::varlenat(p + 1, avail, length) : 0;
            e.status_ = p[0];
            if (k != 0 && length > 0 && 1 + k + length == n) {
                e.setpayload(length, p + 1 + k);
                encoding |= eventsource::lengthencoding(length, static_cast<uint8_t>(k));
            } else {
                e.setpayload(n - 1, p + 1);
                encoding |= midievent::nolengthfield;
            }
        } else {
            e.status_ = p[0];
            e.setpayload(n - 1, p + 1);
        }
        e.classify();
        e.encoding_ = encoding;
        markrun();
        std::vector<midievent>& events = track_->events();
        if (runstart_ == nothing)
            runstart_ = events.size();
        events.push_back(std::move(e));
        runend_ = events.size();
    }

    // The meta, sysex and system events read since the last channel event
    // stand at [runstart_, runend_) of the track. Once a channel event
    // follows them (it stands at runend_: every event that is none comes
    // through addevent), the run is over, and that event keeps it as its
    // source run when its status was left to running status. Channel events
    // are made in many places, the reader's loop among them; this look back
    // costs them nothing.
    void markrun()
    {
        if (runstart_ == nothing || track_ == nullptr)
            return;
        std::vector<midievent>& events = track_->events();
        if (runend_ >= events.size())
            return;  // no channel event behind it yet
        midievent& next = events[runend_];
        if (next.runningstatus()) {
            uint64_t run = 0;
            for (size_t i = runstart_; i < runend_; ++i)
                run = eventsource::runwith(run, events[i]);
            eventsource::setsourcerun(next, run);
        }
        runstart_ = nothing;
    }

    uint32_t ticksdelta() const { return ticks() - lasttickoftrack(); }
    uint32_t lasttickoftrack() const
    {
        return track_->empty() ? 0 : track_->events().back().tick();
    }

    midisong& song_;
    std::vector<uint8_t> scratch_;
    miditrack* track_ = nullptr;
    int32_t lastend_ = 0;
    int32_t trackend_ = 0;
    bool deltaunended_ = false;
    bool noted_ = false;  // the event just read was made by its handler
    static constexpr size_t nothing = static_cast<size_t>(-1);
    size_t runstart_ = nothing;  // see markrun
    size_t runend_ = 0;
};

void midisong::report(const char* message, bool fatal)
{
    if (fatal) {
        lasterror_ = message;
        error(message);
    } else {
        warning(message);
    }
}

void midisong::error(const char* message) { std::fprintf(stderr, "error: %s\n", message); }

void midisong::warning(const char* message) { std::fprintf(stderr, "warning: %s\n", message); }

void midisong::clear()
{
    format_ = 1;
    division_ = 96;
    announced_ = 0;
    tracks_.clear();
    headerextra_.clear();
    trailing_.clear();
}

int midisong::loadwith(songloader& loader)
{
    int ok = loader.readmidi();
    if (ok && loader.cut() != 0) {
        char text[200];
        std::snprintf(text, sizeof text, "track %d stopped at tick %lu: a pause too large to place",
                      loader.cut(), static_cast<unsigned long>(loader.cutat()));
        report(text, true);
        ok = 0;
    }
    if (ok && loader.headerextra_ > 0) {
        headerextra_ = loader.copyof(loader.headerdata_, loader.headerextra_);
        if (headerextra_.size() != loader.headerextra_) {
            report("byte 0: header chunk cut off by the end of the file", true);
            ok = 0;
        }
    }
    const int32_t end = loader.position();
    if (ok && end < loader.midilength()) {
        trailing_ = loader.copyof(end, static_cast<uint32_t>(loader.midilength() - end));
        ok = !trailing_.empty();
    }
    if (!ok) {
        if (lasterror_.empty())
            report("not a valid midi file", true);
        const std::string why = lasterror_;
        clear();
        lasterror_ = why;
        return 0;
    }
    for (miditrack& t : tracks_) {
        bool ended = false;
        for (size_t i = t.size(); i > 0 && !ended; --i)
            ended = t[i - 1].isendoftrack();
        for (size_t i = 0; i < t.size() && !ended; ++i)
            ended = t[i].isendoftrack();
        t.setendless(!ended);
    }
    return 1;
}

int midisong::load(const uint8_t* data, size_t length)
{
    clear();
    lasterror_.clear();
    if (length > static_cast<size_t>(INT32_MAX)) {
        report("file too large (the library reads up to 2 GiB - 1 bytes)", true);
        return 0;
    }
    // An empty block has no header, and says so through the reader.
    static const uint8_t none[1] = {0};
    if (data == nullptr || length == 0) {
        data = none;
        length = 0;
    }
    songloader loader(*this, data, static_cast<int32_t>(length));
    return loadwith(loader);
}

namespace detail {
readresult readwhole(FILE* file, size_t limit, std::vector<uint8_t>& data)
{
    data.clear();
    size_t piece = 64 * 1024;
    for (;;) {
        // One byte past the limit tells a stream that is too long.
        const size_t room = limit + 1 - data.size();
        const size_t want = piece < room ? piece : room;
        const size_t old = data.size();
        data.resize(old + want);
        const size_t got = std::fread(data.data() + old, 1, want, file);
        data.resize(old + got);
        if (data.size() > limit)
            return readtoolong;
        if (got < want)
            return std::ferror(file) ? readfailed : readall;
        if (piece < (size_t{16} << 20))
            piece *= 2;
    }
}
}  // namespace detail

int midisong::load(FILE* file)
{
    clear();
    lasterror_.clear();
    if (file == nullptr) {
        report("no file to read", true);
        return 0;
    }
    if (!detail::seekable(file)) {
        // A pipe gives its bytes once: they are gathered as they come, up to
        // the library's limit, and loaded from memory.
        std::vector<uint8_t> data;
        switch (detail::readwhole(file, static_cast<size_t>(INT32_MAX), data)) {
        case detail::readall: return load(data.data(), data.size());
        case detail::readtoolong:
            report("file too large (the library reads up to 2 GiB - 1 bytes)", true);
            return 0;
        case detail::readfailed: report("read error", true); return 0;
        }
    }
    songloader loader(*this, nullptr, file);
    return loadwith(loader);
}

int midisong::load(const char* path) { return songloader::loadpath(*this, path, true); }

// The load with every event made by the loader's handlers (vocabulary.h).
namespace detail {
int loadbyhandlers(midisong& song, const char* path)
{
    return songloader::loadpath(song, path, false);
}
}  // namespace detail

}  // namespace tonkit
