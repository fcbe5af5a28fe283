// songnotes: the tracks' note pairs, in the song's time order.
#include "songnotes.h"

#include "songwalk.h"

namespace tonkit {

std::vector<songnote> songnotes(const midisong& song)
{
    // The pairs of each track come in the order of their note-ons, which is
    // the order the walk meets them in: one cursor a track finds a note-on's
    // pair.
    std::vector<std::vector<miditrack::notepair>> pairs;
    std::vector<size_t> cursor(song.trackcount(), 0);
    size_t count = 0;
    for (const miditrack& t : song.tracks()) {
        pairs.push_back(t.notepairs());
        count += pairs.back().size();
    }
    std::vector<songnote> notes;
    notes.reserve(count);
    int16_t program[16];
    for (int16_t& p : program)
        p = -1;

    songwalk walk(song);
    const uint32_t songend = song.lengthticks();
    while (walk.next()) {
        const songstep& s = walk.step();
        const midievent& e = *s.event;
        if ((e.status() & 0xF0) == 0xC0 && e.size() >= 1) {
            program[e.channel()] = e.program();
            continue;
        }
        std::vector<miditrack::notepair>& mine = pairs[s.track];
        size_t& c = cursor[s.track];
        if (c == mine.size() || mine[c].on != s.index)
            continue;
        const miditrack::notepair& p = mine[c++];
        songnote n;
        n.track = s.track;
        n.channel = e.channel();
        n.key = e.key();
        n.velocity = e.velocity();
        n.program = program[n.channel];
        n.start = s.tick;
        n.startseconds = s.seconds;
        n.on = p.on;
        if (p.off != miditrack::npos) {
            const midievent& off = song.track(s.track)[p.off];
            n.off = p.off;
            n.offvelocity = off.velocity();
            n.end = off.tick();
        } else {
            n.end = songend;
        }
        n.endseconds = walk.tempomap().seconds(n.end);
        notes.push_back(n);
    }
    return notes;
}

}  // namespace tonkit
