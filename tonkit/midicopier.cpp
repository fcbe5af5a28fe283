// midicopier: every event the reader decodes reaches the attached writer as
// a value (the adapter makes it, midiwriter::event writes it as the source
// spelled it); channel events pass through a 16-entry map that moves or
// drops source channels.
//
// A dropped event leaves only its time behind: its delta time already went
// to the writer's deltatime, which keeps it pending for the next event
// written, so every written event keeps its absolute time.
#include "ownslot.h"
#include "vocabulary.h"

namespace tonkit {

midicopier::midicopier(const char* path, FILE* file) : eventadapter(nullptr, nullptr, modewindow)
{
    for (int16_t i = 0; i < 16; ++i)
        channelmap_[i] = i;
    copiesnotes_ = &midicopier::notesfor;
    marksruns_ = false;  // event() takes them from the writer
    open(path, file);
}

midireader::notecopy midicopier::notesfor(const midireader& reader)
{
    const auto& copier = static_cast<const midicopier&>(reader);
    static const midicopier plain(nullptr, nullptr);
    if (copier.writer_ == nullptr || !detail::sameslot(copier, plain, &midicopier::deltatime) ||
        !detail::sameslot(copier, plain, &midicopier::noteon) ||
        !detail::sameslot(copier, plain, &midicopier::noteoff) ||
        !detail::sameslot(copier, plain, &midicopier::event))
        return {nullptr, nullptr};
    return {copier.writer_, copier.channelmap_};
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

void midicopier::trackstart(uint16_t, uint32_t, int16_t)
{
    if (writer_ != nullptr)
        writer_->trackstart();
}

void midicopier::trackend(uint16_t)
{
    if (writer_ != nullptr)
        writer_->trackend();
}

void midicopier::deltatime(uint32_t ticks)
{
    eventadapter::deltatime(ticks);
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

void midicopier::event(const midievent& e)
{
    if (writer_ == nullptr)
        return;
    // Raw events are copied byte for byte: the map does not apply.
    if (e.ischannel() && e.kind() != eventkind::rawevent && e.kind() != eventkind::rawfileevent) {
        const int16_t channel = mapped(e.channel());
        if (channel < 0)
            return;
        // The copy has its source's order, so the events the writer wrote
        // since its last channel event are the ones that stood before e in
        // the source (those the map drops could have stood only before
        // events it drops too): a status the source left to running status
        // behind them is left out again.
        const bool behindrun = e.runningstatus() && (writer_->run_ & 1) != 0;
        if (channel == e.channel() && !behindrun) {
            writer_->event(e);
            return;
        }
        midievent moved(e);
        moved.setchannel(channel);
        if (behindrun)
            eventsource::setsourcerun(moved, writer_->run_);
        writer_->event(moved);
        return;
    }
    // A prefix byte outside 0..15 names no channel the map knows: it is
    // copied as it stands, neither mapped nor dropped.
    if (e.kind() == eventkind::channelprefix && e.length() > 0 && e.data()[0] < 16) {
        const int16_t channel = mapped(e.data()[0]);
        if (channel < 0)
            return;
        if (channel != e.data()[0]) {
            std::vector<uint8_t> data(e.data(), e.data() + e.length());
            data[0] = static_cast<uint8_t>(channel);
            midievent moved(e);
            moved.setdata(static_cast<uint32_t>(data.size()), data.data());
            writer_->event(moved);
            return;
        }
    }
    writer_->event(e);
}

}  // namespace tonkit
