// mergetracks, mergesongs, taketracks, takechannels: new songs from songs.
#include "songmerge.h"

#include "songwalk.h"

namespace tonkit {

namespace {

// Format 0 holds one track: more make a format-1 file.
int16_t formatfor(int16_t format, size_t tracks) { return format == 0 && tracks > 1 ? 1 : format; }

}  // namespace

midisong mergetracks(const midisong& song)
{
    midisong merged(0, song.division());
    miditrack& track = merged.addtrack();
    track.events().reserve(song.eventcount() + 1);
    songwalk walk(song);
    // The event appended last, as (track, index): npos before the first.
    size_t lasttrack = miditrack::npos, lastindex = 0;
    while (walk.next()) {
        const songstep& s = walk.step();
        if (s.event->isendoftrack())
            continue;
        track.append(*s.event);
        // A status its source left to running status rested on the event
        // before it there. Behind another event (a sysex or a meta event of
        // another track, which ends running status for readers that keep to
        // the format, mido among them) it is written.
        if (s.index == 0 || lasttrack != s.track || lastindex != s.index - 1) {
            midievent& e = track.events().back();
            e.setencoding(e.encoding() & ~midievent::statusomitted);
        }
        lasttrack = s.track;
        lastindex = s.index;
    }
    track.append(midievent::endoftrack(song.lengthticks()));
    return merged;
}

bool mergesongs(const midisong& first, const midisong& second, midisong& merged)
{
    const int16_t to = first.division(), from = second.division();
    if (to != from && (to <= 0 || from <= 0))
        return false;
    const uint64_t num = static_cast<uint64_t>(to), den = static_cast<uint64_t>(from);
    // Nearest tick, halves up: (2 * tick * num + den) / (2 * den), which
    // fits 64 bits as ticks have 32 and divisions 15.
    auto converted = [&](uint32_t tick) {
        return to == from ? tick : (2 * static_cast<uint64_t>(tick) * num + den) / (2 * den);
    };
    for (const miditrack& t : second.tracks())
        for (const midievent& e : t)
            if (converted(e.tick()) > UINT32_MAX)
                return false;

    midisong out(formatfor(first.format(), first.trackcount() + second.trackcount()), to);
    out.tracks() = first.tracks();
    for (const miditrack& t : second.tracks()) {
        out.tracks().push_back(t);
        for (midievent& e : out.tracks().back())
            e.settick(static_cast<uint32_t>(converted(e.tick())));
    }
    merged = std::move(out);
    return true;
}

bool taketracks(const midisong& song, const std::vector<size_t>& tracks, midisong& taken)
{
    for (size_t i : tracks)
        if (i >= song.trackcount())
            return false;
    midisong out(formatfor(song.format(), tracks.size()), song.division());
    out.tracks().reserve(tracks.size());
    for (size_t i : tracks)
        out.tracks().push_back(song.track(i));
    taken = std::move(out);
    return true;
}

midisong takechannels(const midisong& song, uint16_t channels)
{
    midisong out = song;
    for (miditrack& t : out.tracks())
        t.eraseif([channels](const midievent& e) {
            return e.ischannel() && (channels >> e.channel() & 1) == 0;
        });
    return out;
}

}  // namespace tonkit
