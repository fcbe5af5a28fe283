// A song: a song that loads must save, and its saved file must load and save
// again to the same bytes. An input whose header stands at its start comes
// back whole, and loads from a file as from memory (the reader looks for a
// header further into a memory block than into a file).
#include "common.h"
#include "../tests/support/files.h"

#include <vector>

namespace {

class quietsong : public midisong {
public:
    void error(const char*) override {}
    void warning(const char*) override {}
};

// The song saved into target; the bytes it holds afterwards.
std::vector<uint8_t> save(midisong& song, fuzzing::scratchfile& target)
{
    FUZZ_REQUIRE(target.write(nullptr, 0));
    FUZZ_REQUIRE(song.save(target.file()) == 1);
    return filebytes(target.file());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzing::scratchfile source("songin");
    static fuzzing::scratchfile target("songout");
    FUZZ_REQUIRE(source.write(data, size));

    const bool headerfirst =
        size >= 4 && data[0] == 'M' && data[1] == 'T' && data[2] == 'h' && data[3] == 'd';
    quietsong inmemory, fromfile;
    const int loaded = inmemory.load(data, size);
    const int loadedfromfile = fromfile.load(source.file());
    if (headerfirst)
        FUZZ_REQUIRE(loadedfromfile == loaded);
    if (!loaded) {
        FUZZ_REQUIRE(inmemory.trackcount() == 0 && !inmemory.lasterror().empty());
        return 0;
    }
    const std::vector<uint8_t> saved = save(inmemory, target);
    if (headerfirst) {
        FUZZ_REQUIRE(saved == std::vector<uint8_t>(data, data + size));
        FUZZ_REQUIRE(save(fromfile, target) == saved);
    }

    quietsong again;
    FUZZ_REQUIRE(again.load(saved.data(), saved.size()) == 1);
    FUZZ_REQUIRE(save(again, target) == saved);
    return 0;
}
