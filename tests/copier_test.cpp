// The event copier: bytes written for each kind of event through the
// channel map, the header's surplus bytes, the writer attachment, the map's
// assertions, and a round trip over real files.
#include "support/files.h"
#include "support/corpus.h"
#include "support/quiet.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// Copies the file through a copier set up by the caller; returns the
// output file's bytes and the copy's result.
struct copied {
    int result;
    bytes out;
};

copied copy(const bytes& in, const std::function<void(midicopier&)>& setup = {})
{
    tempfile source(in), target;
    int result;
    {
        midiwriter w(target.path());
        midicopier c(source.path(), nullptr);
        c.setwriter(&w);
        if (setup)
            setup(c);
        result = c.readmidi();
    }  // the copier goes first, then the writer completes the file
    return {result, target.read()};
}

struct bytecase {
    const char* name;
    std::function<void(midicopier&)> setup;
    bytes in;   // events of the one source track
    bytes out;  // events of the one output track
};

void PrintTo(const bytecase& c, std::ostream* os) { *os << c.name; }

class CopierBytes : public ::testing::TestWithParam<bytecase> {};

TEST_P(CopierBytes, WritesTheTrack)
{
    const bytecase& c = GetParam();
    const copied got = copy(smf(c.in), c.setup);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.out, smf(c.out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopierBytes,
    ::testing::Values(
        bytecase{"Identity",
                 {},
                 bytes{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xC1, 5, 0x10, 0xB1, 7, 90,
                       0x00, 0xFF, 0x03, 0x02, 'P', 'f', 0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7} +
                     eot,
                 // Each event as the source spelled it: the note-off stays 8n.
                 bytes{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xC1, 5, 0x10, 0xB1, 7, 90,
                       0x00, 0xFF, 0x03, 0x02, 'P', 'f', 0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7} +
                     eot},
        // Every kind of channel event of channel 9, and its channel prefix,
        // disappears; the events around keep their absolute times.
        bytecase{"DisableChannel9",
                 [](midicopier& c) { c.disablechannel(9); },
                 bytes{0x00, 0x99, 36, 100,        // note on
                       0x10, 0x90, 60, 100,        // kept, tick 16
                       0x10, 0xB9, 7, 100,         // volume
                       0x10, 0xB9, 20, 1,          // generic controller
                       0x10, 0xB9, 0x65, 0, 0x00, 0xB9, 0x64, 0, 0x00, 0xB9, 0x06, 2,  // bend range
                       0x10, 0xB9, 0x64, 1,        // rpn lsb alone
                       0x10, 0xC9, 5,              // program
                       0x10, 0xD9, 64,             // channel pressure
                       0x10, 0xA9, 36, 64,         // poly pressure
                       0x10, 0xE9, 0, 64,          // pitch bend
                       0x10, 0xFF, 0x20, 0x01, 9,  // channel prefix 9
                       0x10, 0x89, 36, 0,          // note off
                       0x10, 0x80, 60, 0,          // kept, tick 192
                       0x05, 0xFF, 0x20, 0x01, 3}  // another prefix, kept, tick 197
                     + eot,
                 bytes{0x10, 0x90, 60, 100, 0x81, 0x30, 0x80, 60, 0, 0x05, 0xFF, 0x20, 0x01, 3} +
                     eot},
        bytecase{"MapChannel0To9",
                 [](midicopier& c) { c.mapchannel(0, 9); },
                 bytes{0x00, 0x90, 60, 100, 0x00, 0x99, 36, 100, 0x00, 0xB0, 7, 1, 0x00, 0xFF,
                       0x20, 0x01, 0} +
                     eot,
                 // The source wrote every status: so does the copy.
                 bytes{0x00, 0x99, 60, 100, 0x00, 0x99, 36, 100, 0x00, 0xB9, 7, 1, 0x00, 0xFF, 0x20,
                       0x01, 9} +
                     eot},
        // Running status stays where the source used it, also on a moved
        // channel; the status the source wrote stays written.
        bytecase{"RunningStatusAsInTheSource",
                 [](midicopier& c) { c.mapchannel(0, 3); },
                 bytes{0x00, 0x90, 60, 100, 0x00, 62, 100, 0x10, 0xB1, 7, 100, 0x00, 7, 80,
                       0x00, 0x90, 64, 100} +
                     eot,
                 bytes{0x00, 0x93, 60, 100, 0x00, 62, 100, 0x10, 0xB1, 7, 100, 0x00, 7, 80,
                       0x00, 0x93, 64, 100} +
                     eot},
        // Behind meta, sysex and system events too, as a reader that keeps
        // running status across them read the source (notes, which the
        // reader's loop copies, and a control change, which goes through the
        // writer's event entry).
        bytecase{"RunningStatusBehindTheSourcesOwnEvents",
                 [](midicopier& c) { c.mapchannel(0, 3); },
                 bytes{0x00, 0x90, 60,   100,  0x10, 0xFF, 0x01, 0x01, 'x',  0x10, 62,   100,
                       0x00, 0xF0, 0x02, 0x41, 0xF7, 0x00, 64,   100,  0x00, 0xF8, 0x00, 65,
                       100,  0x00, 0xB1, 7,    100,  0x00, 0xFF, 0x01, 0x01, 'y',  0x00, 7,
                       80} +
                     eot,
                 bytes{0x00, 0x93, 60,   100,  0x10, 0xFF, 0x01, 0x01, 'x',  0x10, 62,   100,
                       0x00, 0xF0, 0x02, 0x41, 0xF7, 0x00, 64,   100,  0x00, 0xF8, 0x00, 65,
                       100,  0x00, 0xB1, 7,    100,  0x00, 0xFF, 0x01, 0x01, 'y',  0x00, 7,
                       80} +
                     eot},
        bytecase{"RemapThenEnableAgain",
                 [](midicopier& c) {
                     c.disablechannel(2);
                     c.mapchannel(2, 2);
                 },
                 bytes{0x00, 0x92, 60, 100} + eot, bytes{0x00, 0x92, 60, 100} + eot},
        // Undecoded events are copied byte for byte: the map does not apply.
        bytecase{"RawEventsUnmapped",
                 [](midicopier& c) {
                     c.setrawmask(midireader::rawnotes | midireader::rawcontrol |
                                  midireader::rawsystem);
                     c.disablechannel(0);
                     c.mapchannel(1, 5);
                 },
                 bytes{0x00, 0x90, 60, 100, 0x00, 0xB1, 7, 1, 0x00, 0xFF, 0x01, 0x02, 'h', 'i',
                       0x00, 0xF8} +
                     eot,
                 bytes{0x00, 0x90, 60, 100, 0x00, 0xB1, 7, 1, 0x00, 0xFF, 0x01, 0x02, 'h', 'i',
                       0x00, 0xF8} +
                     eot},
        // A track whose channel events are all dropped keeps its meta events
        // and its end, each at its own time.
        bytecase{"TrackOfDisabledChannelsOnly",
                 [](midicopier& c) { c.disablechannel(9); },
                 bytes{0x00, 0x99, 36, 100, 0x10, 0xFF, 0x01, 0x01, 'A', 0x10, 0x89, 36, 0,
                       0x10, 0xFF, 0x2F, 0x00},
                 bytes{0x10, 0xFF, 0x01, 0x01, 'A', 0x20, 0xFF, 0x2F, 0x00}},
        // A prefix byte outside 0..15 has no map entry: copied as it stands,
        // also when every channel is disabled.
        bytecase{"ChannelPrefixOutsideTheMap",
                 [](midicopier& c) {
                     for (int16_t k = 0; k < 16; ++k)
                         c.disablechannel(k);
                 },
                 bytes{0x00, 0xFF, 0x20, 0x01, 0x10, 0x00, 0xFF, 0x20, 0x01, 0xFF} + eot,
                 bytes{0x00, 0xFF, 0x20, 0x01, 0x10, 0x00, 0xFF, 0x20, 0x01, 0xFF} + eot},
        // Exponents the writer cannot encode are copied as the meta event
        // they were, never handed to the writer's check.
        bytecase{"TimeSignatureWithOddExponent",
                 {},
                 bytes{0x00, 0xFF, 0x58, 0x04, 4, 9, 24, 8, 0x00, 0xFF, 0x58, 0x04, 4, 20, 24, 8,
                       0x00, 0xFF, 0x58, 0x04, 6, 3, 24, 8} +
                     eot,
                 bytes{0x00, 0xFF, 0x58, 0x04, 4, 9, 24, 8, 0x00, 0xFF, 0x58, 0x04, 4, 20, 24, 8,
                       0x00, 0xFF, 0x58, 0x04, 6, 3, 24, 8} +
                     eot},
        bytecase{"MetaEventsAndSystemMessages",
                 {},
                 bytes{0x00, 0xFF, 0x00, 0x02, 1, 2, 0x00, 0xFF, 0x21, 0x01, 3, 0x00, 0xFF, 0x51,
                       0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x54, 0x05, 0x61, 1, 2, 3, 4, 0x00, 0xFF,
                       0x59, 0x02, 0xFD, 1, 0x00, 0xFF, 0x7F, 0x02, 0xAA, 0xBB, 0x00, 0xF2, 1, 2,
                       0x00, 0xF3, 4, 0x00, 0xFA, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7} +
                     eot,
                 bytes{0x00, 0xFF, 0x00, 0x02, 1, 2, 0x00, 0xFF, 0x21, 0x01, 3, 0x00, 0xFF, 0x51,
                       0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x54, 0x05, 0x61, 1, 2, 3, 4, 0x00, 0xFF,
                       0x59, 0x02, 0xFD, 1, 0x00, 0xFF, 0x7F, 0x02, 0xAA, 0xBB, 0x00, 0xF2, 1, 2,
                       0x00, 0xF3, 4, 0x00, 0xFA, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7} +
                     eot}),
    [](const ::testing::TestParamInfo<bytecase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Several tracks, large pauses, no writer
// ---------------------------------------------------------------------------

TEST(Copier, LargePauseEndsTheCopiedTrackAndTheCopyGoesOn)
{
    const bytes in = mthd(1, 2, 96) +
                     mtrk(bytes{0x00, 0x90, 60, 100, 0x88, 0x80, 0x80, 0x00, 0x80, 60, 0} + eot) +
                     mtrk(bytes{0x00, 0x91, 62, 100} + eot);
    const copied got = copy(in);
    EXPECT_EQ(got.result, 1);
    const bytes want = mthd(1, 2, 96) + mtrk(bytes{0x00, 0x90, 60, 100} + eot) +
                       mtrk(bytes{0x00, 0x91, 62, 100} + eot);
    EXPECT_EQ(got.out, want);
}

TEST(Copier, WithoutWriterWritesNothing)
{
    const bytes in = smf(bytes{0x00, 0x90, 60, 100} + eot);
    tempfile source(in), target;
    {
        midiwriter w(target.path());
        midicopier c(source.path(), nullptr);
        EXPECT_EQ(c.writer(), nullptr);
        EXPECT_EQ(c.readmidi(), 1);
        c.setwriter(&w);
        EXPECT_EQ(c.writer(), &w);
        c.clearwriter();
        EXPECT_EQ(c.readmidi(), 1);
        c.setwriter(&w);
        c.open(source.path(), nullptr);  // a reopened copier has no writer
        EXPECT_EQ(c.writer(), nullptr);
        EXPECT_EQ(c.readmidi(), 1);
    }
    EXPECT_TRUE(target.read().empty());

    // A failing parse gives the reader's result.
    tempfile broken(smf(bytes{0x00, 0xF4}));
    midicopier c(broken.path(), nullptr);
    EXPECT_EQ(c.readmidi(), 0);
}

TEST(Copier, MapKeepsThroughOpen)
{
    const bytes in = smf(bytes{0x00, 0x93, 60, 100} + eot);
    tempfile source(in), target;
    {
        midiwriter w(target.path());
        midicopier c(nullptr, nullptr);
        c.mapchannel(3, 4);
        EXPECT_EQ(c.open(source.path(), nullptr), 1);
        c.setwriter(&w);
        EXPECT_EQ(c.readmidi(), 1);
    }
    EXPECT_EQ(target.read(), smf(bytes{0x00, 0x94, 60, 100} + eot));
}

// ---------------------------------------------------------------------------
// The header chunk and its surplus bytes
// ---------------------------------------------------------------------------

// Format 1, division 96.
bytes longheader(uint32_t length, const bytes& surplus, uint8_t ntracks = 1)
{
    return bytes{'M', 'T', 'h', 'd'} + be32bytes(length) + bytes{0, 1, 0, ntracks, 0, 96} + surplus;
}

TEST(CopierHeader, SurplusBytesAreCopiedWithTheLength)
{
    const bytes track = mtrk(bytes{0x00, 0x90, 60, 100} + eot);
    const copied got = copy(longheader(10, {0xAA, 0xBB, 0xCC, 0xDD}) + track);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.out, longheader(10, {0xAA, 0xBB, 0xCC, 0xDD}) + track);
    ASSERT_GT(got.out.size(), 22u);
    EXPECT_EQ(std::string(got.out.begin() + 18, got.out.begin() + 22), "MTrk");

    // readheader before readmidi runs the header handler twice: same bytes.
    tempfile source(longheader(10, {1, 2, 3, 4}) + track), target;
    {
        midiwriter w(target.path());
        midicopier c(source.path(), nullptr);
        c.setwriter(&w);
        EXPECT_EQ(c.readheader(), 1);
        EXPECT_EQ(c.readmidi(), 1);
    }
    EXPECT_EQ(target.read(), longheader(10, {1, 2, 3, 4}) + track);
}

// A length promising more than the source holds: the copy stops at the end
// of the source, the output's length counts what was copied, and the parse
// fails. Nothing reaches the writer's seek check.
TEST(CopierHeader, LengthBeyondTheSourceStopsAtItsEnd)
{
    for (uint32_t length : {20u, 0xFFFFFFFFu}) {
        const copied got = copy(longheader(length, {7, 8, 9}));
        EXPECT_EQ(got.result, 0) << length;
        // No track was started, so the count stays the 0 the copier writes.
        EXPECT_EQ(got.out, longheader(9, {7, 8, 9}, 0)) << length;
    }
    // The rest of the file, tracks included, is surplus of such a header.
    const bytes track = mtrk(bytes{0x00, 0x90, 60, 100} + eot);
    const copied got = copy(longheader(0xFFFFFFFF, {}) + track);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.out, longheader(6 + static_cast<uint32_t>(track.size()), track, 0));
}

TEST(CopierHeader, WriterWithoutFileIsNotSeekedOutside)
{
    tempfile source(longheader(0xFFFFFFFF, {1, 2, 3}));
    midiwriter sink(nullptr);
    midicopier c(source.path(), nullptr);
    c.setwriter(&sink);
    EXPECT_EQ(c.readmidi(), 0);
    EXPECT_EQ(sink.tell(), 0);
}

// ---------------------------------------------------------------------------
// Assertions of the map
// ---------------------------------------------------------------------------

TEST(CopierDeathTest, MapArgumentsOutsideTheChannels)
{
    midicopier c(nullptr, nullptr);
    EXPECT_DEATH(c.mapchannel(16, 0),
                 "Assertion failed: channel >= 0 && channel < 16, file TONKIT, line [0-9]+");
    EXPECT_DEATH(c.mapchannel(-1, 0), "Assertion failed: channel >= 0 && channel < 16");
    EXPECT_DEATH(c.mapchannel(0, 16),
                 "Assertion failed: newchannel >= 0 && newchannel < 16, file TONKIT");
    EXPECT_DEATH(c.mapchannel(0, -1), "Assertion failed: newchannel >= 0 && newchannel < 16");
    EXPECT_DEATH(c.disablechannel(16), "Assertion failed: channel >= 0 && channel < 16");
    EXPECT_DEATH(c.disablechannel(-1), "Assertion failed: channel >= 0 && channel < 16");
}

// ---------------------------------------------------------------------------
// The reader's own way for the copier's notes against the handlers' way
// ---------------------------------------------------------------------------

// A copier whose note-on handler is overridden (by one that does what the
// copier's does): the reader may no longer write its notes itself, and
// every note goes through the handlers.
class handlercopier : public midicopier {
public:
    using midicopier::midicopier;
    void noteon(int16_t channel, int16_t note, int16_t velocity) override
    {
        midicopier::noteon(channel, note, velocity);
    }
};

// A copier that writes a GM System On of its own at each text event, before
// or after copying the text: an event that stood in no source.
template <class base>
class gmcopier : public base {
public:
    using base::base;
    bool before = false;
    void text(int16_t type, uint16_t length, const char* name, const uint8_t* data) override
    {
        if (before)
            this->writer()->gmon();
        base::text(type, length, name, data);
        if (!before)
            this->writer()->gmon();
    }
};

template <class copier>
bytes copiedwith(const bytes& in, bool before)
{
    tempfile source(in), target;
    {
        midiwriter w(target.path());
        copier c(source.path(), nullptr);
        c.before = before;
        c.setwriter(&w);
        EXPECT_EQ(c.readmidi(), 1);
    }
    return target.read();
}

// Where the copier's subclass writes an event of its own behind the source's
// meta event, a status the source left to running status behind that meta
// event is written: a reader of the copy does not know it there. So by the
// reader's loop (notes) and by the handlers alike.
TEST(CopierOwnEvents, AnEventWrittenByNameBringsTheStatusBack)
{
    const bytes gm = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const bytes text = {0xFF, 0x01, 0x01, 'x'};
    struct {
        const char* name;
        bytes in;
        bool before;
        bytes out;
    } cases[] = {
        {"a note, the sysex after the meta event",
         bytes{0x00, 0x90, 60, 64, 0x10} + text + bytes{0x10, 60, 0} + eot, false,
         bytes{0x00, 0x90, 60, 64, 0x10} + text + bytes{0x00} + gm + bytes{0x10, 0x90, 60, 0} +
             eot},
        {"a note, the sysex before the meta event",
         bytes{0x00, 0x90, 60, 64, 0x10} + text + bytes{0x10, 60, 0} + eot, true,
         bytes{0x00, 0x90, 60, 64, 0x10} + gm + bytes{0x00} + text + bytes{0x10, 0x90, 60, 0} +
             eot},
        {"a control change", bytes{0x00, 0xB0, 7, 64, 0x10} + text + bytes{0x10, 7, 32} + eot,
         false,
         bytes{0x00, 0xB0, 7, 64, 0x10} + text + bytes{0x00} + gm + bytes{0x10, 0xB0, 7, 32} + eot},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copiedwith<gmcopier<midicopier>>(smf(c.in), c.before), smf(c.out)) << c.name;
        EXPECT_EQ(copiedwith<gmcopier<handlercopier>>(smf(c.in), c.before), smf(c.out))
            << c.name << ", by the handlers";
    }
}

// Either copier, able to say whether the reader writes its notes, and
// moving channel 0 to 5 and back at each text event when asked: a map that
// changes under the reader's loop, between notes under running status.
template <class base>
class probedcopier : public base {
public:
    using base::base;
    bool direct() const { return this->copiesnotes_(*this).writer != nullptr; }
    bool remapattexts = false;
    bool paused = false;
    void largepause(uint32_t delta) override
    {
        paused = true;
        base::largepause(delta);
    }
    void text(int16_t type, uint16_t length, const char* name, const uint8_t* data) override
    {
        base::text(type, length, name, data);
        if (remapattexts)
            this->mapchannel(0, ++remaps_ % 2 ? 5 : 0);
    }

private:
    int remaps_ = 0;
};

struct mapping {
    const char* name;
    std::function<void(midicopier&)> setup;
    bool remapattexts;
};

const std::vector<mapping>& mappings()
{
    static const std::vector<mapping> all = {
        {"identity", {}, false},
        {"0 to 9", [](midicopier& c) { c.mapchannel(0, 9); }, false},
        {"drop 0", [](midicopier& c) { c.disablechannel(0); }, false},
        {"0 and 1 swapped, 9 dropped",
         [](midicopier& c) {
             c.mapchannel(0, 1);
             c.mapchannel(1, 0);
             c.disablechannel(9);
         },
         false},
        {"all to 3",
         [](midicopier& c) {
             for (int16_t i = 0; i < 16; ++i)
                 c.mapchannel(i, 3);
         },
         false},
        {"all but 0 dropped",
         [](midicopier& c) {
             for (int16_t i = 1; i < 16; ++i)
                 c.disablechannel(i);
         },
         false},
        {"0 to 5 and back at each text", {}, true},
    };
    return all;
}

struct copyresult {
    int result;
    uint16_t cuttrack;
    int joined;
    bool paused;
    bytes out;
};

template <class copier>
copyresult copyfile(const char* path, const mapping& m)
{
    tempfile target;
    copyresult r{};
    {
        quiet<midiwriter> w(target.path());
        quiet<probedcopier<copier>> c(path, nullptr);
        c.setwriter(&w);
        c.remapattexts = m.remapattexts;
        if (m.setup)
            m.setup(c);
        r.result = c.readmidi();
        r.cuttrack = c.cuttrack();
        r.joined = w.joineddeltas();
        r.paused = c.paused;
    }
    r.out = target.read();
    return r;
}

TEST(CopierNotes, OnlyTheCopiersOwnHandlersLetTheReaderWriteNotes)
{
    tempfile target;
    midiwriter w(target.path());
    probedcopier<midicopier> own(nullptr, nullptr);
    EXPECT_FALSE(own.direct());  // no writer
    own.setwriter(&w);
    EXPECT_TRUE(own.direct());
    probedcopier<handlercopier> general(nullptr, nullptr);
    general.setwriter(&w);
    EXPECT_FALSE(general.direct());
    struct ownevent : midicopier {
        using midicopier::midicopier;
        void event(const midievent& e) override { midicopier::event(e); }
    };
    probedcopier<ownevent> values(nullptr, nullptr);
    values.setwriter(&w);
    EXPECT_FALSE(values.direct());
}

void putvarlen(bytes& out, uint32_t v)
{
    const bytes q = varlen(v);
    out.insert(out.end(), q.begin(), q.end());
}

// A file of notes on all channels, mostly behind one- and two-byte delta
// times (some of them longer than they need), under running status or
// not, with what leaves the reader's own way now and then: longer and
// large delta times, bad data bytes, other channel events, texts, tempo
// changes, a delta time summed by a dropped channel. Tracks run over many
// windows; now and then a track's length is wrong or the file is cut.
bytes notesfile(uint32_t seed)
{
    std::mt19937 rng(seed);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const int ntracks = 1 + static_cast<int>(below(3));
    static const uint16_t divisions[] = {96, 480, 1, 0};
    bytes file = mthd(1, static_cast<uint16_t>(ntracks), divisions[below(4)]);
    for (int t = 0; t < ntracks; ++t) {
        bytes events;
        const uint32_t count = 20 + below(3000);
        int running = -1;
        for (uint32_t e = 0; e < count; ++e) {
            const uint32_t d = below(100);
            if (d < 3)
                events.insert(events.end(), {0x80, static_cast<uint8_t>(below(128))});  // long
            else if (d < 5)
                putvarlen(events, 16384 + below(1u << 21));
            else if (d == 5)
                putvarlen(events, (1u << 23) + below(1u << 23));  // large once joined
            else
                putvarlen(events, d < 40 ? 0 : d < 75 ? below(128) : below(16384));
            const uint32_t what = below(100);
            const uint8_t channel = static_cast<uint8_t>(below(3) == 0 ? below(16) : below(2));
            if (what < 85) {
                const uint8_t status = static_cast<uint8_t>((below(2) ? 0x90 : 0x80) | channel);
                if (status != running || below(10) == 0)
                    events.push_back(status);
                running = status;
                events.insert(events.end(),
                              {static_cast<uint8_t>(below(128) | (below(200) == 0 ? 0x80 : 0)),
                               static_cast<uint8_t>(below(4) == 0 ? 0 : below(128))});
            } else if (what < 90) {
                running = 0xB0 | channel;
                events.insert(events.end(), {static_cast<uint8_t>(running),
                                             static_cast<uint8_t>(below(128)), 64});
            } else if (what < 93) {
                running = 0xC0 | channel;
                events.insert(events.end(), {static_cast<uint8_t>(running), 5});
            } else if (what < 96) {
                events.insert(events.end(), {0xFF, 0x01, 0x02, 'a', 'b'});
            } else if (what < 98) {
                events.insert(events.end(),
                              {0xFF, 0x51, 0x03, static_cast<uint8_t>(below(256)), 0x20, 0x00});
            } else {
                events.insert(events.end(), {0xF0, 0x03, 0x41, 0x42, 0xF7});
            }
        }
        events.insert(events.end(), eot.begin(), eot.end());
        bytes chunk = mtrk(events);
        if (below(20) == 0)
            chunk[7] = static_cast<uint8_t>(chunk[7] + 3);  // a wrong length
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    if (below(10) == 0)
        file.resize(file.size() - below(static_cast<uint32_t>(file.size()) / 2));
    return file;
}

// Every copy the reader writes notes of itself gives the bytes, the result
// and the cut track that the handlers give, under every map. And a whole
// copy that joined no delta times, of a file that no large pause ended a
// track of, reads back whole, as midicopy relies on.
TEST(CopierNotes, TheReadersWayWritesWhatTheHandlersWrite)
{
    std::vector<std::string> files = midifiles(TONKIT_CORPUS_DIR);
#ifdef TONKIT_PEER_DIR
    const std::vector<std::string> peer = peerfiles();
    files.insert(files.end(), peer.begin(), peer.end());
#endif
    std::vector<std::unique_ptr<tempfile>> made;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        made.push_back(std::make_unique<tempfile>(notesfile(seed)));
        files.push_back(made.back()->path());
    }
    int joined = 0, whole = 0;
    for (const std::string& path : files) {
        for (const mapping& m : mappings()) {
            const copyresult fast = copyfile<midicopier>(path.c_str(), m);
            const copyresult general = copyfile<handlercopier>(path.c_str(), m);
            const std::string what = path + ", " + m.name;
            EXPECT_EQ(fast.result, general.result) << what;
            EXPECT_EQ(fast.cuttrack, general.cuttrack) << what;
            EXPECT_EQ(fast.joined, general.joined) << what;
            EXPECT_EQ(fast.paused, general.paused) << what;
            ASSERT_EQ(fast.out, general.out) << what;
            if (fast.joined)
                ++joined;
            if (fast.result != 1 || fast.cuttrack != 0 || fast.joined || fast.paused)
                continue;
            tempfile copy(fast.out);
            quiet<midireader> back(copy.path(), nullptr, 0);
            EXPECT_EQ(back.readmidi(), 1) << what;
            EXPECT_EQ(back.cuttrack(), 0) << what;
            ++whole;
        }
    }
    EXPECT_GT(joined, 0);
    EXPECT_GT(whole, 0);
    RecordProperty("whole", whole);
}

// Dropped notes leave their delta times to the next event written: two
// pauses of just over 2^23 ticks become one that a reader of the copy takes
// as the end of the track, and the writer says it joined them. (Ticks of
// under a millisecond: the hour rule stays out of it.)
TEST(CopierNotes, DroppedNotesJoinTheirPauses)
{
    const bytes half = varlen((1u << 23) + 1);
    const bytes in = smf(half + bytes{0x91, 60, 100} + half + bytes{0x91, 60, 0} +
                             bytes{0x00, 0x90, 62, 100} + eot,
                         0, 960);
    tempfile source(in);
    for (const bool drop : {false, true}) {
        const mapping m{"",
                        [&](midicopier& c) {
                            if (drop)
                                c.disablechannel(1);
                        },
                        false};
        const copyresult got = copyfile<midicopier>(source.path(), m);
        EXPECT_EQ(got.result, 1);
        EXPECT_EQ(got.cuttrack, 0);
        EXPECT_EQ(got.joined, drop ? 1 : 0);
        tempfile copy(got.out);
        quiet<midireader> back(copy.path(), nullptr, 0);
        EXPECT_EQ(back.readmidi(), 1);
        EXPECT_EQ(back.cuttrack(), drop ? 1 : 0) << drop;
    }
}

// ---------------------------------------------------------------------------
// Round trip over real files: the copy, read back, gives the same calls with
// the same absolute times as the original.
// ---------------------------------------------------------------------------

// The calls of a read with each event's absolute tick in front; the chunk
// length in trackstart is left out (running status and merged delta times
// change it).
lines timedcalls(const lines& calls)
{
    lines out;
    uint32_t tick = 0;
    for (const std::string& line : calls) {
        if (line.rfind("trackstart ", 0) == 0) {
            tick = 0;
            const size_t sp = line.find(' ', 11);
            const size_t sp2 = line.find(' ', sp + 1);
            out.push_back(line.substr(0, sp) + line.substr(sp2));
        } else if (line.rfind("deltatime ", 0) == 0) {
            tick += static_cast<uint32_t>(std::stoul(line.substr(10)));
        } else if (line.rfind("pitchbendrange ", 0) == 0) {
            // The three controllers of registered parameter 0/0 are one call
            // when written with status bytes, as the writer does, and three
            // under running status, as some sources have them.
            int channel = 0, value = 0;
            std::sscanf(line.c_str(), "pitchbendrange %d %d", &channel, &value);
            const std::string at = std::to_string(tick) + " ";
            const std::string c = std::to_string(channel) + " ";
            out.push_back(at + "rpnmsb " + c + "0");
            out.push_back(at + "rpnlsb " + c + "0");
            out.push_back(at + "dataentry " + c + std::to_string(value));
        } else {
            out.push_back(std::to_string(tick) + " " + line);
        }
    }
    return out;
}

TEST(CopierCorpus, RoundTripGivesTheSameCalls)
{
    std::vector<std::string> files = midifiles(TONKIT_CORPUS_DIR);
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << TONKIT_CORPUS_DIR;
    const std::vector<std::string> peer = peerfiles();
    files.insert(files.end(), peer.begin(), peer.end());
    int compared = 0;
    for (const std::string& path : files) {
        recorder original(path.c_str(), nullptr, 0);
        if (original.readmidi() != 1)
            continue;
        tempfile target;
        {
            midiwriter w(target.path());
            midicopier c(path.c_str(), nullptr);
            c.setwriter(&w);
            ASSERT_EQ(c.readmidi(), 1) << path;
        }
        recorder back(target.path(), nullptr, 0);
        ASSERT_EQ(back.readmidi(), 1) << path;
        lines want = timedcalls(original.calls);
        const lines got = timedcalls(back.calls);
        const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
        EXPECT_TRUE(diff.first == got.end() && diff.second == want.end())
            << path << ": copy gives \""
            << (diff.first != got.end() ? *diff.first : std::string("(end)"))
            << "\" where the original gives \""
            << (diff.second != want.end() ? *diff.second : std::string("(end)")) << "\"";
        ++compared;
    }
    RecordProperty("compared", compared);
    EXPECT_GT(compared, static_cast<int>(files.size()) / 2);
}

}  // namespace
