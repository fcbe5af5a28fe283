// settempo: loads a file, sets the tempo at tick 0 and saves it. The first
// tempo event at tick 0 is changed (a file without one gains one in its
// first track); every other event keeps its bytes, but for the event behind
// a new tempo event, which writes its status byte where its source left it
// to running status (many readers cancel running status at a meta event).
//   settempo IN OUT BPM
#include <tonkit/tonkit.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const double bpm = argc == 4 ? std::atof(argv[3]) : 0;
    if (bpm < 3.6 || bpm > 60e6) {  // a tempo has 24 bits of microseconds a beat
        std::fprintf(stderr, "usage: settempo IN OUT BPM (3.6 to 60000000)\n");
        return 2;
    }
    const uint32_t microseconds = static_cast<uint32_t>(60e6 / bpm + 0.5);
    tonkit::midisong song;
    if (!song.load(argv[1]))
        return 1;
    for (tonkit::miditrack& track : song.tracks())
        for (tonkit::midievent& e : track)
            if (e.tick() == 0 && e.istempo()) {
                e.settempo(microseconds);
                return song.save(argv[2]) ? 0 : 1;
            }
    if (song.trackcount() == 0)
        song.addtrack();
    song.track(0).insert(tonkit::midievent::tempo(0, microseconds));
    return song.save(argv[2]) ? 0 : 1;
}
