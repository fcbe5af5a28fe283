// songedits: the edits that edits_mido.py checks against mido, made on many
// files in one run.
//   songedits same|inserted|merged OUTDIR FILE...
// For the i-th FILE (from 0) it writes OUTDIR/i.mid and prints "i saved",
// or "i refused WHY" when the file cannot take the edit whole.
//   same      loaded as a song and saved as it is
//   inserted  loaded, a system exclusive message (F0 03 7D 01 F7) and a
//             sequencer-specific meta event (FF 7F 02 7D 01) put before
//             every event of every track, saved
//   merged    every track in the one track of a format-0 file, in the
//             merger's time order, each event written by the writer's
//             event entry (the ends of track give way to one)
#include <tonkit/tonkit.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tonkit;

namespace {

const uint8_t mark[2] = {0x7D, 0x01};

class quietsong : public midisong {
public:
    void error(const char*) override {}
    void warning(const char*) override {}
};

bool inserted(const char* in, const char* out, std::string& why)
{
    quietsong song;
    if (!song.load(in)) {
        why = song.lasterror();
        return false;
    }
    for (miditrack& t : song.tracks()) {
        std::vector<midievent> events;
        events.reserve(t.size() * 3);
        for (const midievent& e : t) {
            events.push_back(midievent::sysex(e.tick(), 2, mark));
            events.push_back(midievent::meta(e.tick(), 0x7F, 2, mark));
            events.push_back(e);
        }
        t.events().swap(events);
    }
    if (!song.save(out)) {
        why = "save failed: " + song.lasterror();
        return false;
    }
    return true;
}

bool same(const char* in, const char* out, std::string& why)
{
    quietsong song;
    if (!song.load(in) || !song.save(out)) {
        why = song.lasterror();
        return false;
    }
    return true;
}

class merger : public eventadapter<midimerger> {
public:
    explicit merger(midiwriter& out) : eventadapter(nullptr, nullptr, 0), out_(out) {}
    void error(const char*) override {}
    void warning(const char*) override {}
    void largepause(uint32_t) override { paused = true; }
    void header(int16_t, uint16_t, int16_t division) override
    {
        // The header is read twice, once to find it and once by readmidi.
        if (started_)
            return;
        started_ = true;
        out_.header(0, 1, division);
        out_.trackstart();
    }
    void event(const midievent& e) override
    {
        if (e.isendoftrack()) {
            end_ = e.tick() > end_ ? e.tick() : end_;
            return;
        }
        out_.deltatime(e.tick() - last_);
        last_ = e.tick();
        out_.event(e);
    }
    void finishtrack() { out_.deltatime(end_ > last_ ? end_ - last_ : 0); }
    bool paused = false;

private:
    midiwriter& out_;
    bool started_ = false;
    uint32_t last_ = 0;
    uint32_t end_ = 0;
};

bool merged(const char* in, const char* out, std::string& why)
{
    midiwriter w(out);
    merger m(w);
    if (!m.open(in, nullptr, 0) || !m.readmidi()) {
        why = "the merger fails";
        w.finish();
        return false;
    }
    if (m.paused || m.cuttrack() != 0) {
        why = "a large pause ends a track";
        w.finish();
        return false;
    }
    m.finishtrack();
    if (!w.finish()) {
        why = "write failed";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: songedits same|inserted|merged OUTDIR FILE...\n");
        return 2;
    }
    const std::string mode = argv[1];
    bool (*edit)(const char*, const char*, std::string&) = mode == "same"       ? same
                                                           : mode == "inserted" ? inserted
                                                           : mode == "merged"   ? merged
                                                                                : nullptr;
    if (edit == nullptr) {
        std::fprintf(stderr, "songedits: unknown edit %s\n", argv[1]);
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        const std::string out = std::string(argv[2]) + "/" + std::to_string(i - 3) + ".mid";
        std::string why;
        if (edit(argv[i], out.c_str(), why))
            std::printf("%d saved\n", i - 3);
        else
            std::printf("%d refused %s\n", i - 3, why.c_str());
    }
    return 0;
}
