// splitchannels: turns a format-0 file into format 1: the first track keeps
// what belongs to no channel (tempo, texts, system exclusive), and each
// channel in use gets a track of its own, in channel order.
//   splitchannels IN OUT
#include <tonkit/tonkit.h>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: splitchannels IN OUT\n");
        return 2;
    }
    tonkit::midisong in, out(1, 0);
    if (!in.load(argv[1]))
        return 1;
    if (in.format() != 0 || in.trackcount() != 1) {
        std::fprintf(stderr, "splitchannels: %s is not a file of format 0\n", argv[1]);
        return 1;
    }
    out.setdivision(in.division());
    tonkit::miditrack& first = out.addtrack();
    tonkit::miditrack channels[16];
    for (const tonkit::midievent& e : in.track(0))
        (e.ischannel() ? channels[e.channel()] : first).append(e);
    for (tonkit::miditrack& track : channels)
        if (!track.empty())
            out.tracks().push_back(track);
    return out.save(argv[2]) ? 0 : 1;
}
