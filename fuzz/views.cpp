// The song's views of any song that loads: the walk gives every event once
// in time order, every note-on is a note that ends no earlier than it
// starts, the merged track holds every event but the ends of track and
// saves, bars and beats give every tick back, and texts convert or say why.
#include "common.h"

#include <string>
#include <vector>

namespace {

class quietsong : public midisong {
public:
    void error(const char*) override {}
    void warning(const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzing::scratchfile target("viewsout");
    quietsong song;
    if (!song.load(data, size))
        return 0;

    size_t steps = 0, noteons = 0, ends = 0;
    uint32_t last = 0;
    songwalk walk(song);
    for (const songstep& s : walk) {
        FUZZ_REQUIRE(s.event == &song.track(s.track)[s.index] && s.tick >= last);
        last = s.tick;
        ++steps;
        noteons += s.event->isnoteon() && s.event->key() <= 127;
        ends += s.event->isendoftrack();
        std::string utf8, why;
        if (s.event->istext())
            for (const char* charset : {"ISO-8859-1", "SHIFT_JIS", "UTF-8"})
                FUZZ_REQUIRE(textutf8(*s.event, charset, utf8, why) == why.empty());
    }
    FUZZ_REQUIRE(steps == song.eventcount());

    const std::vector<songnote> notes = songnotes(song);
    FUZZ_REQUIRE(notes.size() == noteons);
    for (const songnote& n : notes)
        FUZZ_REQUIRE(n.end >= n.start && n.channel >= 0 && n.channel <= 15);

    midisong merged = mergetracks(song);
    FUZZ_REQUIRE(merged.eventcount() == song.eventcount() - ends + 1);
    FUZZ_REQUIRE(target.write(nullptr, 0) && merged.save(target.file()) == 1);

    const songmeter meter(song);
    const miditempomap map(song);
    for (const miditrack& t : song.tracks())
        for (const midievent& e : t) {
            uint32_t back = 0;
            FUZZ_REQUIRE(meter.tickof(meter.at(e.tick()), back) && back == e.tick());
        }
    for (smpterate r : {smpterate::fps24, smpterate::fps2997drop})
        FUZZ_REQUIRE(!totimecode(map, song.lengthticks(), r).text(r).empty());

    midisong both;
    if (mergesongs(song, song, both))
        FUZZ_REQUIRE(both.eventcount() == 2 * song.eventcount());
    FUZZ_REQUIRE(takechannels(song, 0).eventcount() <= song.eventcount());
    return 0;
}
