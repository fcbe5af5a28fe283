// stretch: makes a file play FACTOR times as long (0.5: twice as fast):
// every event's tick times FACTOR, rounded to the nearest (halves up), so
// that events keep their order and tempo changes come at their new places.
//   stretch IN OUT FACTOR
#include <tonkit/tonkit.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const double factor = argc == 4 ? std::atof(argv[3]) : 0;
    if (!(factor > 0 && factor <= 1e6)) {
        std::fprintf(stderr, "usage: stretch IN OUT FACTOR (above 0, at most 1000000)\n");
        return 2;
    }
    tonkit::midisong song;
    if (!song.load(argv[1]))
        return 1;
    if (std::floor(song.lengthticks() * factor + 0.5) > UINT32_MAX) {
        std::fprintf(stderr, "stretch: the song would pass 2^32 - 1 ticks\n");
        return 1;
    }
    for (tonkit::miditrack& track : song.tracks())
        for (tonkit::midievent& e : track)
            e.settick(static_cast<uint32_t>(std::floor(e.tick() * factor + 0.5)));
    return song.save(argv[2]) ? 0 : 1;
}
