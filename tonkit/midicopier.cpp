// midicopier: every event the reader decodes goes to the attached writer's
// operation of the same name; channel events pass through a 16-entry map
// that moves or drops source channels.
//
// A dropped event leaves only its time behind: its delta time already went
// to the writer's deltatime, which keeps it pending for the next event
// written, so every written event keeps its absolute time.
#include "tonkit.h"

midicopier::midicopier(const char* path, FILE* file)
    : midireader(nullptr, nullptr, 0), writer_(nullptr)
{
    for (int16_t i = 0; i < 16; ++i)
        channelmap_[i] = i;
    open(path, file);
}

midicopier::~midicopier() = default;

int midicopier::open(const char* path, FILE* file)
{
    writer_ = nullptr;
    return midireader::open(path, file, 0);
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

void midicopier::header(int16_t format, int16_t, int16_t division)
{
    if (writer_ == nullptr)
        return;
    // The writer puts the number of tracks it started into the header when
    // it is destroyed.
    writer_->header(format, 0, division);
    if (chunklength_ <= 6)
        return;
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

void midicopier::trackstart(int16_t, uint32_t, int16_t)
{
    if (writer_ != nullptr)
        writer_->trackstart();
}

void midicopier::trackend(int16_t)
{
    if (writer_ != nullptr)
        writer_->trackend();
}

void midicopier::deltatime(uint32_t ticks)
{
    // Always, also before an event that is dropped.
    if (writer_ == nullptr)
        return;
    writer_->deltatime(ticks);
    // Once the output has lost bytes the copy cannot be whole: reading on
    // (through hundreds of megabytes, perhaps) would only fail again. The
    // writer has reported it; the track loop sees abort_ right after this
    // call, and readmidi returns 0.
    if (writer_->writefailed()) {
        abort_ = 1;
        stoptrack_ = 1;
    }
}

void midicopier::rawevent(int16_t status, uint16_t length, const uint8_t* data)
{
    if (writer_ != nullptr)
        writer_->rawevent(status, length, data);
}

void midicopier::rawfileevent(int16_t status, FILE* file, int32_t pos, int32_t length)
{
    if (writer_ != nullptr)
        writer_->rawfileevent(status, file, pos, length);
}

void midicopier::meta(int16_t type, uint16_t length, const uint8_t* data)
{
    if (writer_ != nullptr)
        writer_->meta(type, length, data);
}

void midicopier::metafile(int16_t type, FILE* file, int32_t pos, int32_t length)
{
    if (writer_ != nullptr)
        writer_->metafile(type, file, pos, length);
}

void midicopier::text(int16_t type, uint16_t length, const char*, const uint8_t* data)
{
    if (writer_ != nullptr)
        writer_->text(type, length, data);
}

void midicopier::endoftrack()
{
    if (writer_ != nullptr)
        writer_->endoftrack();
}

void midicopier::channelprefix(int16_t channel)
{
    if (writer_ == nullptr)
        return;
    // A prefix byte outside 0..15 names no channel the map knows: it is
    // copied as it stands, neither mapped nor dropped.
    if (channel < 0 || channel >= 16) {
        writer_->channelprefix(channel);
        return;
    }
    const int16_t m = channelmap_[channel];
    if (m >= 0)
        writer_->channelprefix(m);
}

void midicopier::portprefix(int16_t port)
{
    if (writer_ != nullptr)
        writer_->portprefix(port);
}

void midicopier::sequencenumber(uint16_t number)
{
    if (writer_ != nullptr)
        writer_->sequencenumber(number);
}

void midicopier::smpteoffset(int16_t rate, int16_t hours, int16_t minutes, int16_t seconds,
                             int16_t frames, int16_t subframes)
{
    if (writer_ != nullptr)
        writer_->smpteoffset(rate, hours, minutes, seconds, frames, subframes);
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
    // The four data bytes were the last ones read.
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

void midicopier::tempo(int32_t msperbeat)
{
    if (writer_ != nullptr)
        writer_->tempo(static_cast<uint32_t>(msperbeat));
}

void midicopier::keysignature(int16_t sharpsflats, int16_t minor)
{
    if (writer_ != nullptr)
        writer_->keysignature(sharpsflats, minor);
}

void midicopier::programchange(int16_t channel, int16_t program)
{
    const int16_t m = mapped(channel);
    if (writer_ != nullptr && m >= 0)
        writer_->programchange(m, program);
}

void midicopier::control(int16_t channel, int16_t controller, int16_t value)
{
    const int16_t m = mapped(channel);
    if (writer_ != nullptr && m >= 0)
        writer_->control(m, controller, value);
}

#define TONKIT_COPY_CONTROLLER(name)                              \
    void midicopier::name(int16_t channel, int16_t value)         \
    {                                                             \
        const int16_t m = mapped(channel);                        \
        if (writer_ != nullptr && m >= 0)                         \
            writer_->name(m, value);                              \
    }
TONKIT_COPY_CONTROLLER(bankselect)
TONKIT_COPY_CONTROLLER(modulation)
TONKIT_COPY_CONTROLLER(breath)
TONKIT_COPY_CONTROLLER(footcontroller)
TONKIT_COPY_CONTROLLER(portamentotime)
TONKIT_COPY_CONTROLLER(dataentry)
TONKIT_COPY_CONTROLLER(volume)
TONKIT_COPY_CONTROLLER(pan)
TONKIT_COPY_CONTROLLER(expression)
TONKIT_COPY_CONTROLLER(bankselectlsb)
TONKIT_COPY_CONTROLLER(sustain)
TONKIT_COPY_CONTROLLER(reverb)
TONKIT_COPY_CONTROLLER(chorus)
TONKIT_COPY_CONTROLLER(dataincrement)
TONKIT_COPY_CONTROLLER(datadecrement)
#undef TONKIT_COPY_CONTROLLER

void midicopier::noteon(int16_t channel, int16_t note, int16_t velocity)
{
    const int16_t m = mapped(channel);
    if (writer_ != nullptr && m >= 0)
        writer_->noteon(m, note, velocity);
}

void midicopier::noteoff(int16_t channel, int16_t note, int16_t velocity)
{
    const int16_t m = mapped(channel);
    if (writer_ != nullptr && m >= 0)
        writer_->noteoff(m, note, velocity);
}

void midicopier::pitchbend(int16_t channel, uint16_t value)
{
    const int16_t m = mapped(channel);
    if (writer_ != nullptr && m >= 0)
        writer_->pitchbend(m, value);
}

void midicopier::polypressure(int16_t channel, int16_t note, int16_t pressure)
{
    const int16_t m = mapped(channel);
    if (writer_ != nullptr && m >= 0)
        writer_->polypressure(m, note, pressure);
}

void midicopier::channelpressure(int16_t channel, int16_t pressure)
{
    const int16_t m = mapped(channel);
    if (writer_ != nullptr && m >= 0)
        writer_->channelpressure(m, pressure);
}

void midicopier::songposition(uint16_t position)
{
    if (writer_ != nullptr)
        writer_->songposition(position);
}

void midicopier::songselect(int16_t song)
{
    if (writer_ != nullptr)
        writer_->songselect(song);
}

#define TONKIT_COPY_PLAIN(name)     \
    void midicopier::name()         \
    {                               \
        if (writer_ != nullptr)     \
            writer_->name();        \
    }
TONKIT_COPY_PLAIN(tunerequest)
TONKIT_COPY_PLAIN(timingclock)
TONKIT_COPY_PLAIN(realtimestart)
TONKIT_COPY_PLAIN(realtimecontinue)
TONKIT_COPY_PLAIN(realtimestop)
TONKIT_COPY_PLAIN(activesensing)
TONKIT_COPY_PLAIN(xgon)
TONKIT_COPY_PLAIN(gmon)
TONKIT_COPY_PLAIN(gsreset)
TONKIT_COPY_PLAIN(gsexit)
#undef TONKIT_COPY_PLAIN

void midicopier::sysex(uint16_t length, const uint8_t* data)
{
    if (writer_ != nullptr)
        writer_->sysex(length, data);
}

void midicopier::sysexfile(FILE* file, int32_t pos, int32_t length)
{
    if (writer_ != nullptr)
        writer_->sysexfile(file, pos, length);
}
