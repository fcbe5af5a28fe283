// The peer for songs in memory: portsmf (Audacity's MIDI library) loads each
// file into an Alg_seq, its in-memory song. Prints the files loaded and the
// events they hold, so that the work is not optimised away.
//
//   portsmf_load FILE...
// allegro.h uses memcpy without including its header.
#include <cstring>

#include <allegro.h>

#include <cstdio>

int main(int argc, char** argv)
{
    long files = 0;
    long events = 0;
    for (int i = 1; i < argc; ++i) {
        Alg_seq seq(argv[i], true);
        if (seq.get_read_error() != alg_no_error)
            continue;
        ++files;
        for (int t = 0; t < seq.tracks(); ++t)
            events += seq.track(t)->length();
    }
    std::printf("%ld files, %ld events\n", files, events);
    return 0;
}
