// countnotes: the smallest useful program on tonkit, shown in the README
// (a test checks that the two stay the same). It derives from midireader,
// overrides the one handler it needs and lets readmidi walk the file.
#include <tonkit/tonkit.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

class notecounter : public tonkit::midireader {
public:
    explicit notecounter(const char* path) : midireader(path, nullptr, 0) {}
    unsigned long notes[16] = {};
    // Called once per sounding note; a note-on with velocity 0 arrives as noteoff.
    void noteon(int16_t channel, int16_t, int16_t) override { ++notes[channel]; }
};

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: countnotes FILE\n");
        return 2;
    }
    notecounter counter(argv[1]);
    if (counter.file() == nullptr) {  // errno says why, as fopen left it
        std::fprintf(stderr, "countnotes: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    if (!counter.readmidi()) {  // the reason went to error() already
        std::fprintf(stderr, "countnotes: %s: not a valid MIDI file\n", argv[1]);
        return 1;
    }
    for (int channel = 0; channel < 16; ++channel)
        if (counter.notes[channel] != 0)
            std::printf("channel %2d: %lu notes\n", channel + 1, counter.notes[channel]);
}
