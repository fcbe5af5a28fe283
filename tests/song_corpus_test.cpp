// Real files through a song: loaded and saved unedited they come back byte
// for byte; with the tempo at tick 0 changed only the tempo's bytes change.
#include "support/corpus.h"
#include "support/files.h"
#include "support/quiet.h"
#include "support/recorder.h"
#include "support/writing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using quietsong = quiet<midisong>;

// Whether the reader reads the file whole.
bool readerreads(const std::string& path)
{
    recorder r(path.c_str(), nullptr, 0);
    return r.readmidi() == 1 && r.cuttrack() == 0;
}

// No file is an exception today; one would be listed here with its reason.
const std::vector<std::string> notkept = {};

TEST(SongCorpus, UneditedSaveIsByteIdentical)
{
    const auto files = sharedfiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << TONKIT_CORPUS_DIR;
    int kept = 0;
    for (const std::string& path : files) {
        quietsong song;
        const bool loaded = song.load(path.c_str()) == 1;
        // The song reads what the reader reads whole, and nothing else.
        EXPECT_EQ(loaded, readerreads(path)) << path << ": " << song.lasterror();
        if (!loaded)
            continue;
        EXPECT_EQ(saved(song), readfile(path)) << path;
        ++kept;
    }
    EXPECT_GT(kept, 100);
}

// Every handler call as an event value, each written back by the writer's
// event entry: a stream copy that keeps the encoding as the song does.
class eventcopier : public eventadapter<midireader> {
public:
    eventcopier(const char* path, midiwriter& out) : eventadapter(path, nullptr, 0), out_(out)
    {
        // The pitch bend range look-ahead would join three events into one.
        setrawmask(rawcontrolgeneric);
    }
    void error(const char*) override {}
    void warning(const char*) override {}
    void header(int16_t format, uint16_t, int16_t division) override
    {
        out_.header(format, 0, division);
    }
    void trackstart(uint16_t, uint32_t, int16_t) override { out_.trackstart(); }
    void trackend(uint16_t) override { out_.trackend(); }
    void deltatime(uint32_t ticks) override
    {
        eventadapter::deltatime(ticks);
        out_.deltatime(ticks);
    }
    void event(const midievent& e) override { out_.event(e); }

private:
    midiwriter& out_;
};

TEST(SongCorpus, TheAdapterAndTheWriterEntryCopyByteForByte)
{
    const auto files = sharedfiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << TONKIT_CORPUS_DIR;
    int copied = 0;
    for (const std::string& path : files) {
        quietsong song;
        if (!song.load(path.c_str()))
            continue;
        tempfile out;
        {
            midiwriter writer(out.path());
            eventcopier copy(path.c_str(), writer);
            ASSERT_EQ(copy.readmidi(), 1) << path;
            ASSERT_EQ(writer.finish(), 1) << path;
        }
        // A stream copy has no place for bytes behind the last track.
        bytes expected = readfile(path);
        expected.resize(expected.size() - song.trailing().size());
        EXPECT_EQ(out.read(), expected) << path;
        ++copied;
    }
    EXPECT_GT(copied, 100);
}

// The bytes of a tempo event of microseconds at delta 0.
bytes tempoevent(uint32_t us)
{
    return {0x00,
            0xFF,
            0x51,
            0x03,
            static_cast<uint8_t>(us >> 16),
            static_cast<uint8_t>(us >> 8),
            static_cast<uint8_t>(us)};
}

TEST(SongCorpus, ChangingTheTempoAtTickZeroChangesOnlyItsBytes)
{
    const auto files = sharedfiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << TONKIT_CORPUS_DIR;
    const uint32_t newtempo = 0x0A1B2C;
    int changed = 0, gained = 0;
    for (const std::string& path : files) {
        quietsong song;
        if (!song.load(path.c_str()) || song.trackcount() == 0)
            continue;
        const bytes before = readfile(path);
        midievent* tempo = nullptr;
        for (miditrack& t : song.tracks())
            for (midievent& e : t)
                if (e.tick() == 0 && e.istempo())
                    tempo = &e;  // of several the last holds: the one to change
        if (tempo != nullptr) {
            const uint32_t old = tempo->tempo();
            tempo->settempo(newtempo);
            const bytes after = saved(song);
            ASSERT_EQ(after.size(), before.size()) << path;
            // Only the three tempo bytes may differ.
            std::vector<size_t> diffs;
            for (size_t i = 0; i < before.size(); ++i)
                if (before[i] != after[i])
                    diffs.push_back(i);
            EXPECT_EQ(diffs.empty(), old == newtempo) << path;
            if (!diffs.empty()) {
                EXPECT_LE(diffs.back() - diffs.front(), 2u) << path;
            }
            // ... and they are the tempo's: read back, it has the new value.
            quietsong again;
            ASSERT_EQ(again.load(after.data(), after.size()), 1) << path;
            const miditempomap map(again);
            EXPECT_EQ(map.tempoat(0), newtempo) << path;
            ++changed;
        } else {
            // A file without one gains one event in its first track: its
            // seven bytes and four in that track's length field; and the
            // status byte of the event behind it if the source left that
            // to running status, which no reader keeps behind a new event.
            const size_t at = song.track(0).insert(midievent::tempo(0, newtempo));
            const midievent* next =
                at + 1 < song.track(0).size() ? &song.track(0)[at + 1] : nullptr;
            const bool status = next != nullptr && next->ischannel() && next->runningstatus();
            const bytes after = saved(song);
            ASSERT_EQ(after.size(), before.size() + 7 + status) << path;
            bytes expected = before;
            const size_t lengthat = 14 + song.headerextra().size() + 4;
            uint32_t length =
                static_cast<uint32_t>(before[lengthat] << 24 | before[lengthat + 1] << 16 |
                                      before[lengthat + 2] << 8 | before[lengthat + 3]);
            length += 7 + status;
            const bytes field = be32bytes(length);
            std::copy(field.begin(), field.end(), expected.begin() + static_cast<long>(lengthat));
            size_t first = 0;
            while (first < expected.size() && expected[first] == after[first])
                ++first;
            bool found = false;
            const bytes insertion = tempoevent(newtempo);
            for (size_t p = first >= 7 ? first - 7 : 0; p <= first && !found; ++p) {
                bytes candidate(expected.begin(), expected.begin() + static_cast<long>(p));
                bytes rest(expected.begin() + static_cast<long>(p), expected.end());
                if (status) {
                    // Behind the next event's delta time.
                    size_t delta = 0;
                    while (delta < rest.size() && (rest[delta] & 0x80))
                        ++delta;
                    if (delta < rest.size())
                        rest.insert(rest.begin() + static_cast<long>(delta + 1), next->status());
                }
                found = candidate + insertion + rest == after;
            }
            EXPECT_TRUE(found) << path;
            ++gained;
        }
    }
    EXPECT_GT(changed + gained, 100);
    EXPECT_GT(changed, 0);
}

}  // namespace
