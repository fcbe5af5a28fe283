// The reader over a file in stream mode 0 (1024-byte window, reloaded as the
// parse moves) and mode 1 (small files loaded whole), checked against the
// same bytes in a memory block wherever the windows must agree.
#include "common.h"

namespace {
struct outcome {
    int result;
    uint64_t digest;
    uint32_t calls;
};

outcome readfile(FILE* file, uint8_t mode, uint16_t mask)
{
    fuzzing::checkingreader reader(nullptr, file, mode);
    FUZZ_REQUIRE(reader.file() != nullptr);
    reader.setrawmask(mask);
    const int result = reader.readmidi();
    return {result, reader.digest, reader.calls};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzing::scratchfile scratch("reader");
    const fuzzing::maskedinput in = fuzzing::splitmask(data, size);
    if (in.size > INT32_MAX)
        return 0;
    FUZZ_REQUIRE(scratch.write(in.data, in.size));

    const outcome windowed = readfile(scratch.file(), 0, in.mask);
    const outcome whole = readfile(scratch.file(), 1, in.mask);

    uint8_t* block = fuzzing::heapcopy(in.data, in.size);
    fuzzing::checkingreader memory(block, static_cast<int32_t>(in.size), 1);
    memory.setrawmask(in.mask);
    const outcome inmemory = {memory.readmidi(), memory.digest, memory.calls};

    // Where every window covers the rest of the file, all three readers see
    // the same bytes and must make the same calls.
    // (An empty block is no source at all, an empty file is one without a
    // header, so they are left out.)
    if (in.size > 0 && in.size <= midistream::maxwhole) {
        FUZZ_REQUIRE(whole.result == inmemory.result);
        FUZZ_REQUIRE(whole.digest == inmemory.digest && whole.calls == inmemory.calls);
    }
    if (in.size > 0 && in.size <= midistream::filewindow) {
        FUZZ_REQUIRE(windowed.result == inmemory.result);
        FUZZ_REQUIRE(windowed.digest == inmemory.digest && windowed.calls == inmemory.calls);
    }
    return 0;
}
