// The reader over a memory block, with the raw mode mask from the input.
#include "common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzzing::maskedinput in = fuzzing::splitmask(data, size);
    if (in.size > INT32_MAX)
        return 0;
    uint8_t* block = fuzzing::heapcopy(in.data, in.size);
    fuzzing::checkingreader reader(block, static_cast<int32_t>(in.size), 1);
    reader.setrawmask(in.mask);

    const int first = reader.readmidi();
    const uint64_t digest = reader.digest;
    const uint32_t calls = reader.calls;
    // A second pass starts from whatever state the first left and must see
    // the same file.
    reader.digest = 1469598103934665603ull;
    reader.calls = 0;
    FUZZ_REQUIRE(reader.readmidi() == first);
    FUZZ_REQUIRE(reader.digest == digest && reader.calls == calls);

    // The silent locator, for the first tracks and one beyond the header's count.
    for (int16_t n = 0; n <= 3; ++n) {
        const int32_t at = reader.locatetrack(n);
        FUZZ_REQUIRE(at >= -1);
    }
    reader.locatetrack(static_cast<uint16_t>(reader.ntracks() + 1));
    return 0;
}
