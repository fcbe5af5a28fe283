// dropdrums: saves a file without its drums. Every event of channel 10 (the
// General MIDI percussion channel, index 9 in the library) goes; every other
// event, tempo and texts included, keeps its time and its bytes.
//   dropdrums IN OUT
#include <tonkit/tonkit.h>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dropdrums IN OUT\n");
        return 2;
    }
    tonkit::midisong song;
    if (!song.load(argv[1]))
        return 1;
    return tonkit::takechannels(song, 0xFFFF & ~(1 << 9)).save(argv[2]) ? 0 : 1;
}
