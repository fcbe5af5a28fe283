/*
 * Runs a one-note file through readmidi and compares the whole recorded call sequence.
 */
#include "support/files.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

TEST(Smoke, ReadsOneNote)
{
    tempfile f(smf({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}));
    recorder r(f.path(), nullptr, 0);
    ASSERT_EQ(r.readmidi(), 1);
    // The track's 12 bytes hold three events, and delta 0x60 becomes 96 ticks.
    std::vector<std::string> want = {"header 0 1 96", "trackstart 1 12 0", "deltatime 0",
                                     "noteon 0 60 100", "deltatime 96", "noteoff 0 60 0",
                                     "deltatime 0", "endoftrack", "trackend 1", "endofmidi"};
    EXPECT_EQ(r.calls, want);
}
