// midisong: saving through the writer, and the song-wide edits.
#include "vocabulary.h"

#include "platform/destination.h"

#include <string>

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

int midisong::timeorder(char* why, size_t size) const
{
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const miditrack& t = tracks_[i];
        for (size_t j = 1; j < t.size(); ++j)
            if (t[j].tick() < t[j - 1].tick()) {
                std::snprintf(why, size,
                              "track %zu is not in time order at event %zu: sort() it first", i + 1,
                              j);
                return 0;
            }
    }
    return 1;
}

int midisong::saveto(midiwriter& out)
{
    char why[160];
    if (!timeorder(why, sizeof why)) {
        report(why, true);
        return 0;
    }
    const size_t n = tracks_.size();
    out.header(format_, static_cast<uint16_t>(n > 0 ? n : announced_), division_);
    if (!headerextra_.empty()) {
        // The source's header chunk was longer than 6 bytes: its surplus
        // follows the division, and the length field counts it.
        const int32_t end = out.tell();
        out.writeblock(static_cast<uint32_t>(headerextra_.size()), headerextra_.data());
        const int32_t after = out.tell();
        out.seek(end - 10);
        out.write32(static_cast<uint32_t>(6 + headerextra_.size()));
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

// The writer's messages reach the song's error(). A save by path names
// the path in them, and that the file there is as it was.
class songwriter : public midiwriter {
public:
    songwriter(const char* name, FILE* file, midisong& song, const std::string* shown = nullptr)
        : midiwriter(name, file), song_(song), shown_(shown)
    {}
    ~songwriter() override { finish(); }
    void error(const char* message) override
    {
        if (shown_ == nullptr)
            song_.report(message, true);
        else
            song_.report((*shown_ + ": " + message + "; " + *shown_ + " left unchanged").c_str(),
                         true);
    }
    void warning(const char* message) override { song_.report(message, false); }

private:
    midisong& song_;
    const std::string* shown_;
};

int midisong::save(const char* path)
{
    if (path == nullptr) {
        report("no file to write", true);
        return 0;
    }
    platform::destination::options how;
    how.escapenames = true;  // error() prints to standard error, maybe a terminal
    platform::destination out(path, how);
    // What would make the save fail is looked for before the path is
    // touched, and the song is written beside it: the file there stays as
    // it was unless the whole new one can take its place.
    char why[160];
    if (!timeorder(why, sizeof why)) {
        report((out.shown() + ": " + why + "; " + out.shown() + " left unchanged").c_str(), true);
        return 0;
    }
    if (out.prepare(nullptr) != platform::destination::ready) {
        report(out.message().c_str(), true);
        return 0;
    }
    {
        songwriter w(out.tempname(), out.file(), *this, &out.shown());
        const int ok = saveto(w);
        if (!w.finish() || !ok)
            return 0;  // reported by the writer; out takes the temporary file away
    }
    if (out.place() != platform::destination::ready) {
        report(out.message().c_str(), true);
        return 0;
    }
    return 1;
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
