// The copier: the input is copied through a writer into a second file,
// under the raw mode mask from the input, and the copy is read back. A
// complete parse must give a copy that parses completely too, and a whole
// copy that joined no pauses one that no pause cuts short.
#include "common.h"
#include "../tests/support/quiet.h"

namespace {

// Notes every large pause, which ends a track even where nothing is left
// of it: the copy's track then goes on to its end of track.
class pausecopier : public quiet<midicopier> {
public:
    using quiet::quiet;
    bool paused = false;
    void largepause(uint32_t) override { paused = true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzing::scratchfile source("copyin");
    static fuzzing::scratchfile target("copyout");
    const fuzzing::maskedinput in = fuzzing::splitmask(data, size);
    FUZZ_REQUIRE(source.write(in.data, in.size));
    // Emptied: the writer starts at position 0 and leaves what lies beyond.
    FUZZ_REQUIRE(target.write(nullptr, 0));

    int copied, written, whole, joined;
    {
        quiet<midiwriter> writer(nullptr, target.file());
        pausecopier copier(nullptr, source.file());
        copier.setwriter(&writer);
        // The track skip would leave nothing to compare.
        copier.setrawmask(in.mask & ~midireader::rawskiptracks);
        // A map that moves and drops channels, from the mask's spare bits.
        if (in.mask & 0x0800)
            copier.mapchannel(0, 9);
        if (in.mask & 0x1000)
            copier.disablechannel(1);
        copied = copier.readmidi();
        whole = copied && copier.cuttrack() == 0 && !copier.paused;
        joined = writer.joineddeltas();
        written = writer.finish();
    }

    fuzzing::checkingreader copy(nullptr, target.file(), 0);
    const int reread = copy.readmidi();
    if (copied)
        FUZZ_REQUIRE(written && reread == 1);
    // A whole copy that joined no pauses, of an input that no large pause
    // ended a track of, has its input's pauses and tracks, so no pause cuts
    // a track of the copy either (midicopy reads such copies back no more). Without a raw mode mask only: a tempo the input's reader was
    // not shown would judge the copy's pauses differently.
    if (whole && !joined && (in.mask & 0x07FF) == 0)
        FUZZ_REQUIRE(copy.cuttrack() == 0);
    return 0;
}
