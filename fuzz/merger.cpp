// The time-ordered reader, over the input as a file in stream mode 0 or 1
// (from the mask's spare bit), under the raw mode mask from the input. Two
// runs must deliver the same stream, in ascending time.
#include "common.h"

namespace {
class checkingmerger : public fuzzing::checking<midimerger> {
public:
    using fuzzing::checking<midimerger>::checking;
    uint32_t sum = 0;
    int16_t startmerge() override
    {
        sum = 0;
        return checking<midimerger>::startmerge();
    }
    void deltatime(uint32_t t) override
    {
        // Each delta is the step from the time delivered before (32-bit, as
        // the merger counts).
        FUZZ_REQUIRE(ticks() == sum);
        sum += t;
        mix(0x600);
        mix(t);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzing::scratchfile scratch("merge");
    const fuzzing::maskedinput in = fuzzing::splitmask(data, size);
    FUZZ_REQUIRE(scratch.write(in.data, in.size));
    checkingmerger merger(nullptr, scratch.file(), (in.mask & 0x0800) ? 1 : 0);
    merger.setrawmask(in.mask & 0x07FF);
    const int first = merger.readmidi();
    const uint64_t digest = merger.digest;
    const uint32_t calls = merger.calls;
    merger.digest = 1469598103934665603ull;
    merger.calls = 0;
    FUZZ_REQUIRE(merger.readmidi() == first);
    FUZZ_REQUIRE(merger.digest == digest && merger.calls == calls);
    return 0;
}
