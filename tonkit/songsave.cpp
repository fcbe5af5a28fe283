// midisong: saving through the writer, and the song-wide edits.
#include "vocabulary.h"

namespace tonkit {

miditrack& midisong::addtrack()
{
    tracks_.emplace_back();
    return tracks_.back();
}

// The event leaves its old track before insert places it, so with from equal to to the returned
// index already counts without the old slot. Both tracks and the index must exist; the asserts
// check this first.
size_t midisong::moveevent(size_t from, size_t index, size_t to)
{
    TONKIT_ASSERT(from < tracks_.size() && to < tracks_.size());
    TONKIT_ASSERT(index < tracks_[from].size());
    midievent e = std::move(tracks_[from][index]);
    tracks_[from].erase(index);
    return tracks_[to].insert(e);
}

size_t midisong::eventcount() const
{
    size_t n = 0;
    for (const miditrack& t : tracks_)
        n += t.size();
    return n;
}

// Looks at every event, not just each track's last, because edited tracks may be out of time
// order. A song without events gives 0.
uint32_t midisong::lengthticks() const
{
    uint32_t n = 0;
    for (const miditrack& t : tracks_)
        for (const midievent& e : t)
            if (e.tick() > n)
                n = e.tick();
    return n;
}

// The order of all tracks is checked before the first write to out. Deltas are unsigned
// differences, so tick 5 after tick 10 would wrap to 4294967291. Equal ticks pass.
int midisong::saveto(midiwriter& out)
{
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const miditrack& t = tracks_[i];
        for (size_t j = 1; j < t.size(); ++j)
            if (t[j].tick() < t[j - 1].tick()) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "track %zu is not in time order at event %zu: sort() it first", i + 1,
                              j);
                report(text, true);
                return 0;
            }
    }
    const size_t n = tracks_.size();
    out.header(format_, static_cast<uint16_t>(n > 0 ? n : announced_), division_);
    if (!headerextra_.empty()) {
        // The source's header chunk was longer than 6 bytes: its surplus
        // follows the division, and the length field counts it.
        const int32_t end = out.tell();
        out.writeblock(static_cast<uint32_t>(headerextra_.size()), headerextra_.data());
        const int32_t after = out.tell();
        // The length field stands before the 6 header bytes and is 4 bytes wide: with end at 14 it
        // starts at 4, and 2 surplus bytes make it 8.
        out.seek(end - 10);
        out.write32(static_cast<uint32_t>(6 + headerextra_.size()));
        // Back behind the surplus, or the first track would overwrite it.
        out.seek(after);
    }
    for (const miditrack& t : tracks_) {
        out.trackstart();
        uint32_t tick = 0;
        for (const midievent& e : t) {
            out.deltatime(e.tick() - tick);
            tick = e.tick();
            out.event(e);
        }
        // The events decide, not the flag alone: an end of track added after loading counts even
        // if endless is still set. The search runs backwards because that event is normally last.
        bool ended = false;
        for (size_t j = t.size(); j > 0 && !ended; --j)
            ended = t[j - 1].isendoftrack();
        out.writeblock(static_cast<uint32_t>(t.tail().size()), t.tail().data());
        if (!ended && t.endless())
            out.omitendoftrack();
        out.trackend();
    }
    if (!trailing_.empty()) {
        out.seek(out.midilength());
        out.writeblock(static_cast<uint32_t>(trailing_.size()), trailing_.data());
    }
    return 1;
}

// The writer's messages reach the song's error().
class songwriter : public midiwriter {
public:
    songwriter(const char* path, FILE* file, midisong& song) : midiwriter(path, file), song_(song)
    {}
    songwriter(const char* path, midisong& song) : midiwriter(path), song_(song) {}
    // Finishing here, while the overrides still apply, lets late messages reach the song; in the
    // base destructor they would not.
    ~songwriter() override { finish(); }
    void error(const char* message) override { song_.report(message, true); }
    void warning(const char* message) override { song_.report(message, false); }

private:
    midisong& song_;
};

int midisong::save(const char* path)
{
    songwriter out(path, *this);
    if (out.file() == nullptr) {
        lasterror_ = "cannot create the file";
        error(lasterror_.c_str());
        return 0;
    }
    const int ok = saveto(out);
    // finish stands first so that it runs even when saveto has failed.
    return out.finish() && ok;
}

int midisong::save(FILE* file)
{
    if (file == nullptr) {
        lasterror_ = "no file to write";
        error(lasterror_.c_str());
        return 0;
    }
    songwriter out(nullptr, file, *this);
    const int ok = saveto(out);
    return out.finish() && ok;
}

}  // namespace tonkit
