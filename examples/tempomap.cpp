// tempomap: prints the tempo changes of a file, each with its tick, its time
// in seconds and its beats a minute, and the file's length in seconds (the
// time of its last event). Tempo events of every track count for all.
//   tempomap FILE
#include <tonkit/tonkit.h>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tempomap FILE\n");
        return 2;
    }
    tonkit::midisong song;
    if (!song.load(argv[1]))
        return 1;
    const tonkit::miditempomap map(song);
    for (const tonkit::miditempomap::change& c : map.changes())
        std::printf("tick %lu at %.6f s: %lu microseconds a beat, %.3f bpm\n",
                    static_cast<unsigned long>(c.tick), map.seconds(c.tick),
                    static_cast<unsigned long>(c.microseconds),
                    c.microseconds > 0 ? 60e6 / c.microseconds : 0.0);
    std::printf("length %.6f s (%lu ticks)\n", map.seconds(song.lengthticks()),
                static_cast<unsigned long>(song.lengthticks()));
}
