// scalevelocity: makes a file louder or softer: every note-on's velocity
// times PERCENT / 100, rounded to the nearest, kept within 1..127 (a
// note-on of velocity 0 would end the note). Note-offs and every other byte
// stay as they were.
//   scalevelocity IN OUT PERCENT
#include <tonkit/tonkit.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const long percent = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    if (percent < 1 || percent > 10000) {
        std::fprintf(stderr, "usage: scalevelocity IN OUT PERCENT (1 to 10000)\n");
        return 2;
    }
    tonkit::midisong song;
    if (!song.load(argv[1]))
        return 1;
    for (tonkit::miditrack& track : song.tracks())
        for (tonkit::midievent& e : track)
            if (e.isnoteon()) {
                const long v = (e.velocity() * percent + 50) / 100;
                e.setvelocity(static_cast<int16_t>(v < 1 ? 1 : v > 127 ? 127 : v));
            }
    return song.save(argv[2]) ? 0 : 1;
}
