// The song loader's two ways through a file: the reader's tight loop, which
// makes plain notes itself, and every event through the loader's handlers.
// Over real files and generated ones full of what the loop hands back to
// the handlers (long and padded delta times, notes cut by the end of their
// track, bad data bytes, the pitch bend range sequence, meta and system
// events, large pauses, cut files), both give the same song and the same
// messages.
#include "support/corpus.h"
#include "support/files.h"
#include "support/midibytes.h"
#include "tonkit/vocabulary.h"

#include <tonkit/tonkit.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace tonkit;

namespace {

class quietsong : public midisong {
public:
    std::vector<std::string> messages;
    void error(const char* m) override { messages.push_back(std::string("error ") + m); }
    void warning(const char* m) override { messages.push_back(std::string("warning ") + m); }
};

// Everything a load leaves that a caller can see, one line a thing.
std::vector<std::string> describe(int result, const quietsong& song)
{
    std::vector<std::string> out = song.messages;
    char line[160];
    std::snprintf(line, sizeof line, "result %d format %d division %d announced %u tracks %zu",
                  result, song.format(), song.division(), song.announcedtracks(),
                  song.trackcount());
    out.push_back(line);
    out.push_back("lasterror " + song.lasterror());
    auto hex = [](const uint8_t* p, size_t n) {
        std::string s;
        char b[4];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, " %02X", p[i]);
            s += b;
        }
        return s;
    };
    out.push_back("headerextra" + hex(song.headerextra().data(), song.headerextra().size()));
    out.push_back("trailing" + hex(song.trailing().data(), song.trailing().size()));
    for (const miditrack& t : song.tracks()) {
        std::snprintf(line, sizeof line, "track endless %d", t.endless());
        out.push_back(line + std::string(" tail") + hex(t.tail().data(), t.tail().size()));
        for (size_t i = 0; i < t.size(); ++i) {
            const midievent& e = t[i];
            std::snprintf(line, sizeof line, "%u %02X %s %02X:", e.tick(), e.status(), e.name(),
                          e.encoding());
            out.push_back(line + hex(e.payload(), e.size()));
        }
    }
    return out;
}

// A file of mostly notes, with each thing that leaves the loop's plain
// path mixed in.
bytes songfile(uint32_t seed)
{
    std::mt19937 rng(seed);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto byte = [&](uint32_t n) { return static_cast<uint8_t>(below(n)); };
    const int ntracks = 1 + static_cast<int>(below(3));
    const bool pauses = below(4) == 0;
    bytes file = mthd(1, static_cast<uint16_t>(ntracks), below(2) == 0 ? 480 : 96);
    for (int t = 0; t < ntracks; ++t) {
        bytes events;
        const uint32_t count = 20 + below(3000);
        int running = -1;
        auto delta = [&](uint32_t v) {
            const bytes q = varlen(v);
            events.insert(events.end(), q.begin(), q.end());
        };
        for (uint32_t e = 0; e < count; ++e) {
            const uint32_t d = below(200);
            if (d < 4)
                events.insert(events.end(), {0x80, byte(128)});  // padded to two bytes
            else if (d < 6)
                events.insert(events.end(), {0x80, 0x80, byte(128)});  // to three
            else if (d < 8)
                delta(16384 + below(1u << 16));  // three bytes, minutes long
            else if (d == 8 && pauses && below(20) == 0)
                delta((1u << 24) + below(1000));  // a large pause, which ends the track
            else
                delta(d < 80 ? 0 : d < 150 ? below(128) : below(16384));
            const uint32_t what = below(100);
            const uint8_t channel = byte(16);
            if (what < 85) {
                const uint8_t status = static_cast<uint8_t>((below(2) ? 0x90 : 0x80) | channel);
                if (status != running || below(10) == 0)
                    events.push_back(status);
                running = status;
                events.insert(events.end(),
                              {static_cast<uint8_t>(byte(128) | (below(300) == 0 ? 0x80 : 0)),
                               static_cast<uint8_t>(below(4) == 0 ? 0 : byte(128))});
            } else if (what < 88) {
                running = 0xB0 | channel;
                const uint8_t s = static_cast<uint8_t>(running);
                events.insert(events.end(), {s, 0x65, 0x00, 0x00, s, 0x64, 0x00, 0x00, s, 0x06,
                                             byte(128)});  // pitch bend range, in full
            } else if (what < 91) {
                running = 0xB0 | channel;
                events.insert(events.end(), {static_cast<uint8_t>(running), byte(128), 64});
            } else if (what < 93) {
                running = 0xE0 | channel;
                events.insert(events.end(), {static_cast<uint8_t>(running), byte(128), byte(128)});
            } else if (what < 95) {
                events.insert(events.end(), {0xFF, 0x01, 0x02, 'a', 'b'});
            } else if (what < 97) {
                events.insert(events.end(), {0xF0, 0x03, 0x7E, 0x01, 0xF7});
            } else if (what < 98) {
                events.insert(events.end(), {0xFF, 0x51, 0x03, 0x07, byte(255), 0x20});
            } else {
                events.push_back(0xF8);
            }
        }
        events.insert(events.end(), eot.begin(), eot.end());
        bytes chunk = mtrk(events);
        // Now and then a chunk that ends inside its events (a note cut in
        // two, or bytes left for the next tag to fail on).
        if (below(3) == 0) {
            const uint32_t cut = 4 + below(8);
            const uint32_t length = static_cast<uint32_t>(events.size()) - cut;
            chunk = bytes{'M', 'T', 'r', 'k'} + be32bytes(length) + events;
            chunk.resize(8 + length);
        }
        file = file + chunk;
    }
    switch (below(6)) {
    case 0: file.resize(file.size() - 1 - below(40)); break;  // the file cut short
    case 1: file = file + bytes{0x00, 0x01, 0x02}; break;     // bytes after the tracks
    default: break;
    }
    return file;
}

TEST(SongLoadWays, TheReadersLoopMakesWhatTheHandlersMake)
{
    // Every file of the peer suites, whatever its name: broken ones too.
    std::vector<std::string> files = midifiles(TONKIT_CORPUS_DIR);
    const bool corpus = !files.empty();
    const std::vector<std::string> peer = peersuitefiles();
    files.insert(files.end(), peer.begin(), peer.end());
    std::vector<std::unique_ptr<tempfile>> made;
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        made.push_back(std::make_unique<tempfile>(songfile(seed)));
        files.push_back(made.back()->path());
    }
    int failed = 0, plain = 0;
    for (const std::string& path : files) {
        quietsong fast, general;
        const int got = fast.load(path.c_str());
        const int want = detail::loadbyhandlers(general, path.c_str());
        ASSERT_EQ(describe(got, fast), describe(want, general)) << path;
        failed += got == 0;
        for (const miditrack& t : fast.tracks())
            for (size_t i = 0; i < t.size(); ++i)
                plain += t[i].isnote();
    }
    // Both outcomes, and notes enough to have come the loop's way (the
    // generated files alone hold about 68,000).
    EXPECT_GT(failed, 0);
    EXPECT_GT(plain, corpus ? 100000 : 50000);
}

}  // namespace
