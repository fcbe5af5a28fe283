// The summary's arithmetic and the exit status, past what 16 bits hold.
#include "noxtune.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The tests load the program's global file counters through the fixture, then compare the summary
// text, captured in a temporary file, and the exit status with fixed expectations.
std::string writeto(FILE* out, FILE* err)
{
    writesummary(out, err);
    const bytes text = filebytes(out);
    return std::string(text.begin(), text.end());
}

struct counts {
    uint32_t clean, noheader, errors, infected;
};

class Summary : public testing::Test {
protected:
    void set(const counts& c)
    {
        cleanfiles = c.clean;
        noheaderfiles = c.noheader;
        errorfiles = c.errors;
        infectedfiles = c.infected;
    }
    // The counters are globals that outlive the fixture, so the next test would otherwise start
    // with these values.
    void TearDown() override { set({0, 0, 0, 0}); }
};

TEST_F(Summary, SumsDoNotWrapAt65536)
{
    set({65535, 1, 65535, 2});
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    // Analyzed adds all four counts, 65535 + 1 + 65535 + 2 = 131073; Scanned leaves out noheader,
    // giving 131072. In 16 bits they would wrap to 1 and 0.
    EXPECT_EQ(writeto(out, err), "File(s)\n"
                                 "    Analyzed: ..............     131073\n"
                                 "    Scanned: ...............     131072\n"
                                 "    Errors:  ...............     65535\n"
                                 "    Possibly Infected: .....     2\n");
    std::fclose(out);
    std::fclose(err);
}

TEST_F(Summary, ExitStatusIsTheInfectedCountUpTo255)
{
    // A parent sees only the low 8 bits of an exit status, so 256 or 65536 uncapped would look
    // like 0, no infected files.
    const std::pair<uint32_t, int> cases[] = {{0, 0},     {1, 1},       {255, 255},
                                              {256, 255}, {65536, 255}, {4294967295u, 255}};
    for (const auto& [infected, status] : cases) {
        set({0, 0, 0, infected});
        EXPECT_EQ(exitstatus(), status) << infected;
    }
}

}  // namespace
