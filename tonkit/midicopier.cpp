// midicopier: every event the reader decodes goes to the attached writer's
// operation of the same name; channel events pass through a 16-entry map
// that moves or drops source channels.
//
// A dropped event leaves only its time behind: its delta time already went
// to the writer's deltatime, which keeps it pending for the next event
// written, so every written event keeps its absolute time.
#include "vocabulary.h"

namespace tonkit {

namespace {

// The writer's operation op with args, converted to its parameter types;
// nothing without a writer.
template <class... P, class... A>
void send(midiwriter* writer, void (midiwriter::*op)(P...), A... args)
{
    if (writer != nullptr)
        (writer->*op)(static_cast<P>(args)...);
}

// The same for a channel event, on its mapped channel; a channel mapped to
// -1 is dropped.
template <class... P, class... A>
void sendchannel(midiwriter* writer, int16_t channel, void (midiwriter::*op)(int16_t, P...),
                 A... args)
{
    if (writer != nullptr && channel >= 0)
        (writer->*op)(channel, static_cast<P>(args)...);
}

}  // namespace

midicopier::midicopier(const char* path, FILE* file)
    : midireader(nullptr, nullptr, modewindow)
{
    for (int16_t i = 0; i < 16; ++i)
        channelmap_[i] = i;
    open(path, file);
}

midicopier::~midicopier() = default;

int midicopier::open(const char* path, FILE* file)
{
    writer_ = nullptr;
    return midireader::open(path, file, modewindow);
}

void midicopier::mapchannel(int16_t channel, int16_t newchannel)
{
    TONKIT_ASSERT(channel >= 0 && channel < 16);
    TONKIT_ASSERT(newchannel >= 0 && newchannel < 16);
    channelmap_[channel] = newchannel;
}

void midicopier::disablechannel(int16_t channel)
{
    TONKIT_ASSERT(channel >= 0 && channel < 16);
    channelmap_[channel] = -1;
}

// The output channel of a source channel, -1 to drop the event. A value
// outside 0..15 has no entry and is dropped.
int16_t midicopier::mapped(int16_t channel) const
{
    if (channel < 0 || channel >= 16)
        return -1;
    return channelmap_[channel];
}

void midicopier::header(int16_t format, uint16_t, int16_t division)
{
    if (writer_ == nullptr)
        return;
    // The writer puts the number of tracks it started into the header when
    // it is destroyed.
    writer_->header(format, 0, division);
    if (chunklength_ > 6)
        copysurplus();
}

void midicopier::copysurplus()
{
    // The header's surplus bytes follow the division field in the source.
    // A length that promises more than the source holds ends the copy at
    // the source's end (the failed read is reported, and the header parse
    // fails afterwards); the output's length field then counts the bytes
    // actually copied, so the writer is never sent outside its output.
    const uint32_t surplus = chunklength_ - 6;
    uint32_t copied = 0;
    while (copied < surplus) {
        const int16_t byte = readbyte();
        if (byte < 0)
            break;
        writer_->writebyte(byte);
        ++copied;
    }
    // The length field sits 4 bytes before the 6 standard bytes. A writer
    // that stores nothing (no file name) has no header to patch.
    const int32_t end = writer_->tell();
    const int64_t field = static_cast<int64_t>(end) - copied - 10;
    if (field < 0)
        return;
    writer_->seek(static_cast<int32_t>(field));
    writer_->write32(6 + copied);
    writer_->seek(end);
}

void midicopier::trackstart(uint16_t, uint32_t, int16_t) { send(writer_, &midiwriter::trackstart); }
void midicopier::trackend(uint16_t) { send(writer_, &midiwriter::trackend); }

void midicopier::deltatime(uint32_t ticks)
{
    // Always, also before an event that is dropped.
    if (writer_ == nullptr)
        return;
    writer_->deltatime(ticks);
    // Once the output has lost bytes the copy cannot be whole: reading on
    // (through hundreds of megabytes, perhaps) would only fail again. The
    // writer has reported it; the track loop sees the stop right after this
    // call, and readmidi returns 0.
    if (writer_->writefailed())
        stopreading();
}

void midicopier::rawevent(int16_t status, uint16_t length, const uint8_t* data)
{
    send(writer_, &midiwriter::rawevent, status, length, data);
}
void midicopier::rawfileevent(int16_t status, FILE* file, int32_t pos, int32_t length)
{
    send(writer_, &midiwriter::rawfileevent, status, file, pos, length);
}
void midicopier::meta(int16_t type, uint16_t length, const uint8_t* data)
{
    send(writer_, &midiwriter::meta, type, length, data);
}
void midicopier::metafile(int16_t type, FILE* file, int32_t pos, int32_t length)
{
    send(writer_, &midiwriter::metafile, type, file, pos, length);
}
void midicopier::text(int16_t type, uint16_t length, const char*, const uint8_t* data)
{
    send(writer_, &midiwriter::text, type, length, data);
}
void midicopier::endoftrack() { send(writer_, &midiwriter::endoftrack); }

void midicopier::channelprefix(int16_t channel)
{
    // A prefix byte outside 0..15 names no channel the map knows: it is
    // copied as it stands, neither mapped nor dropped.
    if (channel < 0 || channel >= 16)
        send(writer_, &midiwriter::channelprefix, channel);
    else
        sendchannel(writer_, mapped(channel), &midiwriter::channelprefix);
}

void midicopier::portprefix(int16_t port) { send(writer_, &midiwriter::portprefix, port); }
void midicopier::sequencenumber(uint16_t number)
{
    send(writer_, &midiwriter::sequencenumber, number);
}
void midicopier::smpteoffset(int16_t rate, int16_t hours, int16_t minutes, int16_t seconds,
                             int16_t frames, int16_t subframes)
{
    send(writer_, &midiwriter::smpteoffset, rate, hours, minutes, seconds, frames, subframes);
}

void midicopier::timesignature(int16_t numerator, uint16_t denominator, int16_t clocks,
                               int16_t thirtyseconds)
{
    if (writer_ == nullptr)
        return;
    // The writer knows the denominators 1 to 256. Any other comes from an
    // exponent above 8 in the file; the event is then copied as the meta
    // event it was, so a file never reaches the writer's check.
    if (denominator != 0 && denominator <= 256 && (denominator & (denominator - 1)) == 0) {
        writer_->timesignature(numerator, denominator, clocks, thirtyseconds);
        return;
    }
    // The reader has just consumed the event's four data bytes (it decodes
    // a time signature from the window, in decodemeta), so they are read
    // again from the window: the exponent the handler's arguments cannot
    // carry is in the second.
    const uint8_t* d = pos_ >= 4 ? map(pos_ - 4, 4) : nullptr;
    uint8_t bytes[4] = {static_cast<uint8_t>(numerator), 16, static_cast<uint8_t>(clocks),
                        static_cast<uint8_t>(thirtyseconds)};
    if (d != nullptr) {
        for (int k = 0; k < 4; ++k)
            bytes[k] = d[k];
    } else {
        for (uint8_t e = 9; e < 16; ++e)
            if (denominator == (1u << e))
                bytes[1] = e;
    }
    writer_->meta(0x58, 4, bytes);
}

void midicopier::tempo(int32_t msperbeat) { send(writer_, &midiwriter::tempo, msperbeat); }
void midicopier::keysignature(int16_t sharpsflats, int16_t minor)
{
    send(writer_, &midiwriter::keysignature, sharpsflats, minor);
}

// ---- channel events: through the map ----

void midicopier::programchange(int16_t channel, int16_t program)
{
    sendchannel(writer_, mapped(channel), &midiwriter::programchange, program);
}
void midicopier::control(int16_t channel, int16_t controller, int16_t value)
{
    sendchannel(writer_, mapped(channel), &midiwriter::control, controller, value);
}

#define TONKIT_FORWARD(name, number)                                  \
    void midicopier::name(int16_t channel, int16_t value)             \
    {                                                                 \
        sendchannel(writer_, mapped(channel), &midiwriter::name, value); \
    }
TONKIT_SHORTCUTS(TONKIT_FORWARD)
#undef TONKIT_FORWARD

void midicopier::noteon(int16_t channel, int16_t note, int16_t velocity)
{
    sendchannel(writer_, mapped(channel), &midiwriter::noteon, note, velocity);
}
void midicopier::noteoff(int16_t channel, int16_t note, int16_t velocity)
{
    sendchannel(writer_, mapped(channel), &midiwriter::noteoff, note, velocity);
}
void midicopier::pitchbend(int16_t channel, uint16_t value)
{
    sendchannel(writer_, mapped(channel), &midiwriter::pitchbend, value);
}
void midicopier::polypressure(int16_t channel, int16_t note, int16_t pressure)
{
    sendchannel(writer_, mapped(channel), &midiwriter::polypressure, note, pressure);
}
void midicopier::channelpressure(int16_t channel, int16_t pressure)
{
    sendchannel(writer_, mapped(channel), &midiwriter::channelpressure, pressure);
}

// ---- system messages ----

void midicopier::songposition(uint16_t position)
{
    send(writer_, &midiwriter::songposition, position);
}
void midicopier::songselect(int16_t song) { send(writer_, &midiwriter::songselect, song); }
void midicopier::tunerequest() { send(writer_, &midiwriter::tunerequest); }
void midicopier::timingclock() { send(writer_, &midiwriter::timingclock); }
void midicopier::realtimestart() { send(writer_, &midiwriter::realtimestart); }
void midicopier::realtimecontinue() { send(writer_, &midiwriter::realtimecontinue); }
void midicopier::realtimestop() { send(writer_, &midiwriter::realtimestop); }
void midicopier::activesensing() { send(writer_, &midiwriter::activesensing); }
void midicopier::sysex(uint16_t length, const uint8_t* data)
{
    send(writer_, &midiwriter::sysex, length, data);
}
void midicopier::sysexfile(FILE* file, int32_t pos, int32_t length)
{
    send(writer_, &midiwriter::sysexfile, file, pos, length);
}
void midicopier::xgon() { send(writer_, &midiwriter::xgon); }
void midicopier::gmon() { send(writer_, &midiwriter::gmon); }
void midicopier::gsreset() { send(writer_, &midiwriter::gsreset); }
void midicopier::gsexit() { send(writer_, &midiwriter::gsexit); }

}  // namespace tonkit
