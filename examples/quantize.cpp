// quantize: moves every note-on and note-off to the nearest sixteenth note
// (a quarter of a beat); the other events stay where they are. Events that
// come to the same tick keep their order.
//   quantize IN OUT
#include <tonkit/tonkit.h>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quantize IN OUT\n");
        return 2;
    }
    tonkit::midisong song;
    if (!song.load(argv[1]))
        return 1;
    const int64_t grid = song.division() / 4;  // ticks per sixteenth
    if (grid <= 0) {
        std::fprintf(stderr, "quantize: %s is not timed in beats of 4 ticks or more\n", argv[1]);
        return 1;
    }
    for (tonkit::miditrack& track : song.tracks()) {
        for (tonkit::midievent& e : track)
            if (e.isnote() && (e.tick() + grid / 2) / grid * grid <= UINT32_MAX)
                e.settick(static_cast<uint32_t>((e.tick() + grid / 2) / grid * grid));
        track.sort();  // stable: ties keep their order, the end of track stays last
    }
    return song.save(argv[2]) ? 0 : 1;
}
