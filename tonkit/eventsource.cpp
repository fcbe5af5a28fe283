// The adapter's work that does not depend on its base: what an event's
// source encoding was, and the data of events taken from the stream.
#include "vocabulary.h"

#include <cstring>

namespace tonkit {

uint8_t eventsource::deltaencoding(uint32_t value, uint8_t bytes)
{
    return bytes > detail::varlensize(value) && bytes <= 4 ? bytes : 0;
}

uint8_t eventsource::lengthencoding(uint32_t value, uint8_t bytes)
{
    return bytes > detail::varlensize(value) && bytes <= 4 ? static_cast<uint8_t>(bytes << 3) : 0;
}

uint8_t eventsource::statusencoding(int32_t took, int count)
{
    if (took == count)
        return midievent::statusknown | midievent::statusomitted;
    return took == count + 1 ? midievent::statusknown : 0;
}

void eventsource::setmeta(midievent& e, int16_t type, uint32_t length, const uint8_t* data)
{
    if (data == nullptr)
        length = 0;
    uint8_t* p = e.resizepayload(length + 1, 0);
    p[0] = static_cast<uint8_t>(type);
    if (length > 0)
        std::memcpy(p + 1, data, length);
}

void eventsource::appendstream(midistream& s, midievent& e, int32_t pos, int32_t length)
{
    // Only what the stream holds: a length field may claim more than the
    // file has, and the event then carries the bytes that are there.
    if (pos < 0 || length <= 0 || pos >= s.midilength())
        return;
    const int64_t left = static_cast<int64_t>(s.midilength()) - pos;
    const uint32_t n = static_cast<uint32_t>(length < left ? length : left);
    const uint32_t old = e.size();
    uint8_t* out = e.resizepayload(old + n, old) + old;
    uint32_t done = 0;
    while (done < n) {
        const int32_t at = pos + static_cast<int32_t>(done);
        uint16_t piece = s.available(at);
        if (piece == 0)
            break;
        if (piece > n - done)
            piece = static_cast<uint16_t>(n - done);
        const uint8_t* p = s.map(at, piece);
        if (p == nullptr)
            break;
        std::memcpy(out + done, p, piece);
        done += piece;
    }
    if (done < n)
        e.resizepayload(old + done, old + done);
}

uint32_t eventsource::metafromstream(midistream& s, midievent& e, int16_t type, int32_t start,
                                     uint8_t fieldbytes)
{
    // The length field stands right before the data; the reader has just
    // read both, so they are normally still in the window.
    uint32_t length = 0;
    const uint8_t* field = fieldbytes > 0 && fieldbytes <= 4 && start >= fieldbytes
                               ? s.map(start - fieldbytes, fieldbytes)
                               : nullptr;
    if (field == nullptr || detail::varlenat(field, fieldbytes, length) != fieldbytes)
        length = 0;
    setmeta(e, type, 0, nullptr);
    appendstream(s, e, start, static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length));
    e.classify();
    return length;
}

uint8_t eventsource::sysexsource(midistream& s, midievent& e, int32_t eventpos, int32_t datapos)
{
    const uint8_t* status = eventpos >= 0 ? s.map(eventpos, 1) : nullptr;
    if (status != nullptr && (status[0] == 0xF0 || status[0] == 0xF7))
        e.status_ = status[0];
    // A known message stands for its pattern: its bytes as read (a GS
    // message of another device number) come from the stream.
    if (e.kind() == eventkind::gmon || e.kind() == eventkind::gsreset ||
        e.kind() == eventkind::gsexit || e.kind() == eventkind::xgon) {
        const uint32_t n = e.size();
        const uint8_t* p =
            datapos >= 0 && n <= 0xFFFF ? s.map(datapos, static_cast<uint16_t>(n)) : nullptr;
        if (p != nullptr)
            std::memcpy(e.resizepayload(n, 0), p, n);
    }
    const int32_t fieldbytes = datapos - eventpos - 1;
    if (fieldbytes == 0)
        return midievent::nolengthfield;
    if (fieldbytes < 0 || fieldbytes > 4)
        return 0;
    return lengthencoding(e.size(), static_cast<uint8_t>(fieldbytes));
}

uint64_t eventsource::runwith(uint64_t run, const midievent& e)
{
    // What tells events apart: the time, the status, the size and the first
    // bytes (a long sysex is told by its size and start; the whole of it
    // would cost a pass over every byte on every write), eight at a time. 48
    // bits, the room a channel event has, with the lowest set: never 0.
    uint64_t h = run;
    const auto mix = [&h](uint64_t value) {
        h = (h ^ value) * 0x9E3779B97F4A7C15u;
        h ^= h >> 29;
    };
    const uint32_t n = e.size();
    mix(uint64_t{e.tick()} << 8 | e.status());
    mix(n);
    const uint8_t* p = e.payload();
    for (uint32_t i = 0; i < n && i < 32; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, p + i, n - i < 8 ? n - i : 8);
        mix(word);
    }
    return ((h ^ (h >> 48)) & 0xFFFFFFFFFFFFu) | 1;
}

void eventsource::setsourcerun(midievent& e, uint64_t run)
{
    if (!e.ischannel() || !e.runningstatus() || e.size_ > 2)
        return;
    if (run == 0) {
        e.encoding_ = static_cast<uint8_t>(e.encoding_ & ~midievent::behindrun);
        return;
    }
    e.encoding_ = static_cast<uint8_t>(e.encoding_ | midievent::behindrun);
    for (int i = 2; i < 8; ++i, run >>= 8)
        e.bytes_[i] = static_cast<uint8_t>(run & 0xFF);
}

void sourcerunmarker::mark(midievent& e)
{
    if (e.ischannel()) {
        eventsource::setsourcerun(e, run_);
        run_ = 0;
        behindchannel_ = true;
    } else if (behindchannel_) {
        run_ = eventsource::runwith(run_, e);
    }
}

void marksourceruns(midievent* events, size_t count)
{
    sourcerunmarker marker;
    for (size_t i = 0; i < count; ++i)
        marker.mark(events[i]);
}

}  // namespace tonkit
