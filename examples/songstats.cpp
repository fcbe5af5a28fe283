// songstats: what a file holds: its format, tracks, length and notes, and
// per channel (counted from 1) the programs its notes sound with, or on
// channel 10 the drums they strike, by their General MIDI names.
//   songstats FILE
#include <tonkit/tonkit.h>
#include <cstdio>
#include <map>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: songstats FILE\n");
        return 2;
    }
    tonkit::midisong song;
    if (!song.load(argv[1]))
        return 1;
    const std::vector<tonkit::songnote> notes = tonkit::songnotes(song);
    std::printf("format %d, %zu tracks, division %d\n", song.format(), song.trackcount(),
                song.division());
    std::printf("%zu events, %zu notes, %lu ticks, %.6f s\n", song.eventcount(), notes.size(),
                static_cast<unsigned long>(song.lengthticks()),
                tonkit::miditempomap(song).seconds(song.lengthticks()));
    // Per channel, notes by program (by key on the drum channel).
    std::map<int, std::map<int, unsigned long>> used;
    for (const tonkit::songnote& n : notes)
        ++used[n.channel][n.channel == 9 ? n.key : n.program];
    for (const auto& [channel, counts] : used) {
        unsigned long all = 0;
        for (const auto& c : counts)
            all += c.second;
        std::printf("channel %d: %lu notes\n", channel + 1, all);
        for (const auto& [number, count] : counts) {
            const char* name = channel == 9 ? tonkit::gmdrumname(static_cast<int16_t>(number))
                               : number < 0 ? "no program change"
                                            : tonkit::gmprogramname(static_cast<int16_t>(number));
            std::printf("  %s %d, %s: %lu\n", channel == 9 ? "key" : "program", number,
                        name != nullptr ? name : "no General MIDI name", count);
        }
    }
}
