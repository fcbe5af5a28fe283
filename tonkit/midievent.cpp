// midievent: an event of a track as a value, its data inline or in a block
// of its own, and its classification by the format's rules.
#include "vocabulary.h"

#include <cstring>
#include <new>

namespace tonkit {

namespace {

// Valid MIDI data bytes have the top bit clear; a negative argument fails here too, before a cast
// to uint8_t could hide it.
bool datavalue(int16_t v) { return v >= 0 && v <= 127; }

}  // namespace

// ---- value semantics ----

midievent::midievent(uint32_t tick, uint8_t status, eventkind kind, uint32_t size,
                     const uint8_t* payload)
    : midievent(tick, status, kind)
{
    // setpayload releases what the event holds, so the delegated constructor must have run first.
    setpayload(size, payload);
}

midievent::midievent(const midievent& other)
    : tick_(other.tick_), status_(other.status_), kind_(other.kind_), encoding_(other.encoding_),
      bytes8_(other.bytes8_)
{
    // bytes8_ shares its storage with long_, so a long source has just handed over its own block
    // pointer. Setting size_ to 0 before setpayload keeps release() from deleting the other
    // event's block.
    size_ = other.size_;
    if (size_ == longdata) {  // a block of its own
        size_ = 0;
        setpayload(other.size(), other.payload());
    }
}

midievent& midievent::operator=(const midievent& other)
{
    // A long payload is copied before tick, status and kind change, so if the allocation throws,
    // this event is still what it was.
    if (this != &other) {
        if (other.size_ == longdata) {
            setpayload(other.size(), other.payload());
        } else {
            // All eight inline bytes: a channel event's source run too.
            release();
            bytes8_ = other.bytes8_;
            size_ = other.size_;
        }
        tick_ = other.tick_;
        status_ = other.status_;
        kind_ = other.kind_;
        encoding_ = other.encoding_;
    }
    return *this;
}

midievent& midievent::operator=(midievent&& other) noexcept
{
    if (this != &other) {
        // The block's pointer travels inside bytes8_, so a long payload changes owner without a
        // copy. The source must end with size_ 0, or both events would delete the same block.
        release();
        tick_ = other.tick_;
        status_ = other.status_;
        kind_ = other.kind_;
        encoding_ = other.encoding_;
        size_ = other.size_;
        bytes8_ = other.bytes8_;
        other.size_ = 0;
    }
    return *this;
}

// Leaves an empty event, so a second call does nothing. The inline bytes are not cleared, and
// after a long payload they still hold the dead pointer: callers overwrite them.
void midievent::release()
{
    if (size_ == longdata)
        delete[] long_;
    size_ = 0;
}

uint32_t midievent::size() const
{
    if (size_ != longdata)
        return size_;
    // A long payload's block starts with its length in four bytes of the machine's own order,
    // written by setpayload or resizepayload; the data begins at block + 4.
    uint32_t n;
    std::memcpy(&n, long_, sizeof n);
    return n;
}

// Changes the payload's size, keeps its first keep bytes and returns where it now lies. The bytes
// behind those are not set: the caller must fill them and then call classify if the kind may
// change.
uint8_t* midievent::resizepayload(uint32_t size, uint32_t keep)
{
    const uint32_t old = this->size();
    // Clamped to both sizes, so the copies below neither read past the old payload nor write past
    // the new one.
    if (keep > old)
        keep = old;
    if (keep > size)
        keep = size;
    if (size <= inlinebytes) {
        if (size_ == longdata) {
            // The pointer is saved first because copying into bytes_ overwrites long_, which lies
            // in the same storage.
            uint8_t* block = long_;
            std::memcpy(bytes_, block + 4, keep);
            delete[] block;
        }
        size_ = static_cast<uint8_t>(size);
        return bytes_;
    }
    // The size_t keeps the sum from wrapping at 32 bits where size_t is wider. The old payload is
    // released after the copy from it, and a throwing new leaves the event unchanged.
    uint8_t* block = new uint8_t[size + size_t{4}];
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + 4, payload(), keep);
    release();
    long_ = block;
    size_ = longdata;
    return block + 4;
}

// Replaces the payload but not the kind, so callers classify afterwards. The source may lie in
// this event's own payload: both branches copy it before release().
void midievent::setpayload(uint32_t size, const uint8_t* payload)
{
    if (payload == nullptr)
        size = 0;
    if (size <= inlinebytes) {
        uint8_t copy[inlinebytes];
        if (size > 0)
            std::memcpy(copy, payload, size);  // payload may be this event's own
        release();
        // Clears the bytes behind a short payload too, where a channel event may keep its source
        // run.
        std::memset(bytes_, 0, sizeof bytes_);
        if (size > 0)
            std::memcpy(bytes_, copy, size);
        size_ = static_cast<uint8_t>(size);
        return;
    }
    uint8_t* block = new uint8_t[size + size_t{4}];
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + 4, payload, size);
    release();
    long_ = block;
    size_ = longdata;
}

// ---- making events ----

namespace {

// Joins code and channel into the status: 0x90 on channel 9 gives 0x99. One-byte messages pass 0
// for b, and count keeps it out of the payload.
midievent channelevent(uint32_t tick, int code, int16_t channel, int16_t a, int16_t b, int count)
{
    TONKIT_ASSERT(channel >= 0 && channel < 16);
    TONKIT_ASSERT(datavalue(a) && datavalue(b));
    const uint8_t d[2] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
    return midievent::frombytes(tick, static_cast<uint8_t>(code | channel),
                                static_cast<uint32_t>(count), d);
}

}  // namespace

midievent midievent::noteon(uint32_t tick, int16_t channel, int16_t key, int16_t velocity)
{
    return channelevent(tick, 0x90, channel, key, velocity, 2);
}
midievent midievent::noteoff(uint32_t tick, int16_t channel, int16_t key, int16_t velocity)
{
    return channelevent(tick, 0x80, channel, key, velocity, 2);
}
midievent midievent::polypressure(uint32_t tick, int16_t channel, int16_t key, int16_t pressure)
{
    return channelevent(tick, 0xA0, channel, key, pressure, 2);
}
midievent midievent::control(uint32_t tick, int16_t channel, int16_t controller, int16_t value)
{
    return channelevent(tick, 0xB0, channel, controller, value, 2);
}
midievent midievent::programchange(uint32_t tick, int16_t channel, int16_t program)
{
    return channelevent(tick, 0xC0, channel, program, 0, 1);
}
midievent midievent::channelpressure(uint32_t tick, int16_t channel, int16_t pressure)
{
    return channelevent(tick, 0xD0, channel, pressure, 0, 1);
}
midievent midievent::pitchbend(uint32_t tick, int16_t channel, uint16_t value)
{
    TONKIT_ASSERT(value <= 16383);
    // The low seven bits go first: the centre, 8192, becomes the bytes 0 and 64, and value() puts
    // them together again as 64 << 7.
    return channelevent(tick, 0xE0, channel, value & 0x7F, value >> 7, 2);
}

midievent midievent::tempo(uint32_t tick, uint32_t microseconds)
{
    TONKIT_ASSERT(microseconds <= 0xFFFFFF);
    // A meta event's payload begins with its type byte. 500000 microseconds is 0x07A120, so the
    // payload is 51 07 A1 20.
    const uint8_t d[4] = {0x51, static_cast<uint8_t>(microseconds >> 16),
                          static_cast<uint8_t>(microseconds >> 8),
                          static_cast<uint8_t>(microseconds)};
    return frombytes(tick, 0xFF, 4, d);
}

midievent midievent::timesignature(uint32_t tick, uint8_t numerator, uint8_t log2denominator,
                                   uint8_t clocks, uint8_t thirtyseconds)
{
    const uint8_t d[5] = {0x58, numerator, log2denominator, clocks, thirtyseconds};
    return frombytes(tick, 0xFF, 5, d);
}

midievent midievent::keysignature(uint32_t tick, int8_t sharpsflats, uint8_t minor)
{
    // A count of flats is stored as two's complement, -3 as 0xFD; classify casts it back to int8_t
    // to check it.
    const uint8_t d[3] = {0x59, static_cast<uint8_t>(sharpsflats), minor};
    return frombytes(tick, 0xFF, 3, d);
}

midievent midievent::meta(uint32_t tick, uint8_t type, uint32_t length, const uint8_t* data)
{
    if (data == nullptr)
        length = 0;
    midievent e(tick, 0xFF, eventkind::meta);
    // One byte more than the data, for the type in front. Filling the payload in place saves a
    // temporary buffer, but classify has to wait until the bytes are there.
    uint8_t* p = e.resizepayload(length + 1, 0);
    p[0] = type;
    if (length > 0)
        std::memcpy(p + 1, data, length);
    e.classify();
    return e;
}

midievent midievent::text(uint32_t tick, uint8_t type, const char* text)
{
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    // The cap leaves room for the type byte: meta adds 1 to the length, which must still fit in 32
    // bits.
    return meta(tick, type, static_cast<uint32_t>(n < UINT32_MAX - 1 ? n : UINT32_MAX - 1),
                reinterpret_cast<const uint8_t*>(text));
}

midievent midievent::endoftrack(uint32_t tick) { return meta(tick, 0x2F, 0, nullptr); }

midievent midievent::sysex(uint32_t tick, uint32_t length, const uint8_t* data)
{
    if (data == nullptr)
        length = 0;
    // The payload ends with F7 whether or not the caller supplied it; empty data gives the single
    // byte F7. The leading F0 is the status and does not belong in data.
    const bool ended = length > 0 && data[length - 1] == 0xF7;
    midievent e(tick, 0xF0, eventkind::sysex);
    uint8_t* p = e.resizepayload(length + (ended ? 0 : 1), 0);
    if (length > 0)
        std::memcpy(p, data, length);
    if (!ended)
        p[length] = 0xF7;
    e.classify();
    return e;
}

midievent midievent::frombytes(uint32_t tick, uint8_t status, uint32_t length, const uint8_t* data)
{
    // The raw kind is a placeholder that classify replaces from status and payload.
    midievent e(tick, status, eventkind::rawevent, length, data);
    e.classify();
    return e;
}

// ---- classification ----

void midievent::classify()
{
    const uint32_t n = size();
    const uint8_t* p = payload();
    if (status_ < 0x80) {
        kind_ = eventkind::rawevent;  // no status: nothing a file can hold
        return;
    }
    if (status_ < 0xF0) {
        kind_ = detail::channelkind(status_, byte(0), byte(1));
        return;
    }
    if (status_ == 0xFF) {
        // The reader's rules: known types of the right length to their
        // kinds, texts by type, the rest (and a bad key signature) meta.
        const uint32_t len = n > 0 ? n - 1 : 0;
        // The type byte is not part of the length: the tempo payload 51 07 A1 20 has n = 4 and len
        // = 3. An empty payload has no type to look up and stays meta.
        kind_ = n > 0 ? detail::metakind(p[0], len) : eventkind::meta;
        if (kind_ == eventkind::keysignature &&
            !detail::keysignaturevalid(static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2])))
            kind_ = eventkind::meta;
        return;
    }
    if (status_ == 0xF0 || status_ == 0xF7) {
        // Longer messages get 0 and skip the patterns. A plain cast would turn 65547 bytes into 11
        // and could match a short pattern on the first bytes alone.
        const uint16_t len = n > 0xFFFF ? 0 : static_cast<uint16_t>(n);
        if (len != 0 && matchsysex(gmonpattern, p, len))
            kind_ = eventkind::gmon;
        else if (len != 0 && matchsysex(gsresetpattern, p, len))
            kind_ = eventkind::gsreset;
        else if (len != 0 && matchsysex(gsexitpattern, p, len))
            kind_ = eventkind::gsexit;
        else if (len != 0 && matchsysex(xgonpattern, p, len))
            kind_ = eventkind::xgon;
        else
            kind_ = eventkind::sysex;
        return;
    }
    switch (status_) {
    case 0xF2: kind_ = eventkind::songposition; break;
    case 0xF3: kind_ = eventkind::songselect; break;
    case 0xF6: kind_ = eventkind::tunerequest; break;
    case 0xF8: kind_ = eventkind::timingclock; break;
    case 0xFA: kind_ = eventkind::realtimestart; break;
    case 0xFB: kind_ = eventkind::realtimecontinue; break;
    case 0xFC: kind_ = eventkind::realtimestop; break;
    case 0xFE: kind_ = eventkind::activesensing; break;
    default: kind_ = eventkind::rawevent; break;  // F1, F4, F5, F9, FD: undefined
    }
}

// ---- reading ----

int16_t midievent::pressure() const
{
    // Polyphonic pressure carries its key first, so the pressure is the second byte; channel
    // pressure has just the one.
    switch (status_ & 0xF0) {
    case 0xA0: return status_ < 0xF0 ? byte(1) : 0;
    case 0xD0: return status_ < 0xF0 ? byte(0) : 0;
    default: return 0;
    }
}

int16_t midievent::value() const
{
    if (!ischannel())
        return 0;
    if ((status_ & 0xF0) == 0xB0)
        return byte(1);
    // Seven bits from each byte give at most 16383, which fits int16_t.
    if ((status_ & 0xF0) == 0xE0)
        return static_cast<int16_t>((byte(0) & 0x7F) | (byte(1) & 0x7F) << 7);
    return 0;
}

uint64_t midievent::sourcerun() const
{
    // The run shares the inline bytes with the payload, from the third on, so it exists only
    // behind at most two data bytes.
    if (!ischannel() || (encoding_ & behindrun) == 0 || size_ > 2)
        return 0;
    uint64_t run = 0;
    // The third byte ends up lowest: 01 02 followed by zeros reads as 0x0201.
    for (int i = 7; i >= 2; --i)
        run = run << 8 | bytes_[i];
    return run;
}

uint32_t midievent::tempo() const { return istempo() ? detail::be24(payload() + 1) : 0; }

std::string midievent::text() const
{
    return std::string(reinterpret_cast<const char*>(data()), length());
}

// ---- changing ----

void midievent::setchannel(int16_t channel)
{
    TONKIT_ASSERT(ischannel());
    TONKIT_ASSERT(channel >= 0 && channel < 16);
    // Only the low four bits change: 0x93 moved to channel 5 becomes 0x95. Payload and kind stay.
    status_ = static_cast<uint8_t>((status_ & 0xF0) | channel);
}

void midievent::setkey(int16_t key)
{
    TONKIT_ASSERT(isnote() || (status_ & 0xF0) == 0xA0);
    TONKIT_ASSERT(datavalue(key));
    // An event made from too few bytes has no key to replace and is left alone.
    if (size() >= 1)
        mutablepayload()[0] = static_cast<uint8_t>(key);
}

void midievent::setvelocity(int16_t velocity)
{
    TONKIT_ASSERT(isnote());
    TONKIT_ASSERT(datavalue(velocity));
    if (size() >= 2)
        mutablepayload()[1] = static_cast<uint8_t>(velocity);
    // The kind is decided from the data bytes as well as the status, so a new velocity can change
    // it. Notes of another kind keep theirs.
    if (kind_ == eventkind::noteon || kind_ == eventkind::noteoff)
        classify();
}

void midievent::setvalue(int16_t value)
{
    const int kind = status_ & 0xF0;
    TONKIT_ASSERT(ischannel() && (kind == 0xB0 || kind == 0xE0));
    if (size() < 2)
        return;
    uint8_t* p = mutablepayload();
    if (kind == 0xB0) {
        TONKIT_ASSERT(datavalue(value));
        p[1] = static_cast<uint8_t>(value);
    } else {
        TONKIT_ASSERT(value >= 0 && value <= 16383);
        // Split as in pitchbend: 10000 is stored as 16 and 78, since 78 * 128 + 16 = 10000.
        p[0] = static_cast<uint8_t>(value & 0x7F);
        p[1] = static_cast<uint8_t>(value >> 7);
    }
}

void midievent::settempo(uint32_t microseconds)
{
    TONKIT_ASSERT(istempo());
    TONKIT_ASSERT(microseconds <= 0xFFFFFF);
    // p[0] is the meta type and stays; the three bytes behind it are the tempo, high byte first.
    uint8_t* p = mutablepayload();
    p[1] = static_cast<uint8_t>(microseconds >> 16);
    p[2] = static_cast<uint8_t>(microseconds >> 8);
    p[3] = static_cast<uint8_t>(microseconds);
}

void midievent::setdata(uint32_t length, const uint8_t* data)
{
    TONKIT_ASSERT(ismeta() || issysex());
    if (data == nullptr)
        length = 0;
    if (ismeta()) {
        const uint8_t type = size() > 0 ? payload()[0] : 0;
        // The new event is complete before this one gives up its payload, so data may point into
        // it. meta() knows nothing of how the source wrote the event, so encoding_ is carried
        // over.
        midievent e = meta(tick_, type, length, data);
        e.encoding_ = encoding_;
        *this = std::move(e);
    } else {
        // Unlike sysex(), this adds no closing F7: the data is stored as given. Classifying again
        // matters because new bytes may begin or cease to match one of the reset patterns.
        setpayload(length, data);
        classify();
        // Without its length field the message was found by its F7: new
        // data might read differently, so it gets a field.
        if (!haslengthfield())
            encoding_ = static_cast<uint8_t>(encoding_ & ~lengthbytesmask);
    }
}

}  // namespace tonkit
