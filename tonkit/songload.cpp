// midisong::load: the reader over the file's bytes in memory, each event
// built from its source bytes, so that the song knows how it was written.
//
// The reader decodes as it always does (its checks, its messages, its rules
// for large pauses); around each readevent the loader takes the bytes the
// event occupied and makes the event value from them. The pitch bend range
// look-ahead is off (rawcontrolgeneric): it would join three events into one.
#include "vocabulary.h"

#include <cstring>

namespace tonkit {

namespace {

// The number of events in n bytes of track data, counted without decoding:
// a hint to reserve room for them at once (a vector that grows by doubling
// would hold up to twice the memory, and three times while it moves). Any
// byte that does not fit the pattern ends the count; the load itself decides
// what the bytes are.
size_t countevents(const uint8_t* p, size_t n)
{
    size_t i = 0, count = 0;
    int running = -1;
    while (i < n) {
        uint32_t value = 0;
        uint32_t k = detail::varlenat(p + i, static_cast<uint32_t>(n - i < 4 ? n - i : 4), value);
        if (k == 0)
            break;
        i += k;
        if (i >= n)
            break;
        const uint8_t b = p[i];
        if (b < 0x80) {
            if (running < 0)
                break;
            i += detail::channeldatalength(running);
        } else if (b < 0xF0) {
            running = b;
            i += 1 + detail::channeldatalength(b);
        } else if (b == 0xFF || b == 0xF0 || b == 0xF7) {
            i += b == 0xFF ? 2 : 1;
            if (i >= n)
                break;
            k = detail::varlenat(p + i, static_cast<uint32_t>(n - i < 4 ? n - i : 4), value);
            if (k == 0)
                break;
            i += k;
            if (value > n - i)
                break;
            i += value;
        } else {
            i += 1 + detail::systemdatalength(b);
        }
        ++count;
    }
    return count;
}

}  // namespace

class songloader : public midireader {
public:
    songloader(midisong& song, const uint8_t* data, int32_t length)
        : midireader(nullptr, nullptr, 0), song_(song), data_(data)
    {
        // The block is only read: the stream never writes a reading block.
        open(const_cast<uint8_t*>(data), length, 0);
        setrawmask(rawcontrolgeneric);
    }

    void error(const char* message) override { say(message, true); }
    void warning(const char* message) override { say(message, false); }

    void header(int16_t format, int16_t ntracks, int16_t division) override
    {
        song_.format_ = format;
        song_.division_ = division;
        song_.announced_ = static_cast<uint16_t>(ntracks);
        // The bytes of a header chunk longer than 6 follow the division.
        headerextra_ = chunklength_ > 6 ? chunklength_ - 6 : 0;
        headerdata_ = tell();
    }

    void trackstart(int16_t, uint32_t length, int16_t) override
    {
        song_.tracks_.emplace_back();
        track_ = &song_.tracks_.back();
        const int32_t start = tell();
        const int64_t left = midilength() - static_cast<int64_t>(start);
        const size_t n = static_cast<size_t>(length < left ? length : (left > 0 ? left : 0));
        track_->events().reserve(countevents(data_ + start, n));
        lastend_ = start;
        trackend_ = detail::endof(start, length);
        if (trackend_ > midilength())
            trackend_ = midilength();
    }

    int32_t readevent(int32_t end) override
    {
        const int32_t start = tell();
        const int32_t took = midireader::readevent(end);
        if (took == 0)
            return 0;
        // An event that runs past its track (a length field beyond the
        // chunk or the file) is not part of the track: the load is not
        // whole.
        if (tell() > trackend_ || tell() <= start) {
            errorf("event cut off by the end of its track (%u bytes declared)",
                   static_cast<unsigned>(tell() - start));
            return 0;
        }
        addevent(start, tell());
        lastend_ = tell();
        return took;
    }

    int16_t cut() const { return cuttrack(); }
    uint32_t cutat() const { return cuttick(); }
    int32_t position() const { return tell(); }
    uint32_t headerextra_ = 0;
    int32_t headerdata_ = 0;

private:
    void say(const char* message, bool fatal)
    {
        char text[400];
        if (track() > 0)
            std::snprintf(text, sizeof text, "track %d, byte %ld: %s", track(),
                          static_cast<long>(eventpos()), message);
        else
            std::snprintf(text, sizeof text, "byte %ld: %s", static_cast<long>(eventpos()),
                          message);
        song_.report(text, fatal);
    }

    // The event whose bytes are data_[start, after): its status (or the
    // running status for a first byte below 80), then by its group.
    void addevent(int32_t start, int32_t after)
    {
        const uint8_t* p = data_ + start;
        const uint32_t n = static_cast<uint32_t>(after - start);
        uint8_t encoding = eventsource::deltaencoding(ticksdelta(), static_cast<uint8_t>(start - lastend_));
        midievent e(ticks(), 0, eventkind::rawevent);
        if (p[0] < 0x80) {
            e.status_ = static_cast<uint8_t>(runningstatus_);
            e.setpayload(n, p);
            encoding |= midievent::statusknown | midievent::statusomitted;
        } else if (p[0] < 0xF0) {
            e.status_ = p[0];
            e.setpayload(n - 1, p + 1);
            encoding |= midievent::statusknown;
        } else if (p[0] == 0xFF) {
            // FF, type, length field, data: the payload is the type and data.
            uint32_t length = 0;
            const uint32_t avail = n - 2 < 4 ? n - 2 : 4;
            const uint32_t k = n >= 3 ? detail::varlenat(p + 2, avail, length) : 0;
            e.status_ = 0xFF;
            uint8_t* out = e.resizepayload(n - 1 - k, 0);
            out[0] = p[1];
            std::memcpy(out + 1, p + 2 + k, n - 2 - k);
            encoding |= eventsource::lengthencoding(length, static_cast<uint8_t>(k));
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
        track_->events().push_back(std::move(e));
    }

    uint32_t ticksdelta() const { return ticks() - lasttickoftrack(); }
    uint32_t lasttickoftrack() const
    {
        return track_->empty() ? 0 : track_->events().back().tick();
    }

    midisong& song_;
    const uint8_t* data_;
    miditrack* track_ = nullptr;
    int32_t lastend_ = 0;
    int32_t trackend_ = 0;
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

void midisong::error(const char* message)
{
    std::fprintf(stderr, "error: %s\n", message);
}

void midisong::warning(const char* message)
{
    std::fprintf(stderr, "warning: %s\n", message);
}

void midisong::clear()
{
    format_ = 1;
    division_ = 96;
    announced_ = 0;
    tracks_.clear();
    headerextra_.clear();
    trailing_.clear();
}

int midisong::loadblock(const uint8_t* data, size_t length, const char* name)
{
    clear();
    lasterror_.clear();
    if (length > static_cast<size_t>(INT32_MAX)) {
        report("file too large (the library reads up to 2 GiB - 1 bytes)", true);
        return 0;
    }
    // An empty file has no header, and says so through the reader.
    static const uint8_t none[1] = {0};
    if (length == 0)
        data = none;
    int ok;
    {
        songloader loader(*this, data, static_cast<int32_t>(length));
        ok = loader.readmidi();
        if (ok && loader.cut() != 0) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "track %d stopped at tick %lu: a pause too large to place",
                          loader.cut(), static_cast<unsigned long>(loader.cutat()));
            report(text, true);
            ok = 0;
        }
        if (ok) {
            const size_t extra = loader.headerextra_;
            const size_t from = static_cast<size_t>(loader.headerdata_);
            if (extra > 0 && from <= length && extra <= length - from)
                headerextra_.assign(data + from, data + from + extra);
            const size_t end = static_cast<size_t>(loader.position());
            if (end < length)
                trailing_.assign(data + end, data + length);
        }
    }
    (void)name;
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
        for (const midievent& e : t)
            ended = ended || e.isendoftrack();
        t.setendless(!ended);
    }
    return 1;
}

int midisong::load(const uint8_t* data, size_t length)
{
    if (data == nullptr)
        length = 0;
    return loadblock(data, length, nullptr);
}

int midisong::load(FILE* file)
{
    std::vector<uint8_t> bytes;
    if (file == nullptr) {
        clear();
        report("no file to read", true);
        return 0;
    }
    // Known sizes are read in one piece; the rest (a pipe) in blocks.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0 && static_cast<unsigned long>(size) <= static_cast<unsigned long>(INT32_MAX))
            bytes.reserve(static_cast<size_t>(size));
        std::fseek(file, 0, SEEK_SET);
    }
    uint8_t block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
        if (bytes.size() > static_cast<size_t>(INT32_MAX))
            break;
    }
    if (std::ferror(file)) {
        clear();
        report("read error", true);
        return 0;
    }
    return loadblock(bytes.data(), bytes.size(), nullptr);
}

int midisong::load(const char* path)
{
    FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) {
        clear();
        report("cannot open the file", true);
        return 0;
    }
    const int ok = load(file);
    std::fclose(file);
    return ok;
}

}  // namespace tonkit
