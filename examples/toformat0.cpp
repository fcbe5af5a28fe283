// toformat0: merges the tracks of a format-1 file into the one track of a
// format-0 file, in time order (at equal ticks track by track), with one end
// of track at the end.
//   toformat0 IN OUT
#include <tonkit/tonkit.h>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: toformat0 IN OUT\n");
        return 2;
    }
    tonkit::midisong song;
    if (!song.load(argv[1]))
        return 1;
    if (song.format() == 2) {  // separate sequences: one track would play them at once
        std::fprintf(stderr, "toformat0: the file is of format 2\n");
        return 1;
    }
    return tonkit::mergetracks(song).save(argv[2]) ? 0 : 1;
}
