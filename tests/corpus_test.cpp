// Real files written by other programs must all parse.
#include "support/corpus.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Runs the reader over whole folders of MIDI files and checks what readmidi returns: 1 for a file
// that parses, 0 for one that does not. The first test wants success in both modes, the second
// looks the file's name up in a list of broken ones. A folder that yields no files skips its test.
TEST(Corpus, EveryFileParses)
{
    const auto files = midifiles(TONKIT_CORPUS_DIR);
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << TONKIT_CORPUS_DIR;
    for (const auto& path : files) {
        for (uint8_t mode : {0, 1}) {
            recorder r(path.c_str(), nullptr, mode);
            EXPECT_EQ(r.readmidi(), 1) << path << " mode " << int(mode);
            // A rfind from position 0 is a prefix test: "error" further inside a recorded call
            // does not count.
            for (const auto& c : r.calls)
                EXPECT_NE(c.rfind("error", 0), 0u) << path << ": " << c;
        }
    }
}

// The peer suite holds one file per feature or anomaly; the broken ones must
// fail cleanly, every other must parse.
TEST(Corpus, PeerSuiteVerdicts)
{
    const auto files = peerfiles();
    if (files.empty())
        GTEST_SKIP() << "no peer suite at " << TONKIT_PEER_DIR;
    const std::vector<std::string> broken = {
        "test-corrupt-file-missing-byte.mid",
        "test-empty-file.mid",
        "test-illegal-message-all.mid",
        "test-illegal-message-f1-xx.mid",
        "test-illegal-message-f4.mid",
        "test-illegal-message-f5.mid",
        "test-illegal-message-f9.mid",
        "test-illegal-message-fd.mid",
        "test-non-midi-track.mid",
        "test-not-a-midi-file.mid",
    };
    for (const auto& path : files) {
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
        const std::string name = path.substr(path.rfind('/') + 1);
        const bool bad = std::find(broken.begin(), broken.end(), name) != broken.end();
        recorder r(path.c_str(), nullptr, 0);
        EXPECT_EQ(r.readmidi(), bad ? 0 : 1) << name;
    }
}
