// viewsdump: the song's views of a file, printed or saved, for the check
// against mido (views_mido.py). Not an example: a window onto the library.
//   viewsdump walk FILE             track index tick seconds, a line an event
//   viewsdump bars FILE             tick bar beat tick, for every tick an event has
//   viewsdump timecode FILE         tick microseconds and four timecodes, the same
//   viewsdump merge A B OUT         A's tracks and B's, in A's division
//   viewsdump take IN OUT I,J,...   tracks I, J... (0-based)
//   viewsdump channels IN OUT MASK  only the channels of MASK (bit n: channel n)
// Status 0 done, 1 a file refused, 2 usage, 3 a tick's bar and beat that
// do not give the tick back.
#include <tonkit/tonkit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

bool load(tonkit::midisong& song, const char* path) { return song.load(path) != 0; }

// Every tick some event has, ascending.
std::set<uint32_t> ticksof(const tonkit::midisong& song)
{
    std::set<uint32_t> ticks;
    for (const tonkit::miditrack& t : song.tracks())
        for (const tonkit::midievent& e : t)
            ticks.insert(e.tick());
    return ticks;
}

int walk(const tonkit::midisong& song)
{
    tonkit::songwalk w(song);
    for (const tonkit::songstep& s : w)
        std::printf("%zu %zu %lu %.9f\n", s.track, s.index, static_cast<unsigned long>(s.tick),
                    s.seconds);
    return 0;
}

int bars(const tonkit::midisong& song)
{
    const tonkit::songmeter meter(song);
    int status = 0;
    for (uint32_t tick : ticksof(song)) {
        const tonkit::barbeat b = meter.at(tick);
        uint32_t back = 0;
        if (!meter.tickof(b, back) || back != tick) {
            std::fprintf(stderr, "tick %lu does not come back\n", static_cast<unsigned long>(tick));
            status = 3;  // not a refusal: a fault
        }
        std::printf("%lu %llu %lu %lu\n", static_cast<unsigned long>(tick),
                    static_cast<unsigned long long>(b.bar), static_cast<unsigned long>(b.beat),
                    static_cast<unsigned long>(b.tick));
    }
    return status;
}

int timecodes(const tonkit::midisong& song)
{
    const tonkit::miditempomap map(song);
    const tonkit::smpterate rates[] = {tonkit::smpterate::fps24, tonkit::smpterate::fps25,
                                       tonkit::smpterate::fps2997drop, tonkit::smpterate::fps30};
    for (uint32_t tick : ticksof(song)) {
        std::printf("%lu %lld", static_cast<unsigned long>(tick),
                    static_cast<long long>(map.microseconds(tick)));
        for (tonkit::smpterate r : rates)
            std::printf(" %s", tonkit::totimecode(map, tick, r).text(r).c_str());
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    tonkit::midisong song, other, out;
    if (argc == 3 && (what == "walk" || what == "bars" || what == "timecode")) {
        if (!load(song, argv[2]))
            return 1;
        return what == "walk" ? walk(song) : what == "bars" ? bars(song) : timecodes(song);
    }
    if (argc == 5 && what == "merge") {
        if (!load(song, argv[2]) || !load(other, argv[3]))
            return 1;
        if (!tonkit::mergesongs(song, other, out)) {
            std::fprintf(stderr, "viewsdump: the divisions do not convert\n");
            return 1;
        }
        return out.save(argv[4]) ? 0 : 1;
    }
    if (argc == 5 && what == "take") {
        std::vector<size_t> tracks;
        for (char* p = argv[4]; *p != '\0';) {
            char* end = p;
            tracks.push_back(std::strtoul(p, &end, 10));
            if (end == p || (*end != ',' && *end != '\0'))
                return 2;
            p = *end == ',' ? end + 1 : end;
        }
        if (!load(song, argv[2]))
            return 1;
        if (!tonkit::taketracks(song, tracks, out)) {
            std::fprintf(stderr, "viewsdump: no such track\n");
            return 1;
        }
        return out.save(argv[3]) ? 0 : 1;
    }
    if (argc == 5 && what == "channels") {
        if (!load(song, argv[2]))
            return 1;
        const auto mask = static_cast<uint16_t>(std::strtoul(argv[4], nullptr, 0));
        return tonkit::takechannels(song, mask).save(argv[3]) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: viewsdump walk|bars|timecode FILE, merge A B OUT, "
                         "take IN OUT I,J..., channels IN OUT MASK\n");
    return 2;
}
