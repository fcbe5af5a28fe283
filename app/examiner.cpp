#include "examiner.h"

#include <algorithm>
#include <cstring>

namespace {

void be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

int examiner::readheader()
{
    // The whole parse reads the header again: everything is counted anew.
    odd_ = oddities();
    headeroffset_ = 0;
    trailing_ = -1;
    events_ = notes_ = 0;
    tempos_.clear();
    endticks_.clear();
    eventprint_.reset(new fingerprint);
    printed_.clear();
    const int read = viruschecker::readheader();
    if (read) {
        const uint16_t n = std::min<uint16_t>(12, available(0));
        const uint8_t* head = map(0, n);
        odd_.header(headeroffset_, chunklength_, unitsperbeat(), head, head != nullptr ? n : 0);
        uint8_t fields[4];
        be32(fields, static_cast<uint16_t>(unitsperbeat()));
        print(fields, 4);
    }
    return read;
}

void examiner::header(int16_t format, uint16_t ntracks, int16_t division)
{
    // Where the tag was found; the read position behind the chunk cannot
    // tell it, as a header length near 2^32 moves it to the end.
    headeroffset_ = chunkpos_;
    viruschecker::header(format, ntracks, division);
}

int examiner::readmidi()
{
    const int read = viruschecker::readmidi();
    if (read && tell() <= midilength()) {
        trailing_ = midilength() - tell();
        const uint16_t n = static_cast<uint16_t>(std::min<int32_t>(trailing_, available(tell())));
        const uint8_t* tail = n > 0 ? map(tell(), n) : nullptr;
        odd_.tail(tell(), static_cast<uint32_t>(trailing_), tail, tail != nullptr ? n : 0);
    }
    return read;
}

int examiner::readtrack(uint16_t n)
{
    const int32_t at = tell();
    odd_.trackstart(n);
    endticks_.push_back(0);
    static const uint8_t marker[1] = {'T'};
    print(marker, 1);
    const int read = viruschecker::readtrack(n);
    if (!read) {
        const uint8_t* chunk = map(at, 8);
        if (chunk != nullptr && std::memcmp(chunk, "MTrk", 4) != 0)
            odd_.otherchunk(n, at, chunk,
                            static_cast<uint32_t>(chunk[4]) << 24 |
                                static_cast<uint32_t>(chunk[5]) << 16 |
                                static_cast<uint32_t>(chunk[6]) << 8 | chunk[7]);
    }
    return read;
}

void examiner::trackend(uint16_t track)
{
    // A track cut short by a large pause was not read to its end: what it
    // lacks there is not known.
    if (cuttrack() == 0)
        odd_.trackend(track, tell());
    viruschecker::trackend(track);
}

void examiner::deltatime(uint32_t ticks)
{
    delta_ = ticks;
    deltabytes_ = varlenbytes_;
    viruschecker::deltatime(ticks);
}

int32_t examiner::readevent(int32_t end)
{
    const int32_t start = tell();
    const uint32_t delta = delta_;
    const uint8_t deltabytes = deltabytes_;
    const int32_t size = viruschecker::readevent(end);
    if (size <= 0)
        return size;
    const uint16_t held = static_cast<uint16_t>(std::min<int32_t>(size, available(start)));
    const uint8_t* bytes = held > 0 ? map(start, held) : nullptr;
    if (bytes == nullptr)
        return size;
    const uint8_t status = bytes[0] >= 0x80 ? bytes[0] : static_cast<uint8_t>(runningstatus_);
    odd_.event(eventbytes{track(), start, delta, deltabytes, status, bytes, held,
                          static_cast<uint32_t>(size)});
    if (!endticks_.empty())
        endticks_.back() = ticks();
    const uint32_t tick = ticks();
    const uint32_t length = static_cast<uint32_t>(size);
    if (status < 0xF0) {
        const uint32_t first = bytes[0] >= 0x80 ? 1 : 0;
        const uint32_t count = (status & 0xE0) == 0xC0 ? 1 : 2;
        if (first + count > held)
            return size;
        uint8_t data[2] = {bytes[first], count == 2 ? bytes[first + 1] : uint8_t{0}};
        uint8_t s = status;
        // A note-on of velocity 0 is a note-off, however written.
        if ((s & 0xF0) == 0x90 && data[1] == 0)
            s = static_cast<uint8_t>(0x80 | (s & 0x0F));
        if ((s & 0xF0) == 0x90)
            ++notes_;
        if (length > first + count && held == length) {
            // The registered parameter sequence the reader takes as one
            // event: three control changes.
            static const uint8_t rpn[3][2] = {{0x65, 0}, {0x64, 0}, {0x06, 0}};
            for (int i = 0; i < 3; ++i) {
                uint8_t d[2] = {rpn[i][0], i == 2 ? bytes[held - 1] : rpn[i][1]};
                feedprint(tick, s, d, 2, 0, 0);
            }
            events_ += 3;
        } else {
            feedprint(tick, s, data, count, 0, 0);
            ++events_;
        }
        return size;
    }
    ++events_;
    uint32_t from = 1;  // where the data begin
    if (status == 0xFF && held >= 3) {
        uint32_t value = 0;
        const int field = quantity(bytes + 2, held - 2, value);
        if (field > 0) {
            // The type, then the data: the length field is spelling.
            const uint32_t data = 2 + static_cast<uint32_t>(field);
            uint8_t head[1] = {bytes[1]};
            const uint32_t inhand =
                std::min<uint32_t>(held, length) - std::min<uint32_t>(data, held);
            if (bytes[1] == 0x51 && value >= 3 && inhand >= 3)
                tempos_.push_back(tempochange{tick,
                                              static_cast<uint32_t>(bytes[data]) << 16 |
                                                  static_cast<uint32_t>(bytes[data + 1]) << 8 |
                                                  bytes[data + 2],
                                              track()});
            feedprint(tick, 0xFF, head, 1, 0, 0);
            feedprint(tick, 0xFF, bytes + std::min<uint32_t>(data, held), inhand,
                      start + static_cast<int32_t>(held),
                      length - std::min<uint32_t>(length, held));
            return size;
        }
    } else if ((status == 0xF0 || status == 0xF7) && held >= 2) {
        uint32_t value = 0;
        const int field = quantity(bytes + 1, held - 1, value);
        if (field > 0 && 1 + static_cast<uint64_t>(field) + value == length)
            from = 1 + static_cast<uint32_t>(field);
    }
    from = std::min<uint32_t>(from, held);
    feedprint(tick, status, bytes + from, held - from, start + static_cast<int32_t>(held),
              length - held);
    return size;
}

void examiner::print(const void* data, size_t n)
{
    if (!printing_)
        return;
    printed_.append(static_cast<const char*>(data), n);
    if (printed_.size() >= 8192) {
        eventprint_->add(printed_.data(), printed_.size());
        printed_.clear();
    }
}

std::string examiner::eventprint()
{
    eventprint_->add(printed_.data(), printed_.size());
    printed_.clear();
    return eventprint_->hex();
}

// One event as a value: its tick, its status and its data, the data's
// bytes not at hand (restlength of them at rest) read from the file.
void examiner::feedprint(uint32_t tick, uint8_t status, const uint8_t* data, uint32_t n,
                         int32_t rest, uint32_t restlength)
{
    if (!printing_)
        return;
    uint8_t head[9];
    be32(head, tick);
    head[4] = status;
    be32(head + 5, n + restlength);
    print(head, sizeof head);
    print(data, n);
    while (restlength > 0) {
        const uint16_t chunk =
            static_cast<uint16_t>(std::min<uint32_t>(restlength, available(rest)));
        const uint8_t* p = chunk > 0 ? map(rest, chunk) : nullptr;
        if (p == nullptr)
            break;
        print(p, chunk);
        rest += chunk;
        restlength -= chunk;
    }
}

bool examiner::seconds(double& s) const
{
    const int16_t division = unitsperbeat();
    if (division == 0)
        return false;
    if (division < 0) {
        // SMPTE time: frames per second (29 stands for 29.97) times ticks
        // per frame; no tempo applies.
        const int fps = -static_cast<int8_t>(static_cast<uint16_t>(division) >> 8);
        const int perframe = division & 0xFF;
        if (fps <= 0 || perframe == 0)
            return false;
        const uint32_t last =
            endticks_.empty() ? 0 : *std::max_element(endticks_.begin(), endticks_.end());
        s = last / ((fps == 29 ? 29.97 : fps) * perframe);
        return true;
    }
    // The time of tick `last` on a tempo map that holds the changes of
    // `track` (0: all of them), in the order of their ticks.
    const auto timeof = [&](uint32_t last, uint16_t track) {
        std::vector<tempochange> changes;
        for (const tempochange& t : tempos_)
            if (track == 0 || t.track == track)
                changes.push_back(t);
        std::stable_sort(
            changes.begin(), changes.end(),
            [](const tempochange& a, const tempochange& b) { return a.tick < b.tick; });
        double micros = 0;
        uint32_t at = 0, tempo = 500000;
        for (const tempochange& t : changes) {
            if (t.tick >= last)
                break;
            micros += static_cast<double>(t.tick - at) * tempo / division;
            at = t.tick;
            tempo = t.tempo;
        }
        micros += static_cast<double>(last - at) * tempo / division;
        return micros / 1e6;
    };
    s = 0;
    if (format() == 2) {
        // Each track a song of its own, with its own tempo: the longest.
        for (size_t i = 0; i < endticks_.size(); ++i)
            s = std::max(s, timeof(endticks_[i], static_cast<uint16_t>(i + 1)));
    } else if (!endticks_.empty()) {
        s = timeof(*std::max_element(endticks_.begin(), endticks_.end()), 0);
    }
    return true;
}
