// noteseconds: prints every note of a file in the order they start, with its
// start and end in seconds, its track and channel (counted from 1), key,
// velocity and the program it sounds with (-1: no program change before it).
// A note never ended ends at the end of the song.
//   noteseconds FILE
#include <tonkit/tonkit.h>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: noteseconds FILE\n");
        return 2;
    }
    tonkit::midisong song;
    if (!song.load(argv[1]))
        return 1;
    for (const tonkit::songnote& n : tonkit::songnotes(song))
        std::printf("%.6f s to %.6f s%s: track %zu, channel %d, key %d, velocity %d, program %d\n",
                    n.startseconds, n.endseconds, n.ended() ? "" : " (not ended)", n.track + 1,
                    n.channel + 1, n.key, n.velocity, n.program);
}
