// The scanner's per-file check, on the input written to a file: it must end
// in exactly one verdict, the one a plain reader in the same mode reaches.
#include "common.h"

#include "noxtune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The check takes a name only: it gets the scratch file's descriptor entry.
    static fuzzing::scratchfile scratch("check");
    FUZZ_REQUIRE(scratch.write(data, size));
    const uint32_t before[3] = {cleanfiles, noheaderfiles, errorfiles};
    checkfile(scratch.path());
    const uint32_t after[3] = {cleanfiles, noheaderfiles, errorfiles};
    FUZZ_REQUIRE(infectedfiles == 0);
    // The examiner of --strict and --json reads the same file its own way
    // (every event's bytes, the digests): the same verdict, and no crash.
    runsettings.strict = true;
    runsettings.report = jsonreport;
    checkfile(scratch.path());
    runsettings.strict = false;
    runsettings.report = plainreport;
    for (int i = 0; i < 3; ++i)
        FUZZ_REQUIRE((i == 0   ? cleanfiles
                      : i == 1 ? noheaderfiles
                               : errorfiles) == after[i] + (after[i] - before[i]));

    fuzzing::checkingreader reader(nullptr, scratch.file(), 0);
    const int header = reader.readheader();
    const int parsed = header && reader.readmidi();
    const int counted = header ? (parsed ? 0 : 2) : 1;
    for (int i = 0; i < 3; ++i)
        FUZZ_REQUIRE(after[i] == before[i] + (i == counted ? 1 : 0));
    return 0;
}
