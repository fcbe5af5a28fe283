// midisong: loading with the reader's guarantees, saving with the bytes
// kept, the edits, and the tempo map.
#include "support/files.h"
#include "support/writing.h"

#include <tonkit/tonkit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace tonkit;

namespace {

// A song that keeps its messages instead of printing them.
class quietsong : public midisong {
public:
    std::vector<std::string> errors, warnings;
    void error(const char* m) override { errors.emplace_back(m); }
    void warning(const char* m) override { warnings.emplace_back(m); }
};

int load(quietsong& song, const bytes& file) { return song.load(file.data(), file.size()); }

// ---- unedited load and save give the same bytes ----

struct keepcase {
    const char* name;
    bytes file;
};

TEST(SongBytes, UneditedSaveGivesTheSameBytes)
{
    const std::vector<keepcase> cases = {
        {"running status across a meta event and a sysex",
         smf(bytes{0x00, 0x90, 60,   100,  0x00, 0xFF, 0x01, 0x01, 'x', 0x00,
                   62,   100,  0x00, 0xF0, 0x02, 0x41, 0xF7, 0x00, 64,  100} +
             eot)},
        {"note-offs spelled both ways, a status written where running status allowed",
         smf(bytes{0x00, 0x90, 60, 100, 0x10, 60, 0, 0x00, 0x80, 60, 0, 0x00, 0x80, 61, 0} + eot)},
        {"delta times and a meta length in more bytes than needed",
         smf(bytes{0x80, 0x80, 0x00, 0xC0, 5, 0x81, 0x80, 0x00, 0xC0, 6, 0x00, 0xFF, 0x03, 0x80,
                   0x01, 'n'} +
             eot)},
        {"a sysex without a length field, and an F7 escape",
         smf(bytes{0x00, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7, 0x00,
                   0xF7, 0x02, 0x43, 0xF7} +
             eot)},
        {"a tempo of four bytes, a key signature out of range",
         smf(bytes{0x00, 0xFF, 0x51, 0x04, 7, 0xA1, 0x20, 0x00, 0x00, 0xFF, 0x59, 0x02, 0x08, 0x00} +
             eot)},
        {"the pitch bend range sequence stays three events",
         smf(bytes{0x00, 0xB0, 101, 0, 0x00, 0xB0, 100, 0, 0x00, 0xB0, 6, 2} + eot)},
        {"a track without an end of track", smf(bytes{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0})},
        {"events behind the end of track, and a second one",
         smf(bytes{0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00})},
        {"system common and real-time messages",
         smf(bytes{0x00, 0xF2, 1, 2, 0x00, 0xF3, 4, 0x00, 0xF6, 0x00, 0xFA, 0x00, 0xFE} + eot)},
        {"a header chunk of 10 bytes",
         bytes{'M', 'T', 'h', 'd', 0, 0, 0, 10, 0, 0, 0, 1, 0, 96, 1, 2, 3, 4} +
             mtrk(bytes{0x00, 0x90, 60, 100} + eot)},
        {"bytes behind the last track", smf(eot) + bytes{'j', 'u', 'n', 'k'}},
        {"format 1, two tracks, SMPTE division",
         mthd(1, 2, 0xE728) + mtrk(bytes{0x00, 0xFF, 0x51, 0x03, 7, 0xA1, 0x20} + eot) +
             mtrk(bytes{0x00, 0x99, 36, 100, 0x83, 0x60, 0x89, 36, 64} + eot)},
        {"a header announcing no tracks", mthd(1, 0, 96)},
        {"a delta time and a meta length of four bytes, the last with bit 7 set",
         smf(bytes{0x80, 0x80, 0x80, 0x81, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x82,
                   'a', 'b'} +
             eot)},
        {"a pause too large to place, at the very end of a track",
         mthd(1, 2, 96) + mtrk(bytes{0x00, 0x90, 60, 100, 0x88, 0x80, 0x80, 0x00}) + mtrk(eot)},
    };
    for (const keepcase& c : cases) {
        quietsong song;
        ASSERT_EQ(load(song, c.file), 1) << c.name << ": " << song.lasterror();
        EXPECT_TRUE(song.errors.empty()) << c.name;
        EXPECT_EQ(saved(song), c.file) << c.name;
        // The same through the reader's window, from a file.
        tempfile f(c.file);
        quietsong fromfile;
        ASSERT_EQ(fromfile.load(f.path()), 1) << c.name << ": " << fromfile.lasterror();
        EXPECT_EQ(saved(fromfile), c.file) << c.name;
    }
}

TEST(SongBytes, EventsAcrossAndBeyondTheReadersWindow)
{
    // Events of every size around the window's 1024 bytes, a sysex and a
    // text longer than the window, a header chunk and trailing bytes that
    // do not fit it either: loaded from a file, every byte comes back.
    bytes events;
    for (int i = 0; i < 3000; ++i) {
        events = events + bytes{0x01, 0x90, static_cast<uint8_t>(i % 128),
                                1,    0x00, static_cast<uint8_t>(i % 128),
                                0};
        if (i % 97 == 0) {
            bytes text(static_cast<size_t>(i % 700), 'a');
            events = events + bytes{0x00, 0xFF, 0x05} + varlen(static_cast<uint32_t>(text.size())) +
                     text;
        }
    }
    bytes sx(5000, 0x22);
    sx.back() = 0xF7;
    events = events + bytes{0x00, 0xF0} + varlen(5000) + sx;
    bytes longtext(3000, 'z');
    events = events + bytes{0x00, 0xFF, 0x01} + varlen(3000) + longtext + eot;
    bytes header = bytes{'M', 'T', 'h', 'd', 0, 0, 0x08, 0x06, 0, 0, 0, 1, 0, 96};
    header = header + bytes(0x800, 0x33);
    const bytes file = header + mtrk(events) + bytes(3000, 0x44);
    tempfile f(file);
    quietsong song;
    ASSERT_EQ(song.load(f.path()), 1) << song.lasterror();
    EXPECT_EQ(song.headerextra().size(), 0x800u);
    EXPECT_EQ(song.trailing().size(), 3000u);
    EXPECT_EQ(saved(song), file);
}

// ---- loading fails when the file is not whole ----

struct failcase {
    const char* name;
    bytes file;
    const char* error;  // the last error, in full
};

TEST(SongLoad, ALoadThatIsNotWholeFails)
{
    const std::vector<failcase> cases = {
        {"no header", bytes{'R', 'I', 'F', 'F', 0, 0}, "byte 0: missing midi header MThd"},
        {"an empty file", bytes{}, "byte 0: missing midi header MThd"},
        {"a track cut short by the end of the file",
         mthd(0, 1, 96) + bytes{'M', 'T', 'r', 'k', 0, 0, 0, 8, 0x00, 0x90, 60},
         "track 1, byte 14: unexpected end of file"},
        {"a text that declares more bytes than the track holds",
         smf(bytes{0x00, 0xFF, 0x01, 100, 'a', 'b', 'c'}),
         "track 1, byte 23: event cut off by the end of its track (103 bytes declared)"},
        {"a second track missing", mthd(1, 2, 96) + mtrk(eot),
         "track 2, byte 26: missing midi track MTrk"},
        {"a pause too large to place ends the track with events left",
         smf(bytes{0x00, 0x90, 60, 100, 0x88, 0x80, 0x80, 0x00, 0x80, 60, 0} + eot),
         "track 1 stopped at tick 0: a pause too large to place"},
        {"an undefined status", smf(bytes{0x00, 0xF4} + eot),
         "track 1, byte 23: unexpected command byte F4"},
        {"a data byte without running status", smf(bytes{0x00, 0x3C, 0x40} + eot),
         "track 1, byte 23: illegal midi command 3C"},
        {"a header chunk that claims 4 GB and no tracks",
         bytes{'M', 'T', 'h', 'd', 0xFF, 0xFF, 0xFF, 0x00, 0, 1, 0, 0, 0, 96},
         "byte 0: header chunk cut off by the end of the file"},
    };
    for (const failcase& c : cases) {
        quietsong song;
        EXPECT_EQ(load(song, c.file), 0) << c.name;
        EXPECT_EQ(song.lasterror(), c.error) << c.name;
        ASSERT_FALSE(song.errors.empty()) << c.name;
        EXPECT_EQ(song.errors.back(), c.error) << c.name;
        EXPECT_EQ(song.trackcount(), 0u) << c.name << ": a failed load leaves no part behind";
    }
}

TEST(SongLoad, FromAPathAnOpenFileAndMemoryAlike)
{
    const bytes file = smf(bytes{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0} + eot);
    tempfile f(file);
    quietsong a, b, c;
    ASSERT_EQ(a.load(f.path()), 1);
    FILE* open = std::fopen(f.path(), "rb");
    ASSERT_NE(open, nullptr);
    std::fgetc(open);  // read from the start, wherever the file stands
    ASSERT_EQ(b.load(open), 1);
    std::fclose(open);
    ASSERT_EQ(load(c, file), 1);
    for (midisong* s :
         {static_cast<midisong*>(&a), static_cast<midisong*>(&b), static_cast<midisong*>(&c)}) {
        ASSERT_EQ(s->trackcount(), 1u);
        ASSERT_EQ(s->track(0).size(), 3u);
        EXPECT_EQ(s->track(0)[1].tick(), 96u);
        EXPECT_TRUE(s->track(0)[1].isnoteoff());
        EXPECT_EQ(s->format(), 0);
        EXPECT_EQ(s->division(), 96);
    }
    quietsong none;
    EXPECT_EQ(none.load("/nonexistent/song.mid"), 0);
    EXPECT_FALSE(none.lasterror().empty());
}

TEST(SongLoad, WarningsArePassedOnWithTheirPlace)
{
    quietsong song;
    ASSERT_EQ(load(song, smf(bytes{0x00, 0x90, 0x80, 100} + eot)), 1);
    ASSERT_EQ(song.warnings.size(), 1u);
    EXPECT_EQ(song.warnings[0], "track 1, byte 23: invalid note value used");
}

// ---- saving ----

TEST(SongSave, ToAnOpenFileAndFailures)
{
    midisong song(0, 480);
    song.addtrack().append(midievent::noteon(0, 0, 60, 100));
    song.track(0).append(midievent::noteoff(480, 0, 60, 0));
    tempfile out;
    FILE* f = std::fopen(out.path(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(song.save(f), 1);
    std::fclose(f);
    // A track made by a program gets its end of track from the writer.
    EXPECT_EQ(out.read(), smf(bytes{0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0} + eot, 0, 480));

    quietsong full;
    full.addtrack().append(midievent::noteon(0, 0, 60, 100));
    EXPECT_EQ(full.save("/dev/full"), 0) << "finish() must be checked";
    EXPECT_FALSE(full.lasterror().empty());
    EXPECT_EQ(full.save("/nonexistent/dir/x.mid"), 0);

    quietsong unsorted;
    unsorted.addtrack().append(midievent::noteon(10, 0, 60, 100));
    unsorted.track(0).append(midievent::noteon(5, 0, 62, 100));
    tempfile out2;
    EXPECT_EQ(unsorted.save(out2.path()), 0);
    EXPECT_NE(unsorted.lasterror().find("sort()"), std::string::npos);
}

// ---- edits ----

std::string ticksof(const miditrack& t)
{
    std::string s;
    for (const midievent& e : t)
        s += std::to_string(e.tick()) + (e.isendoftrack() ? "E " : e.ismeta() ? "M " : " ");
    return s;
}

TEST(SongEdits, InsertKeepsTimeOrderAndTheEndOfTrackLast)
{
    miditrack t;
    t.append(midievent::noteon(0, 0, 60, 100));
    t.append(midievent::noteon(10, 0, 62, 100));
    t.append(midievent::endoftrack(10));
    EXPECT_EQ(t.insert(midievent::tempo(10, 400000)), 2u);      // before the end at its tick
    EXPECT_EQ(t.insert(midievent::noteon(0, 0, 64, 100)), 1u);  // behind the events at 0
    EXPECT_EQ(t.insert(midievent::noteoff(50, 0, 60, 0)), 4u);  // the end follows it
    EXPECT_EQ(ticksof(t), "0 0 10 10M 50 50E ");
    t.erase(0, 2);
    t.erase(0);
    EXPECT_EQ(ticksof(t), "10M 50 50E ");
}

TEST(SongEdits, SortIsStableAndEndsWithTheEndOfTrack)
{
    miditrack t;
    t.append(midievent::noteon(30, 0, 1, 1));
    t.append(midievent::noteon(10, 0, 2, 1));
    t.append(midievent::noteon(30, 0, 3, 1));
    t.append(midievent::noteon(10, 0, 4, 1));
    t.append(midievent::noteon(40, 0, 5, 1));
    t.append(midievent::endoftrack(35));
    t[4].settick(20);  // now the end of track is no longer the latest
    t.sort();
    std::string keys;
    for (const midievent& e : t)
        keys += e.isendoftrack() ? "E" + std::to_string(e.tick()) : std::to_string(e.key());
    EXPECT_EQ(keys, "24513E35");
    t[0].settick(99);
    t.sort();
    EXPECT_EQ(t.events().back().tick(), 99u);
    EXPECT_TRUE(t.events().back().isendoftrack());
}

TEST(SongEdits, NotePairsFirstOnFirstOff)
{
    miditrack t;
    t.append(midievent::noteon(0, 0, 60, 100));   // 0
    t.append(midievent::noteon(5, 0, 60, 90));    // 1: the same key again
    t.append(midievent::noteon(6, 1, 60, 90));    // 2: another channel
    t.append(midievent::noteon(10, 0, 60, 0));    // 3: ends 0
    t.append(midievent::noteoff(20, 0, 60, 64));  // 4: ends 1
    t.append(midievent::noteoff(30, 0, 61, 64));  // 5: ends nothing
    const auto pairs = t.notepairs();
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].on, 0u);
    EXPECT_EQ(pairs[0].off, 3u);
    EXPECT_EQ(pairs[1].on, 1u);
    EXPECT_EQ(pairs[1].off, 4u);
    EXPECT_EQ(pairs[2].on, 2u);
    EXPECT_EQ(pairs[2].off, static_cast<size_t>(miditrack::npos));
}

TEST(SongEdits, MovingEventsBetweenTracksKeepsTheirBytes)
{
    // Format 0 of two channels split into tracks: every moved event keeps
    // its tick; the first track keeps its end of track.
    const bytes file =
        smf(bytes{0x00, 0x90, 60, 100, 0x00, 0x91, 62, 100, 0x60, 0x80, 60, 0, 0x00, 0x81, 62, 0} +
            eot);
    quietsong song;
    ASSERT_EQ(load(song, file), 1);
    song.setformat(1);
    song.addtrack();
    for (size_t i = song.track(0).size(); i-- > 0;)
        if (song.track(0)[i].channel() == 1)
            song.moveevent(0, i, 1);
    EXPECT_EQ(ticksof(song.track(0)), "0 96 96E ");
    EXPECT_EQ(ticksof(song.track(1)), "0 96 ");
    EXPECT_EQ(saved(song), mthd(1, 2, 96) +
                               mtrk(bytes{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0} + eot) +
                               mtrk(bytes{0x00, 0x91, 62, 100, 0x60, 0x81, 62, 0} + eot));
}

TEST(SongEdits, UntouchedEventsKeepTheirEncoding)
{
    // Running status across a meta event, a long delta, a 9n 00 note-off:
    // after a transposition of one note every other byte stays.
    const bytes before = smf(bytes{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x01, 'x', 0x80, 0x60, 62,
                                   100, 0x10, 60, 0, 0x00, 62, 0} +
                             eot);
    quietsong song;
    ASSERT_EQ(load(song, before), 1);
    song.track(0)[2].setkey(63);
    bytes after = before;
    after[14 + 8 + 11] = 63;
    EXPECT_EQ(saved(song), after);
    // Erasing the first note leaves the second without a status to run on:
    // it gets its status byte, the rest is as it was.
    song.track(0).erase(0);
    EXPECT_EQ(saved(song), smf(bytes{0x00, 0xFF, 0x01, 0x01, 'x', 0x80, 0x60, 0x90, 63, 100, 0x10,
                                     60, 0, 0x00, 62, 0} +
                               eot));
}

// A status the source left to running status stays left out only where a
// reader of the saved file still knows it: behind a channel event of that
// status, or behind the very meta, sysex or system events that stood
// before it in the source. Anything an edit puts in between, or changes
// there, brings the status byte back (a sysex followed by data bytes reads
// as a second sysex to many readers, and as an error to others).
struct runcase {
    const char* name;
    std::vector<bytes> source;  // the tracks' events
    std::function<void(midisong&)> edit;
    std::vector<bytes> out;
};

TEST(SongEdits, RunningStatusOnlyWhereAReaderStillKnowsIt)
{
    const bytes note = {0x00, 0x90, 0x3C, 0x40};
    const bytes gm = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const bytes text = {0xFF, 0x01, 0x01, 'x'};
    const std::vector<runcase> cases = {
        {"a sysex inserted before a note under running status",
         {note + bytes{0x60, 0x3C, 0x00} + eot},
         [](midisong& s) { s.track(0).insert(midievent::sysex(0x30, 5, gmonpattern)); },
         {note + bytes{0x30} + gm + bytes{0x30, 0x90, 0x3C, 0x00} + eot}},
        {"a meta event inserted there",
         {note + bytes{0x60, 0x3C, 0x00} + eot},
         [](midisong& s) { s.track(0).insert(midievent::text(0x30, 1, "x")); },
         {note + bytes{0x30} + text + bytes{0x30, 0x90, 0x3C, 0x00} + eot}},
        {"behind the source's meta event, another track's event edited",
         {note + bytes{0x10} + text + bytes{0x10, 0x3C, 0x00} + eot, note + eot},
         [](midisong& s) { s.track(1)[0].setkey(0x3D); },
         {note + bytes{0x10} + text + bytes{0x10, 0x3C, 0x00} + eot,
          bytes{0x00, 0x90, 0x3D, 0x40} + eot}},
        {"a sysex inserted between the source's meta event and the note",
         {note + bytes{0x10} + text + bytes{0x10, 0x3C, 0x00} + eot},
         [](midisong& s) { s.track(0).insert(midievent::sysex(0x18, 5, gmonpattern)); },
         {note + bytes{0x10} + text + bytes{0x08} + gm + bytes{0x08, 0x90, 0x3C, 0x00} + eot}},
        {"a sysex inserted before the source's meta event",
         {note + bytes{0x10} + text + bytes{0x10, 0x3C, 0x00} + eot},
         [](midisong& s) { s.track(0).insert(midievent::sysex(0x08, 5, gmonpattern)); },
         {note + bytes{0x08} + gm + bytes{0x08} + text + bytes{0x10, 0x90, 0x3C, 0x00} + eot}},
        {"the source's meta event changed",
         {note + bytes{0x10} + text + bytes{0x10, 0x3C, 0x00} + eot},
         [](midisong& s) { s.track(0)[1].setdata(1, reinterpret_cast<const uint8_t*>("y")); },
         {note + bytes{0x10, 0xFF, 0x01, 0x01, 'y', 0x10, 0x90, 0x3C, 0x00} + eot}},
        {"the source's meta event erased: behind a note of its status again",
         {note + bytes{0x10} + text + bytes{0x10, 0x3C, 0x00} + eot},
         [](midisong& s) { s.track(0).erase(1); },
         {note + bytes{0x20, 0x3C, 0x00} + eot}},
        {"another track's meta event moved in between",
         {note + bytes{0x10} + text + bytes{0x10, 0x3C, 0x00} + eot,
          bytes{0x18, 0xFF, 0x01, 0x01, 'z'} + eot},
         [](midisong& s) { s.moveevent(1, 0, 0); },
         {note + bytes{0x10} + text + bytes{0x08, 0xFF, 0x01, 0x01, 'z', 0x08, 0x90, 0x3C, 0x00} +
              eot,
          bytes{0x18, 0xFF, 0x2F, 0x00}}},
        {"a sysex source: the same rule",
         {note + bytes{0x10} + gm + bytes{0x10, 0x3C, 0x00} + eot},
         [](midisong& s) { s.track(0).insert(midievent::text(0x18, 1, "x")); },
         {note + bytes{0x10} + gm + bytes{0x08} + text + bytes{0x08, 0x90, 0x3C, 0x00} + eot}},
    };
    for (const runcase& c : cases) {
        quietsong song;
        ASSERT_EQ(load(song, tracksfile(c.source)), 1) << c.name << ": " << song.lasterror();
        c.edit(song);
        EXPECT_EQ(saved(song), tracksfile(c.out)) << c.name;
    }
}

// A delta time of two bytes is marked as written longer than needed only
// when it was (below 128), for notes and other channel messages alike: a
// moved event then gets the delta time its new place needs.
TEST(SongLoad, ADeltaTimeIsMarkedLongOnlyWhenItIs)
{
    struct deltacase {
        const char* name;
        bytes event;  // after one note at tick 0
        int deltabytes;
    };
    const std::vector<deltacase> cases = {
        {"a note, 383 in two bytes", {0x82, 0x7F, 0x90, 62, 100}, 0},
        {"a note, 5 in two bytes", {0x80, 0x05, 0x90, 62, 100}, 2},
        {"a note by running status, 200", {0x81, 0x48, 62, 100}, 0},
        {"a control change, 383", {0x82, 0x7F, 0xB0, 7, 100}, 0},
        {"a control change, 5 in two bytes", {0x80, 0x05, 0xB0, 7, 100}, 2},
        {"a program change, 16383", {0xFF, 0x7F, 0xC0, 5}, 0},
        {"a text event, 383", {0x82, 0x7F, 0xFF, 0x01, 0x01, 'x'}, 0},
    };
    for (const deltacase& c : cases) {
        const bytes file = smf(bytes{0x00, 0x90, 60, 100} + c.event + eot);
        quietsong song;
        ASSERT_EQ(load(song, file), 1) << c.name;
        EXPECT_EQ(song.track(0)[1].deltabytes(), c.deltabytes) << c.name;
        EXPECT_EQ(saved(song), file) << c.name;
    }
}

// ---- the tempo map ----

TEST(TempoMap, ExactTimesAtAnyTick)
{
    // 96 ticks a quarter: 120 bpm, then 60 bpm from tick 192, in the
    // second track (tempo events of any track count).
    const bytes file = mthd(1, 2, 96) +
                       mtrk(bytes{0x81, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40} + eot) +
                       mtrk(bytes{0x00, 0x90, 60, 100, 0x83, 0x00, 0x80, 60, 0} + eot);
    quietsong song;
    ASSERT_EQ(load(song, file), 1);
    const miditempomap map(song);
    ASSERT_EQ(map.changes().size(), 2u);
    EXPECT_EQ(map.tempoat(191), 500000u);
    EXPECT_EQ(map.tempoat(192), 1000000u);
    struct point {
        uint32_t tick;
        int64_t us;
    };
    for (const point& p : {point{0, 0}, point{1, 5208}, point{96, 500000}, point{192, 1000000},
                           point{193, 1010416}, point{384, 3000000}}) {
        EXPECT_EQ(map.microseconds(p.tick), p.us) << p.tick;
        // A time between two ticks gives the earlier one.
        EXPECT_EQ(map.tickat(p.us), p.tick == 1 || p.tick == 193 ? p.tick - 1 : p.tick) << p.tick;
    }
    EXPECT_DOUBLE_EQ(map.seconds(1), 500000.0 / 96 / 1e6);
    EXPECT_DOUBLE_EQ(map.seconds(193), 1.0 + 1000000.0 / 96 / 1e6);
    EXPECT_EQ(song.lengthticks(), 384u);
    EXPECT_DOUBLE_EQ(map.seconds(song.lengthticks()), 3.0);
}

TEST(TempoMap, FramesAndDivisionZero)
{
    const std::vector<miditempomap::change> none;
    const miditempomap frames25(none, static_cast<int16_t>(0xE728));  // 25 fps, 40 ticks
    EXPECT_EQ(frames25.microseconds(1000), 1000000);
    const miditempomap drop(none, static_cast<int16_t>(0xE350));  // 29.97 fps, 80 ticks
    EXPECT_EQ(drop.microseconds(2400), 1001000);
    const miditempomap zero(none, 0);
    EXPECT_EQ(zero.microseconds(1000), 0);
    EXPECT_EQ(zero.seconds(1000), 0.0);
    // Of two changes at one tick the later holds.
    const miditempomap twice({{0, 400000, 0}, {0, 250000, 0}}, 100);
    EXPECT_EQ(twice.microseconds(100), 250000);
}

}  // namespace
