// The event writers: encodings, running status, system exclusive, raw events,
// and files read back by the reader.
#include "support/files.h"
#include "support/recorder.h"
#include "support/writing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One table entry: the calls to make and the bytes they must produce. The expected bytes leave out
// the file and track headers, which smf() adds before the comparison.
struct eventcase {
    const char* name;
    writercalls calls;
    bytes events;  // the track's bytes, end of track included
};

// Turns a case name into one that GoogleTest accepts, which allows only letters, digits and
// underscores: "note-ons on two channels" becomes "note_ons_on_two_channels". Names that differ
// only in punctuation would collide.
std::string testname(const char* name)
{
    std::string s = name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char& c : s)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return s;
}

// It holds neither F0 nor F7, so the sysex case that uses it shows both being supplied by the
// writer.
const uint8_t abc[3] = {0x41, 0x42, 0x43};

// Every event starts with its delta time, which is 00 unless the case calls deltatime. Most cases
// append eot; one whose end of track carries a time of its own spells those bytes out instead.
const eventcase eventcases[] = {
    // ---- running status ----
    {"note-ons on one channel share a status",
     [](midiwriter& w) {
         // The second note has the same status, 90, so only its time and data are written: 00 40
         // 64.
         w.noteon(0, 60, 100);
         w.noteon(0, 64, 100);
     },
     bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x64} + eot},
    {"note-ons on two channels",
     [](midiwriter& w) {
         w.noteon(0, 60, 100);
         w.noteon(1, 64, 100);
     },
     bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x91, 0x40, 0x64} + eot},
    {"silent note-off after a note-on of the channel",
     [](midiwriter& w) {
         // With velocity 0 and a note-on status in force, the note-off is written as a note-on of
         // velocity 0. That lets it share the 90 and take three bytes: 00 3C 00.
         w.noteon(0, 60, 100);
         w.noteoff(0, 60, 0);
     },
     bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x3C, 0x00} + eot},
    {"silent note-off after a note-on of another channel",
     [](midiwriter& w) {
         // The status in force is a note-on but for channel 1. The note-off still becomes a
         // note-on of velocity 0, now with a 90 of its own.
         w.noteon(1, 60, 100);
         w.noteoff(0, 60, 0);
     },
     bytes{0x00, 0x91, 0x3C, 0x64, 0x00, 0x90, 0x3C, 0x00} + eot},
    {"note-off with velocity keeps its status",
     [](midiwriter& w) {
         // A velocity of 64 would be lost in a note-on of velocity 0, so 80 is written. The silent
         // note-off after it then shares the 80, as no note-on status is in force any more.
         w.noteon(0, 60, 100);
         w.noteoff(0, 60, 64);
         w.noteoff(0, 61, 0);
     },
     bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x80, 0x3C, 0x40, 0x00, 0x3D, 0x00} + eot},
    {"note-off as the first event",
     [](midiwriter& w) { w.noteoff(0, 60, 0); }, bytes{0x00, 0x80, 0x3C, 0x00} + eot},
    {"control changes always carry their status",
     [](midiwriter& w) {
         // Even an identical controller event repeats its B0; only the note events in this table
         // run under a shared status.
         w.control(0, 7, 100);
         w.control(0, 7, 100);
     },
     bytes{0x00, 0xB0, 0x07, 0x64, 0x00, 0xB0, 0x07, 0x64} + eot},
    {"program changes always carry their status",
     [](midiwriter& w) {
         w.programchange(0, 5);
         w.programchange(0, 5);
     },
     bytes{0x00, 0xC0, 0x05, 0x00, 0xC0, 0x05} + eot},
    {"a meta event breaks the run",
     [](midiwriter& w) {
         // A meta event cancels running status in a MIDI file, so the next note must carry its 90
         // again or a reader could not place its data bytes.
         w.noteon(0, 60, 100);
         w.text(1, 1, abc);
         w.noteon(0, 64, 100);
     },
     bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x01, 0x41, 0x00, 0x90, 0x40, 0x64} + eot},
    {"a system exclusive event breaks the run",
     [](midiwriter& w) {
         w.noteon(0, 60, 100);
         w.gmon();
         w.noteon(0, 64, 100);
     },
     bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0x90,
           0x40, 0x64} +
         eot},
    {"a real-time message breaks the run",
     [](midiwriter& w) {
         w.noteon(0, 60, 100);
         w.timingclock();
         w.noteon(0, 64, 100);
     },
     bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xF8, 0x00, 0x90, 0x40, 0x64} + eot},
    {"a control change breaks the run",
     [](midiwriter& w) {
         // After the B0 the last status is no longer a note-on, so the silent note-off is written
         // as a true note-off, 80 3C 00, and not as 90 3C 00.
         w.noteon(0, 60, 100);
         w.sustain(0, 127);
         w.noteoff(0, 60, 0);
     },
     bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xB0, 0x40, 0x7F, 0x00, 0x80, 0x3C, 0x00} + eot},

    // ---- channel messages ----
    {"poly and channel pressure",
     [](midiwriter& w) {
         // The channel is the low half of the status byte: 2 gives A2 and 3 gives D3. Channel
         // pressure has one data byte where poly pressure has two.
         w.polypressure(2, 60, 30);
         w.channelpressure(3, 40);
     },
     bytes{0x00, 0xA2, 0x3C, 0x1E, 0x00, 0xD3, 0x28} + eot},
    {"pitch bend",
     [](midiwriter& w) {
         // The value is split into seven-bit halves, low half first: 8192 is 64 * 128, hence 00
         // 40. The value 0xFFFF does not fit in 14 bits and comes out as 7F 7F, the same as 16383.
         w.pitchbend(0, 8192);
         w.pitchbend(15, 16383);
         w.pitchbend(0, 0xFFFF);
     },
     bytes{0x00, 0xE0, 0x00, 0x40, 0x00, 0xEF, 0x7F, 0x7F, 0x00, 0xE0, 0x7F, 0x7F} + eot},
    {"pitch bend range",
     [](midiwriter& w) {
         // The waiting time belongs to the first of the three controller events, and the other two
         // follow at time 0.
         w.deltatime(5);
         w.pitchbendrange(0, 2);
     },
     bytes{0x05, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02} + eot},
    {"data bytes are not masked",
     [](midiwriter& w) { w.noteon(0, 0x1C8, 0x80); }, bytes{0x00, 0x90, 0xC8, 0x80} + eot},

    // ---- system common and real-time ----
    {"song position and select",
     [](midiwriter& w) {
         // 300 is 2 * 128 + 44, written low half first as 2C 02. As with pitch bend, 0xFFFF comes
         // out as 7F 7F.
         w.songposition(300);
         w.songposition(0xFFFF);
         w.songselect(3);
     },
     bytes{0x00, 0xF2, 0x2C, 0x02, 0x00, 0xF2, 0x7F, 0x7F, 0x00, 0xF3, 0x03} + eot},
    {"one-byte messages",
     [](midiwriter& w) {
         // One-byte messages have nothing but their status, so it must be written each time, even
         // when the same message is sent twice in a row.
         w.tunerequest();
         w.timingclock();
         w.realtimestart();
         w.realtimecontinue();
         w.realtimestop();
         w.activesensing();
         w.activesensing();
     },
     bytes{0x00, 0xF6, 0x00, 0xF8, 0x00, 0xFA, 0x00, 0xFB, 0x00, 0xFC, 0x00, 0xFE, 0x00, 0xFE} +
         eot},

    // ---- meta events ----
    {"tempo", [](midiwriter& w) { w.tempo(500000); },
     bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20} + eot},
    {"time signatures",
     [](midiwriter& w) {
         // The caller passes the denominator itself and the file gets its power of two: 8 is
         // written as 03, 1 as 00 and 256 as 08.
         w.timesignature(6, 8, 24, 8);
         w.timesignature(4, 1, 24, 8);
         w.timesignature(4, 256, 24, 8);
     },
     bytes{0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x00,
           0x18, 0x08, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x08, 0x18, 0x08} +
         eot},
    {"key signature", [](midiwriter& w) { w.keysignature(-2, 0); },
     bytes{0x00, 0xFF, 0x59, 0x02, 0xFE, 0x00} + eot},
    {"smpte offset", [](midiwriter& w) { w.smpteoffset(1, 10, 0, 0, 0, 0); },
     bytes{0x00, 0xFF, 0x54, 0x05, 0x2A, 0x00, 0x00, 0x00, 0x00} + eot},
    {"sequence number", [](midiwriter& w) { w.sequencenumber(258); },
     bytes{0x00, 0xFF, 0x00, 0x02, 0x01, 0x02} + eot},
    {"channel and port prefix",
     [](midiwriter& w) {
         // The port is stored in one byte, so 0x101 keeps only its low byte, 01.
         w.channelprefix(9);
         w.portprefix(0x101);
     },
     bytes{0x00, 0xFF, 0x20, 0x01, 0x09, 0x00, 0xFF, 0x21, 0x01, 0x01} + eot},
    {"meta with a two-byte length",
     [](midiwriter& w) {
         // 200 does not fit in seven bits, so the length takes two bytes: 1 * 128 + 72 is written
         // as 81 48.
         static const bytes data(200, 0x55);
         w.meta(0x7F, 200, data.data());
     },
     bytes{0x00, 0xFF, 0x7F, 0x81, 0x48} + bytes(200, 0x55) + eot},
    {"meta without data is empty",
     [](midiwriter& w) { w.meta(0x01, 5, nullptr); }, bytes{0x00, 0xFF, 0x01, 0x00} + eot},

    // ---- system exclusive ----
    {"sysex gets its F7", [](midiwriter& w) { w.sysex(3, abc); },
     bytes{0x00, 0xF0, 0x04, 0x41, 0x42, 0x43, 0xF7} + eot},
    {"sysex with F0 and F7",
     [](midiwriter& w) {
         // The F0 given becomes the status and is not repeated as data. The length counts what
         // follows it, F7 included: 41 42 F7 makes 3.
         static const uint8_t d[4] = {0xF0, 0x41, 0x42, 0xF7};
         w.sysex(4, d);
     },
     bytes{0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7} + eot},
    {"sysex stops at its first F7",
     [](midiwriter& w) {
         // The length is that of the shortened message, 41 F7, which is 2. The bytes behind the F7
         // are dropped.
         static const uint8_t d[5] = {0x41, 0xF7, 0x42, 0x43, 0x44};
         w.sysex(5, d);
     },
     bytes{0x00, 0xF0, 0x02, 0x41, 0xF7} + eot},
    {"sysex of F0 alone",
     [](midiwriter& w) {
         static const uint8_t d[1] = {0xF0};
         w.sysex(1, d);
     },
     bytes{0x00, 0xF0, 0x01, 0xF7} + eot},
    {"sysex of length 0 runs to F7",
     [](midiwriter& w) {
         // With length 0 the F7 alone tells where the message ends, so the data must contain one.
         // The 99 bytes behind it are not written.
         static const uint8_t d[4] = {0x41, 0xF7, 0x99, 0x99};
         w.sysex(0, d);
     },
     bytes{0x00, 0xF0, 0x02, 0x41, 0xF7} + eot},
    {"sysex of length 0 after F0 runs to F7",
     [](midiwriter& w) {
         static const uint8_t d[5] = {0xF0, 0x41, 0x42, 0xF7, 0x99};
         w.sysex(0, d);
     },
     bytes{0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7} + eot},
    {"sysex without data writes nothing",
     [](midiwriter& w) {
         // The time of 5 is not used up by the call that writes nothing; it stays and goes out
         // with the note.
         w.deltatime(5);
         w.sysex(3, nullptr);
         w.noteon(0, 60, 100);
     },
     bytes{0x05, 0x90, 0x3C, 0x64} + eot},
    {"long sysex",
     [](midiwriter& w) {
         // With the added F7 the length is 1001, which is 7 * 128 + 105 and so is written as 87
         // 69.
         static const bytes d(1000, 0x11);
         w.sysex(1000, d.data());
     },
     bytes{0x00, 0xF0, 0x87, 0x69} + bytes(1000, 0x11) + bytes{0xF7} + eot},
    {"known messages",
     [](midiwriter& w) {
         // The second byte after each F0 position counts the F7 but not the F0: 05, 0A, 0A and 08.
         w.gmon();
         w.gsreset();
         w.gsexit();
         w.xgon();
     },
     bytes{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,
           0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,
           0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7,
           0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7} +
         eot},

    // ---- undecoded events ----
    {"raw end of track keeps the time for the writer's own",
     [](midiwriter& w) {
         // The raw end of track is not written, since trackend writes one itself. Its time of 10
         // is kept and appears in front of that one, as 0A FF 2F 00.
         static const uint8_t d[2] = {0x2F, 0x00};
         w.deltatime(10);
         w.rawevent(0xFF, 2, d);
         w.trackend();
     },
     {0x0A, 0xFF, 0x2F, 0x00}},
    {"raw note under running status",
     [](midiwriter& w) {
         // Raw notes take part in running status like the decoded ones: the 90 is already in
         // force, so only 3C 64 is written.
         static const uint8_t d[2] = {0x3C, 0x64};
         w.noteon(0, 60, 100);
         w.rawevent(0x90, 2, d);
     },
     bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x3C, 0x64} + eot},
    {"raw meta event",
     [](midiwriter& w) {
         // For a raw meta event the data starts with the type and the length field, so the writer
         // adds only the FF.
         static const uint8_t d[4] = {0x01, 0x02, 0x41, 0x42};
         w.rawevent(0xFF, 4, d);
     },
     bytes{0x00, 0xFF, 0x01, 0x02, 0x41, 0x42} + eot},
    {"raw program changes",
     [](midiwriter& w) {
         static const uint8_t d[1] = {0x05};
         w.rawevent(0xC0, 1, d);
         w.rawevent(0xC0, 1, d);
     },
     bytes{0x00, 0xC0, 0x05, 0x00, 0xC0, 0x05} + eot},
    {"raw sysex",
     [](midiwriter& w) {
         // The pattern already ends in F7, so none is added. A raw event without data still writes
         // an empty message, F0 01 F7, whereas sysex with a null pointer and a length writes
         // nothing.
         w.rawevent(0xF0, 5, gmonpattern);
         w.rawevent(0xF0, 0, nullptr);
     },
     bytes{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0xF0, 0x01, 0xF7} + eot},
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of eventcase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const eventcase& c, std::ostream* os) { *os << c.name; }

// The instantiated suite is called Cases/WriterEvents, so the plain tests named WriterEvents below
// form a suite of their own.
class WriterEvents : public testing::TestWithParam<eventcase> {};

TEST_P(WriterEvents, Bytes)
{
    const bytes got = writtentrack(GetParam().calls);
    EXPECT_EQ(got, smf(GetParam().events));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterEvents, testing::ValuesIn(eventcases),
                         [](const testing::TestParamInfo<eventcase>& info) {
                             return testname(info.param.name);
                         });

TEST(WriterEvents, ControllerShortcuts)
{
    using shortcut = void (midiwriter::*)(int16_t, int16_t);
    // Pairs each shortcut with the controller number it must write. The member pointer lets one
    // loop call them all with channel 5 and value 99, giving 00 B5, the number and 63.
    const std::vector<std::pair<shortcut, uint8_t>> cases = {
        {&midiwriter::bankselect, 0},     {&midiwriter::modulation, 1},
        {&midiwriter::breath, 2},         {&midiwriter::footcontroller, 4},
        {&midiwriter::portamentotime, 5}, {&midiwriter::dataentry, 6},
        {&midiwriter::volume, 7},         {&midiwriter::pan, 10},
        {&midiwriter::expression, 11},    {&midiwriter::bankselectlsb, 32},
        {&midiwriter::sustain, 64},       {&midiwriter::reverb, 91},
        {&midiwriter::chorus, 93},        {&midiwriter::dataincrement, 96},
        {&midiwriter::datadecrement, 97}, {&midiwriter::rpnlsb, 100},
        {&midiwriter::rpnmsb, 101},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writtentrack([&](midiwriter& w) { (w.*c.first)(5, 99); }),
                  smf(bytes{0x00, 0xB5, c.second, 99} + eot))
            << int(c.second);
}

// userunningstatus is static and shared by every writer in the process. TearDown restores it even
// after a failed assertion, so later tests do not run with it switched off.
class WriterNoRunningStatus : public testing::Test {
protected:
    void SetUp() override { saved_ = midiwriter::userunningstatus; }
    void TearDown() override { midiwriter::userunningstatus = saved_; }
    int16_t saved_ = 1;
};

TEST_F(WriterNoRunningStatus, EveryStatusWritten)
{
    // Checks the default before changing it: the table above expects running status to be on.
    EXPECT_EQ(midiwriter::userunningstatus, 1);
    midiwriter::userunningstatus = 0;
    EXPECT_EQ(writtentrack([](midiwriter& w) {
                  w.noteon(0, 60, 100);
                  w.noteon(0, 64, 100);
                  // Silent note-offs are still written as note-ons of velocity 0 here; the setting
                  // changes only whether the 90 is left out.
                  w.noteoff(0, 60, 0);
                  w.noteoff(0, 64, 0);
              }),
              smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x40, 0x64, 0x00, 0x90, 0x3C, 0x00,
                        0x00, 0x90, 0x40, 0x00} +
                  eot));
}

TEST(WriterEvents, RunningStatusStartsOverInEachTrack)
{
    // The second trackstart also closes the first track with an end of track, and the header's
    // count of 0 is replaced by the 2 tracks started. The second track's first note must carry 90,
    // since each chunk is read on its own.
    EXPECT_EQ(written([](midiwriter& w) {
                  w.header(1, 0, 96);
                  w.trackstart();
                  w.noteon(0, 60, 100);
                  w.trackstart();
                  w.noteon(0, 60, 100);
              }),
              mthd(1, 2, 96) + mtrk(bytes{0x00, 0x90, 0x3C, 0x64} + eot) +
                  mtrk(bytes{0x00, 0x90, 0x3C, 0x64} + eot));
}

TEST(WriterEvents, OddDenominatorIsReportedAndWritten)
{
    // None of these can be stored: 3 and 0 are not powers of two, and 512 lies beyond the 256 that
    // the table above shows being accepted. Each is written as 02, a denominator of 4.
    for (uint16_t denominator : {3, 0, 512}) {
        // This assertion only prints and lets the call go on, unlike those in the death test
        // below, so the message can be captured and the bytes checked as well. Each capture must
        // be collected before the next round starts another.
        testing::internal::CaptureStderr();
        const bytes got =
            writtentrack([&](midiwriter& w) { w.timesignature(3, denominator, 24, 8); });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(testing::internal::RE::FullMatch(
            err, "Assertion failed: \\(1 << log2denom\\) == denom, file TONKIT, line [0-9]+\n"))
            << err;
        EXPECT_EQ(got, smf(bytes{0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08} + eot));
    }
}

TEST(WriterEventsDeathTest, Assertions)
{
    // EXPECT_DEATH runs its statement in a child process and searches the output for the pattern,
    // so the line end needs no match here, unlike in the full match above.
    const char* channel =
        "Assertion failed: channel >= 0 && channel < 16, file TONKIT, line [0-9]+";
    EXPECT_DEATH(writtentrack([](midiwriter& w) { w.noteon(16, 60, 100); }), channel);
    EXPECT_DEATH(writtentrack([](midiwriter& w) { w.noteoff(-1, 60, 0); }), channel);
    EXPECT_DEATH(writtentrack([](midiwriter& w) { w.volume(16, 100); }), channel);
    EXPECT_DEATH(writtentrack([](midiwriter& w) { w.pitchbendrange(-1, 2); }), channel);
    EXPECT_DEATH(writtentrack([](midiwriter& w) { w.pitchbend(99, 0); }), channel);
    const char* code = "Assertion failed: code >= 0x80, file TONKIT, line [0-9]+";
    EXPECT_DEATH(writtentrack([](midiwriter& w) { w.writecommand(0x7F); }), code);
    // 0x100 is above 0x80 and still fails, so the check sees only the low eight bits, which are 0.
    EXPECT_DEATH(writtentrack([](midiwriter& w) { w.writecommand(0x100); }), code);
    EXPECT_DEATH(writtentrack([](midiwriter& w) { w.rawevent(0x40, 0, nullptr); }), code);
}

// ---- events from another file ----

class WriterFromFile : public testing::Test {
protected:
    // Writes the calls into one track with src open, checks that src keeps its
    // position, and returns the track's event bytes.
    bytes track(const bytes& content, const std::function<void(midiwriter&, FILE*)>& calls)
    {
        // Declared first so that the source file exists until after fclose.
        tempfile src(content);
        FILE* f = std::fopen(src.path(), "rb");
        EXPECT_NE(f, nullptr);
        // The function returns a value, so ASSERT_NE cannot be used; this leaves by hand after the
        // failure is recorded.
        if (f == nullptr)
            return {};
        // Any offset but 0 will do: a writer that rewound the file instead of restoring its
        // position would go unnoticed at 0.
        std::fseek(f, 1, SEEK_SET);
        const bytes file = writtentrack([&](midiwriter& w) { calls(w, f); });
        EXPECT_EQ(std::ftell(f), 1);
        std::fclose(f);
        // Skips the 14 bytes of the header chunk and the 8 of the track's type and length. Shorter
        // output is returned whole, so that the comparison fails instead of the iterator running
        // past the end.
        return file.size() >= 22 ? bytes(file.begin() + 22, file.end()) : file;
    }
};

// Like eventcase, with the content of a source file added; the calls also receive that file, open
// for reading.
struct filecase {
    const char* name;
    bytes content;
    std::function<void(midiwriter&, FILE*)> calls;
    bytes events;
};

TEST_F(WriterFromFile, Sysex)
{
    // F0 is at offset 3, the data at 4 and 5, and F7 at 6. The first three cases name different
    // parts of this message and must all write the same event.
    const bytes msg = {0x00, 0x00, 0x00, 0xF0, 0x41, 0x42, 0xF7, 0x99};
    const filecase cases[] = {
        {"F0 and F7 given", msg, [](midiwriter& w, FILE* f) { w.sysexfile(f, 3, 4); },
         bytes{0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7} + eot},
        {"F7 given", msg, [](midiwriter& w, FILE* f) { w.sysexfile(f, 4, 3); },
         bytes{0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7} + eot},
        // The F7 just behind the given bytes is taken.
        {"F7 just behind", msg, [](midiwriter& w, FILE* f) { w.sysexfile(f, 4, 2); },
         bytes{0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7} + eot},
        {"no F7 at all",
         {0x41, 0x42, 0x43},
         [](midiwriter& w, FILE* f) { w.sysexfile(f, 0, 2); },
         bytes{0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7} + eot},
        // A short source: the length written matches the bytes copied.
        {"short source",
         {0x41, 0x42},
         [](midiwriter& w, FILE* f) { w.sysexfile(f, 0, 100); },
         bytes{0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7} + eot},
        {"F0 alone",
         {0xF0, 0x41},
         [](midiwriter& w, FILE* f) { w.sysexfile(f, 0, 0); },
         bytes{0x00, 0xF0, 0x01, 0xF7} + eot},
        {"one F0 skipped",
         {0xF0, 0xF0, 0x41, 0x42},
         [](midiwriter& w, FILE* f) { w.sysexfile(f, 0, 4); },
         bytes{0x00, 0xF0, 0x04, 0xF0, 0x41, 0x42, 0xF7} + eot},
        // Nothing at the offset, or no file: nothing written, the time stays.
        {"nothing to copy",
         {0x41, 0x42},
         [](midiwriter& w, FILE* f) {
             // Three ways of having nothing to copy: an offset at the very end of the two-byte
             // source, no file, and a negative offset. The time of 7 outlasts all three and goes
             // to the note.
             w.deltatime(7);
             w.sysexfile(f, 2, 3);
             w.sysexfile(nullptr, 0, 3);
             w.rawfileevent(0xF0, f, -4, 3);
             w.noteon(0, 60, 100);
         },
         bytes{0x07, 0x90, 0x3C, 0x64} + eot},
    };
    for (const auto& c : cases)
        EXPECT_EQ(track(c.content, c.calls), c.events) << c.name;
}

TEST_F(WriterFromFile, MetaAndRaw)
{
    // Five bytes long, so a meta event that starts at offset 2 can take at most 3, however many
    // are asked for.
    const bytes hello = {'h', 'e', 'l', 'l', 'o'};
    // In the cut-off raw cases the length field is written anew. 0A promises 10 bytes but only 3
    // are there, so 03 is written; 81 calls for another length byte that never comes, so the
    // length becomes 00.
    const filecase cases[] = {
        {"meta", hello, [](midiwriter& w, FILE* f) { w.metafile(1, f, 0, 5); },
         bytes{0x00, 0xFF, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o'} + eot},
        // The length is held to what the source has.
        {"meta from a short source", hello,
         [](midiwriter& w, FILE* f) { w.metafile(1, f, 2, 100000); },
         bytes{0x00, 0xFF, 0x01, 0x03, 'l', 'l', 'o'} + eot},
        {"no file",
         hello,
         [](midiwriter& w, FILE*) {
             // Neither call writes anything, so the time of 3 ends up in front of the end of
             // track.
             w.deltatime(3);
             w.metafile(1, nullptr, 0, 5);
             w.rawfileevent(0x90, nullptr, 0, 2);
         },
         {0x03, 0xFF, 0x2F, 0x00}},
        {"raw events",
         {0x3C, 0x64, 0x2F, 0x00},
         [](midiwriter& w, FILE* f) {
             // Two equal notes copied from the file: the first writes 90 and the second runs under
             // it, just as with rawevent.
             w.rawfileevent(0x90, f, 0, 2);
             w.rawfileevent(0x90, f, 0, 2);
             // Copied as it is; the writer's own end of track follows.
             w.rawfileevent(0xFF, f, 2, 2);
         },
         bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00} + eot},
        // A raw meta event its source cuts off keeps only what is there,
        // with a length field that says so: the end of track stays apart.
        {"raw meta cut off by the end of the source",
         {0x01, 0x0A, 'a', 'b', 'c'},
         [](midiwriter& w, FILE* f) { w.rawfileevent(0xFF, f, 0, 12); },
         bytes{0x00, 0xFF, 0x01, 0x03, 'a', 'b', 'c'} + eot},
        {"raw meta cut off inside its length field",
         {0x01, 0x81},
         [](midiwriter& w, FILE* f) { w.rawfileevent(0xFF, f, 0, 4); },
         bytes{0x00, 0xFF, 0x01, 0x00} + eot},
        {"raw sysex",
         {0x00, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
         [](midiwriter& w, FILE* f) { w.rawfileevent(0xF0, f, 1, 5); },
         bytes{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7} + eot},
    };
    // Each case gets a fresh source file and a fresh writer through track(), and a mismatch is
    // reported by name without stopping the rest.
    for (const auto& c : cases)
        EXPECT_EQ(track(c.content, c.calls), c.events) << c.name;
}

// ---- read back ----

TEST(WriterRoundTrip, CallsComeBack)
{
    tempfile out;
    {
        midiwriter w(out.path());
        w.header(1, 0, 480);
        w.trackstart();
        w.sequencenumber(7);
        static const uint8_t name[5] = {'p', 'i', 'a', 'n', 'o'};
        w.text(3, 5, name);
        w.tempo(500000);
        w.timesignature(6, 8, 24, 8);
        w.keysignature(-3, 1);
        // The rate shares a byte with the hours. The table above shows rate 1 and hour 10 as 2A,
        // which is 1 * 32 + 10; here rate 3 and hour 1 give 61.
        w.smpteoffset(3, 1, 2, 3, 4, 5);
        w.channelprefix(2);
        w.portprefix(1);
        w.trackend();
        w.trackstart();
        w.programchange(2, 19);
        w.volume(2, 100);
        w.pitchbendrange(2, 12);
        w.gsreset();
        w.noteon(2, 60, 100);
        w.deltatime(240);
        w.noteon(2, 64, 90);
        w.deltatime(240);
        w.noteoff(2, 60, 0);
        w.noteoff(2, 64, 0);
        w.pitchbend(2, 1000);
        w.polypressure(2, 64, 10);
        w.channelpressure(2, 20);
        // Controller 70 has no shortcut, so the reader reports it through the general control
        // call, where volume comes back under its own name.
        w.control(2, 70, 3);
        static const uint8_t data[3] = {0x43, 0x10, 0x01};
        w.sysex(3, data);
        // No event follows, and the track is not closed by hand. When the writer is destroyed it
        // writes the end of track with this time in front of it.
        w.deltatime(1000);
    }
    recorder r(out.path(), nullptr, 0);
    // Leaves out the deltatime lines, so only the events are compared; DeltaTimesComeBack covers
    // the times.
    r.logdeltas = false;
    ASSERT_EQ(r.readmidi(), 1);
    // The second number of each trackstart line is the chunk length, so the sizes are checked too.
    // In track 2 the time of 1000 takes two bytes, making its end of track 5 bytes and the total
    // 74. Any change in running status or in an encoding moves these numbers.
    const std::vector<std::string> want = {
        "header 1 2 480",
        "trackstart 1 59 -1",
        "sequencenumber 7",
        "text 03 trackname piano",
        "tempo 500000",
        "timesignature 6 8 24 8",
        "keysignature -3 1",
        "smpteoffset 3 1 2 3 4 5",
        "channelprefix 2",
        "portprefix 1",
        "endoftrack",
        "trackend 1",
        "trackstart 2 74 2",
        "programchange 2 19",
        "volume 2 100",
        "pitchbendrange 2 12",
        "gsreset",
        "noteon 2 60 100",
        "noteon 2 64 90",
        "noteoff 2 60 0",
        "noteoff 2 64 0",
        "pitchbend 2 1000",
        "polypressure 2 64 10",
        "channelpressure 2 20",
        "control 2 70 3",
        "sysex 4 43 10 01 F7",
        "endoftrack",
        "trackend 2",
        "endofmidi",
    };
    EXPECT_EQ(r.calls, want);
}

TEST(WriterRoundTrip, DeltaTimesComeBack)
{
    tempfile out;
    // The values sit on both sides of each change in encoded size: 127 takes one byte and 128 two,
    // 16383 two and 16384 three, 0x1FFFFF three and 0x200000 four.
    const std::vector<uint32_t> deltas = {0,     1,        127,      128,       16383,
                                          16384, 0x1FFFFF, 0x200000, 0x00FFFFFF};
    {
        midiwriter w(out.path());
        // At 960 ticks per beat no pause reaches the reader's hour limit.
        w.header(0, 1, 960);
        w.trackstart();
        for (uint32_t d : deltas) {
            w.deltatime(d);
            w.noteon(0, 60, 100);
        }
        // This last time has no note after it and must come back in front of endoftrack.
        w.deltatime(50);
    }
    recorder r(out.path(), nullptr, 0);
    // Drops the trackstart and trackend lines, whose chunk length is of no interest here; header,
    // endoftrack and endofmidi are still recorded.
    r.logtracks = false;
    ASSERT_EQ(r.readmidi(), 1);
    std::vector<std::string> want = {"header 0 1 960"};
    for (uint32_t d : deltas) {
        want.push_back("deltatime " + std::to_string(d));
        want.push_back("noteon 0 60 100");
    }
    want.push_back("deltatime 50");
    want.push_back("endoftrack");
    want.push_back("endofmidi");
    // The recorder keeps warnings and errors in the same list, so full equality also shows that
    // none were reported.
    EXPECT_EQ(r.calls, want);
}

}  // namespace
