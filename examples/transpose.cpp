// transpose: moves every note (and poly pressure, which names a note) by a
// number of semitones, except on channel 10, where keys are drums. A key
// that would leave 0..127 stays where it is, so a note-on and its note-off
// always move together. Every other byte of the file is kept.
//   transpose IN OUT SEMITONES
#include <tonkit/tonkit.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: transpose IN OUT SEMITONES\n");
        return 2;
    }
    const int semitones = std::atoi(argv[3]);
    tonkit::midisong song;
    if (!song.load(argv[1]))
        return 1;
    for (tonkit::miditrack& track : song.tracks())
        for (tonkit::midievent& e : track) {
            const bool keyed = e.isnote() || e.kind() == tonkit::eventkind::polypressure;
            const int key = e.key() + semitones;
            if (keyed && e.channel() != 9 && key >= 0 && key <= 127)
                e.setkey(static_cast<int16_t>(key));
        }
    return song.save(argv[2]) ? 0 : 1;
}
