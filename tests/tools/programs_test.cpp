// The example programs run as a user runs them: exit statuses, messages,
// and what they write, read back with the library.
#include "programs.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The events of a file, one line each, behind their absolute time within
// their track: "96 noteon 0 60 100".
std::vector<std::string> events(const std::string& path)
{
    recorder r(path.c_str(), nullptr, 0);
    EXPECT_EQ(r.readmidi(), 1) << path;
    std::vector<std::string> lines;
    unsigned long t = 0;
    for (const std::string& call : r.calls) {
        if (call.rfind("trackstart", 0) == 0) {
            t = 0;
            lines.push_back("track");
        } else if (call.rfind("deltatime ", 0) == 0) {
            t += std::stoul(call.substr(10));
        } else if (call.rfind("trackend", 0) != 0 && call.rfind("header", 0) != 0 &&
                   call != "endofmidi") {
            lines.push_back(std::to_string(t) + " " + call);
        }
    }
    return lines;
}

// Two tracks at division 96: a tempo map, then notes and controllers on
// channel indexes 0, 1 and 9.
bytes songfile()
{
    return mthd(1, 2, 96) + mtrk({0x00, 0xFF, 0x03, 0x04, 'M',  'a',  'p',  '\x01',  // track name
                                  0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 500000 us per beat
                                  0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // tick 96: 1000000
                                  0x00, 0xFF, 0x2F, 0x00}) +
           mtrk({0x00, 0xC0, 0x05,        // program 5, channel index 0
                 0x00, 0xC9, 0x00,        // drum kit 0, channel index 9
                 0x00, 0x90, 0x3C, 0x64,  // c4 on
                 0x10, 0x99, 0x24, 0x64,  // tick 16: bass drum on
                 0x10, 0x91, 0x40, 0x50,  // tick 32: e4 on, index 1
                 0x20, 0x80, 0x3C, 0x00,  // tick 64: c4 off
                 0x00, 0x89, 0x24, 0x00,  // bass drum off
                 0x10, 0xB1, 0x07, 0x64,  // tick 80: volume, index 1
                 0x20, 0xE0, 0x00, 0x40,  // tick 112: pitch bend centre
                 0x00, 0xFF, 0x2F, 0x00});
}

TEST(Examples, HelpAndVersionGoToStandardOutput)
{
    for (const char* program : {MIDICOPY, MIDIDUMP, MIDIUNDUMP, MIDIFIX}) {
        const runresult help = run({program, "--help"});
        EXPECT_EQ(help.status, 0) << program;
        EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << program << ": " << help.out;
        EXPECT_EQ(help.err, "") << program;
        // The program's own name beside the library's version text.
        const runresult version = run({program, "--version"});
        EXPECT_EQ(version.status, 0) << program;
        const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        EXPECT_EQ(version.out, name + ", built on " + midireader::version() + "\n");
        EXPECT_EQ(version.err, "") << program;
    }
    EXPECT_NE(run({MIDIDUMP, "--help"}).out.find("read into memory"), std::string::npos);
}

TEST(Examples, BadArgumentsExitWithTwo)
{
    tempfile in(songfile());
    const std::string f = in.path();
    const std::string out = f + ".out";
    const std::vector<std::vector<std::string>> cases = {
        {MIDICOPY},
        {MIDICOPY, f},
        {MIDICOPY, f, out, "extra"},
        {MIDICOPY, f, out, "--map"},
        {MIDICOPY, f, out, "--map", "1"},
        {MIDICOPY, f, out, "--map", "0:1"},
        {MIDICOPY, f, out, "--map", "1:17"},
        {MIDICOPY, f, out, "--map", "1:2x"},
        {MIDICOPY, f, out, "--map", ":2"},
        {MIDICOPY, f, out, "--drop"},
        {MIDICOPY, f, out, "--drop", "0"},
        {MIDICOPY, f, out, "--drop", "-3"},
        {MIDICOPY, f, out, "--drop=x"},
        {MIDICOPY, f, out, "--frobnicate"},
        {MIDIDUMP},
        {MIDIDUMP, f, f},
        {MIDIDUMP, "--raw"},
        {MIDIDUMP, "--raw", "0x10000", f},
        {MIDIDUMP, "--raw", "-1", f},
        {MIDIDUMP, "--raw", "12z", f},
        {MIDIDUMP, "--raw=", f},
        {MIDIDUMP, "-x", f},
        {MIDIUNDUMP},
        {MIDIUNDUMP, f},
        {MIDIUNDUMP, f, out, "extra"},
        {MIDIUNDUMP, "--frobnicate", f, out},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const std::string& a : args)
            line += a + " ";
        const runresult r = run(args);
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << line << ": " << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
    EXPECT_FALSE(exists(out));
}

// Every program names the system's reason for a file it cannot open.
TEST(Examples, FilesThatCannotBeOpenedAreReportedWithTheReason)
{
    tempdir dir;
    const std::string missing = dir / "missing.mid";
    const std::string why = ": No such file or directory\n";
    const struct {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{MIDIDUMP, missing}, "mididump: cannot open " + missing + why},
        {{MIDICOPY, missing, dir / "out.mid"}, "midicopy: cannot read " + missing + why},
        {{MIDIUNDUMP, missing, dir / "out.mid"}, "midiundump: cannot read " + missing + why},
        {{COUNTNOTES, missing}, "countnotes: cannot open " + missing + why},
    };
    for (const auto& c : cases) {
        const runresult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.want) << c.args[0];
    }
    // A file that opens but is no MIDI file: the parser's reason, then the verdict.
    writefile(dir / "text.mid", {'h', 'e', 'l', 'l', 'o', '\n'});
    const runresult text = run({COUNTNOTES, dir / "text.mid"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "error: missing midi header MThd\ncountnotes: " + (dir / "text.mid") +
                            ": not a valid MIDI file\n");
}

TEST(Examples, FilesThatCannotBeReadExitWithOne)
{
    tempdir dir;
    writefile(dir / "text.mid", {'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string missing = dir / "missing.mid";
    for (const std::string& in : {missing, dir / "text.mid", dir / ""}) {
        const runresult dump = run({MIDIDUMP, in});
        EXPECT_EQ(dump.status, 1) << in;
        EXPECT_NE(dump.err.find("mididump: "), std::string::npos) << dump.err;
        const runresult copy = run({MIDICOPY, in, dir / "out.mid"});
        EXPECT_EQ(copy.status, 1) << in;
        EXPECT_NE(copy.err.find("midicopy: "), std::string::npos) << copy.err;
        EXPECT_FALSE(exists(dir / "out.mid"));
    }
    EXPECT_NE(run({MIDIDUMP, missing}).err.find("cannot open"), std::string::npos);
    EXPECT_NE(run({MIDIDUMP, dir / ""}).err.find("it is a directory"), std::string::npos);
    // An empty file, by name and on standard input, has no header.
    writefile(dir / "empty.mid", {});
    const inputfile emptyin(dir / "empty.mid");
    runoptions piped;
    piped.stdinfd = emptyin.fd();
    for (const runresult& empty : {run({MIDIDUMP, dir / "empty.mid"}), run({MIDIDUMP, "-"}, piped),
                                   run({MIDICOPY, dir / "empty.mid", dir / "out.mid"})}) {
        EXPECT_EQ(empty.status, 1);
        EXPECT_NE(empty.err.find(": missing midi header MThd\n"), std::string::npos) << empty.err;
    }
    std::remove((dir / "empty.mid").c_str());
    for (const std::string& in : {missing, dir / ""}) {
        const runresult undump = run({MIDIUNDUMP, in, dir / "out.mid"});
        EXPECT_EQ(undump.status, 1) << in;
        EXPECT_NE(undump.err.find("midiundump: cannot read "), std::string::npos) << undump.err;
    }
    // An output folder that does not exist.
    tempfile in(songfile());
    EXPECT_EQ(run({MIDICOPY, in.path(), dir / "no/such/folder.mid"}).status, 1);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"text.mid"});
}

TEST(Examples, DumpShowsTheMergedStreamWithTimesAndNames)
{
    tempfile in(songfile());
    const runresult r = run({MIDIDUMP, in.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Track 2's events interleave with track 1's in time order; the tempo
    // change at tick 96 doubles the length of later ticks for both tracks.
    EXPECT_EQ(r.out,
              "header format=1 tracks=2 division=96 spellings=marked\n"
              "         0          0   1  text type=03 trackname \"Map\\x01\"\n"
              "         0          0   1  tempo microseconds=500000\n"
              "         0          0   2  programchange ch=1 program=5 DigiPiano\n"
              "         0          0   2  programchange ch=10 program=0 Dr1\n"
              "         0          0   2  noteon ch=1 note=60 c4 velocity=100\n"
              "        16         83   2  noteon ch=10 note=36 \"Bass Drum 1\" velocity=100\n"
              "        32        166   2  noteon ch=2 note=64 e4 velocity=80\n"
              "        64        333   2  noteoff ch=1 note=60 c4 velocity=0\n"
              "        64        333   2  noteoff ch=10 note=36 \"Bass Drum 1\" velocity=0\n"
              "        80        416   2  control ch=2 controller=7 volume value=100\n"
              "        96        500   1  tempo microseconds=1000000\n"
              "        96        500   1  endoftrack\n"
              "       112        666   2  pitchbend ch=1 value=8192\n"
              "       112        666   2  endoftrack\n");
}

TEST(Examples, DumpEscapesTextsAndShowsRawGroups)
{
    tempfile in(smf({0x00, 0xFF, 0x01, 0x06, 'a',  '"',  '\\', 0x1B, 0xFF, 'z',  // text
                     0x00, 0x90, 0x3C, 0x64,                                     // note on
                     0x00, 0xB0, 0x40, 0x7F,                                     // sustain
                     0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,             // GM System On
                     0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7,                         // other sysex
                     0x00, 0xFF, 0x2F, 0x00}));
    const runresult plain = run({MIDIDUMP, in.path()});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.out.find("text type=01 text \"a\\\"\\\\\\x1B\\xFFz\"\n"), std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("noteon ch=1 note=60 c4 velocity=100\n"), std::string::npos);
    EXPECT_NE(plain.out.find("control ch=1 controller=64 sustain value=127\n"), std::string::npos);
    EXPECT_NE(plain.out.find("gmon\n"), std::string::npos);
    EXPECT_NE(plain.out.find("sysex length=3 data=4312F7\n"), std::string::npos);
    // Notes (0x10), system messages (0x400) and system exclusive without
    // pattern matching (0x08) undecoded; controllers stay.
    const runresult raw = run({MIDIDUMP, "--raw", "0x418", in.path()});
    EXPECT_EQ(raw.status, 0);
    EXPECT_NE(raw.out.find("rawevent status=90 length=2 data=3C64\n"), std::string::npos)
        << raw.out;
    EXPECT_NE(raw.out.find("rawevent status=FF length=8 data=0106"), std::string::npos);
    EXPECT_NE(raw.out.find("rawevent status=F0 length=5 data=7E7F0901F7\n"), std::string::npos);
    EXPECT_NE(raw.out.find("sustain value=127\n"), std::string::npos);
    EXPECT_EQ(raw.out.find("noteon"), std::string::npos);
    EXPECT_EQ(raw.out.find("gmon"), std::string::npos);
}

TEST(Examples, DumpOfDivisionZeroKeepsTimeAtZero)
{
    tempfile in(
        smf({0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}, 0, 0));
    const runresult r = run({MIDIDUMP, in.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("        96          0   1  noteoff ch=1"), std::string::npos) << r.out;
}

TEST(Examples, DumpOfABrokenFileShowsWhatCameBeforeAndFails)
{
    bytes file = smf({0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    file.resize(file.size() - 6);  // the track chunk promises more than is there
    tempfile in(file);
    const runresult r = run({MIDIDUMP, in.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("noteon ch=1 note=60"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("not a valid midi file"), std::string::npos) << r.err;
}

// A format-1 file whose second track holds an F1 byte (the error) after a
// note with an invalid value (the warning); the event offsets are counted
// from the start of the file.
bytes faultyfile()
{
    return mthd(1, 2, 96) + mtrk({0x00, 0xFF, 0x2F, 0x00}) +
           mtrk({0x00, 0x90, 0x80, 0x40,  // at 34: note 128
                 0x10, 0xF1, 0x00,        // at 39, after its delta time
                 0x00, 0xFF, 0x2F, 0x00});
}

TEST(Examples, DumpMessagesNameTheFileTheTrackAndTheEvent)
{
    tempfile in(faultyfile());
    const std::string name = in.path();
    const runresult r = run({MIDIDUMP, name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mididump: " + name +
                         ": track 2: warning: invalid note value used\n"
                         "mididump: " +
                         name +
                         ": track 2, event at byte 39: unexpected command byte F1\n"
                         "mididump: " +
                         name + ": not a valid midi file (2 events shown)\n");
    // Everything before the fault is shown; the note out of range as its bytes.
    EXPECT_NE(r.out.find("   2  rawevent status=90 length=2 data=8040\n"), std::string::npos)
        << r.out;

    // A header warning comes once, from the header.
    tempfile wrongtype(mthd(0, 2, 96) + mtrk({0x00, 0xFF, 0x2F, 0x00}) +
                       mtrk({0x00, 0xFF, 0x2F, 0x00}));
    const runresult w = run({MIDIDUMP, wrongtype.path()});
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.err, "mididump: " + std::string(wrongtype.path()) + ": warning: wrong midi type\n");
    EXPECT_EQ(w.out.rfind("header format=0 tracks=2 division=96 spellings=marked\n", 0), 0u)
        << w.out;
    EXPECT_EQ(w.out.find("header", 1), std::string::npos) << "one header line: " << w.out;
}

TEST(Examples, DumpOfAFileOfNoTracksIsAnEmptyListing)
{
    tempfile in(mthd(1, 0, 96));
    const runresult r = run({MIDIDUMP, in.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "header format=1 tracks=0 division=96 spellings=marked\n");
    EXPECT_EQ(r.err, "");
}

TEST(Examples, DumpOfSmpteTimingCountsFrames)
{
    // Tempo events change nothing: frames are real time by themselves.
    const bytes events = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // 1 s per beat
                          0x87, 0x68, 0x90, 0x3C, 0x64,              // tick 1000
                          0x00, 0xFF, 0x2F, 0x00};
    struct {
        uint16_t division;
        std::string header;
        std::string note;  // the line at tick 1000
    } cases[] = {
        // 25 frames of 40 ticks: 1000 ticks a second.
        {0xE728,
         "header format=0 tracks=1 division=-6360 fps=25 ticksperframe=40 spellings=marked\n",
         "      1000       1000   1  noteon"},
        // 30 drop-frame (29.97 frames a second) of 4 ticks: 1000 ticks last
        // 250 frames of 1001/30000 s.
        {0xE304,
         "header format=0 tracks=1 division=-7420 fps=29.97 ticksperframe=4 spellings=marked\n",
         "      1000       8341   1  noteon"},
        // 24 frames of 1 tick.
        {0xE801,
         "header format=0 tracks=1 division=-6143 fps=24 ticksperframe=1 spellings=marked\n",
         "      1000      41666   1  noteon"},
    };
    for (const auto& c : cases) {
        tempfile in(smf(events, 0, c.division));
        const runresult r = run({MIDIDUMP, in.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(c.header, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.note), std::string::npos) << r.out;
    }
}

TEST(Examples, DumpShowsLongDataWhole)
{
    // Longer than one window of the reader and than a 16-bit length.
    for (const size_t length : {size_t{2000}, size_t{70000}}) {
        bytes data(length - 1, 0x2A);
        data.push_back(0xF7);
        bytes events = {0x00, 0xF0};
        size_t n = length;
        bytes varlen = {static_cast<uint8_t>(n & 0x7F)};
        while (n >>= 7)
            varlen.insert(varlen.begin(), static_cast<uint8_t>(0x80 | (n & 0x7F)));
        events = events + varlen + data + bytes{0x00, 0xFF, 0x2F, 0x00};
        tempfile in(smf(events));
        const runresult r = run({MIDIDUMP, in.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string hex = std::string(2 * (length - 1), ' ');
        std::string expected;
        for (size_t i = 0; i + 1 < length; ++i)
            expected += "2A";
        expected += "F7\n";
        const size_t at = r.out.find("length=" + std::to_string(length) + " data=");
        ASSERT_NE(at, std::string::npos) << length;
        EXPECT_EQ(r.out.substr(r.out.find("data=", at) + 5, expected.size()), expected) << length;
    }
}

TEST(Examples, DumpReadsStandardInput)
{
    tempfile in(songfile());
    const runresult byname = run({MIDIDUMP, in.path()});
    const inputfile songin(in.path());
    runoptions piped;
    piped.stdinfd = songin.fd();
    const runresult r = run({MIDIDUMP, "-"}, piped);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, byname.out);
    // Messages call it standard input.
    tempfile broken(faultyfile());
    const inputfile brokenin(broken.path());
    piped.stdinfd = brokenin.fd();
    EXPECT_NE(run({MIDIDUMP, "-"}, piped).err.find("mididump: standard input: track 2"),
              std::string::npos);
}

TEST(Examples, DumpFailsWhenItsOutputCannotBeWritten)
{
    tempfile in(songfile());
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full";
    runoptions o;
    o.stdoutfd = full;
    const runresult r = run({MIDIDUMP, in.path()}, o);
    ::close(full);
    EXPECT_EQ(r.status, 1);
}

// Track 1 has a delta of 2^24 ticks before its last note: the plain reader
// ends the track before that note, the merger (which places the pause on
// its time line) after it; either way the end of the track is lost.
bytes cutfile()
{
    return smf({0x00, 0x90, 0x3C, 0x64,  // note at tick 0
                0x88, 0x80, 0x80, 0x00,  // 2^24 ticks
                0x80, 0x3C, 0x00,        // never reached
                0x00, 0xFF, 0x2F, 0x00});
}

TEST(Examples, AFileCutShortByALargePauseIsNoSuccess)
{
    tempfile in(cutfile());
    const runresult dump = run({MIDIDUMP, in.path()});
    EXPECT_EQ(dump.status, 1);
    EXPECT_NE(dump.out.find("noteon ch=1 note=60"), std::string::npos) << dump.out;
    EXPECT_EQ(dump.out.find("endoftrack"), std::string::npos) << dump.out;
    EXPECT_NE(
        dump.err.find(std::string(in.path()) + ": track 1 stopped at tick 0: a pause too large"),
        std::string::npos)
        << dump.err;

    tempdir dir;
    writetext(dir / "out.mid", "old");
    const runresult copy = run({MIDICOPY, in.path(), dir / "out.mid"});
    EXPECT_EQ(copy.status, 1);
    EXPECT_NE(
        copy.err.find(std::string(in.path()) + ": track 1 stops at tick 0, a pause too large"),
        std::string::npos)
        << copy.err;
    EXPECT_EQ(readtext(dir / "out.mid"), "old");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"out.mid"});
}

// A file that ends inside an event whose data the reader leaves in the
// file: the event is delivered (listed with the bytes there are), but
// neither the listing nor a copy is whole.
TEST(Examples, AFileThatEndsInsideAnEventIsNoSuccess)
{
    const bytes text72 = {0x00, 0xFF, 0x01, 0x48};  // at byte 22: a text of 72 bytes
    struct {
        const char* name;
        bytes file;
        std::vector<std::string> options;
        const char* line;
        const char* message;
    } cases[] = {
        {"three of 72 bytes",
         smf(text72 + bytes{'a', 'b', 'c'}),
         {},
         "metafile type=01 length=72 data=616263\n",
         "event at byte 23: the event is cut off by "
         "the end of the file: 3 of its 72 bytes of data are there"},
        {"none of 72 bytes",
         smf(text72),
         {},
         "metafile type=01 length=72 data=\n",
         "event at byte 23: the event is cut off by the end of the file: 0 of its 72 bytes"},
        {"over the next track",
         mthd(1, 2, 96) + mtrk(text72 + bytes{'a'}) + mtrk({0x00, 0xFF, 0x2F, 0x00}),
         {},
         "metafile type=01 length=72 data=614D54726B0000000400FF2F00\n",
         "track 1, event at byte 23: the event is cut off by the end of the file: 13 of its 72"},
        {"undecoded",
         smf(text72 + bytes{'a', 'b', 'c'}),
         {"--raw", "0x400"},
         "rawfileevent status=FF length=74 data=0148616263\n",
         "event at byte 23: the event is cut "
         "off by the end of the file: 5 of its 74 bytes of data are there"},
    };
    for (const auto& c : cases) {
        tempfile in(c.file);
        std::vector<std::string> args = {MIDIDUMP};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(in.path());
        const runresult dump = run(args);
        EXPECT_EQ(dump.status, 1) << c.name;
        EXPECT_NE(dump.out.find(c.line), std::string::npos) << c.name << ": " << dump.out;
        EXPECT_NE(dump.err.find(c.message), std::string::npos) << c.name << ": " << dump.err;
        EXPECT_NE(dump.err.find("not a valid midi file"), std::string::npos) << dump.err;
        if (!c.options.empty())
            continue;
        tempdir dir;
        writetext(dir / "out.mid", "old");
        const runresult copy = run({MIDICOPY, in.path(), dir / "out.mid"});
        EXPECT_EQ(copy.status, 1) << c.name;
        EXPECT_NE(copy.err.find(c.message), std::string::npos) << c.name << ": " << copy.err;
        EXPECT_EQ(readtext(dir / "out.mid"), "old") << c.name;
    }
}

// An end of track whose declared data runs past the end of the file is
// what readers let pass: they do not test its length and count its data as
// garbage. The listing is whole, with a warning, as the checker finds the
// file valid.
TEST(Examples, AnEndOfTrackCutOffByTheEndOfTheFileIsAWarning)
{
    const bytes events = {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80,
                          0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x48};  // at byte 31: 72 bytes of data
    bytes longchunk = mthd(0, 1, 96) + mtrk(events);
    longchunk[21] += 72;  // the chunk counts the 72 bytes too
    const char* const warning =
        ": track 1: warning: the end of track is cut off by the end of the file: 0 of its 72 "
        "bytes of data are there, and readers do not test its length\n";
    struct {
        const char* name;
        bytes file;
        std::vector<std::string> options;
        const char* line;
        const char* warning;
    } cases[] = {
        {"at the end of its chunk", smf(events), {}, "metafile type=2F length=72 data=\n", warning},
        {"inside its chunk", longchunk, {}, "metafile type=2F length=72 data=\n", warning},
        {"undecoded",
         smf(events),
         {"--raw", "0x400"},
         "rawfileevent status=FF length=74 data=2F48\n",
         ": track 1: warning: the end of track is cut off by the end of the file: 2 of its 74 "
         "bytes of data are there, and readers do not test its length\n"},
    };
    const std::string noxtune = NOXTUNE;
    for (const auto& c : cases) {
        tempfile in(c.file);
        std::vector<std::string> args = {MIDIDUMP};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(in.path());
        const runresult dump = run(args);
        EXPECT_EQ(dump.status, 0) << c.name << ": " << dump.err;
        EXPECT_NE(dump.out.find(std::string("  ") + c.line), std::string::npos)
            << c.name << ": " << dump.out;
        EXPECT_EQ(dump.err, "mididump: " + std::string(in.path()) + c.warning) << c.name;
        if (!noxtune.empty()) {
            const runresult check = run({noxtune, "--why", in.path()});
            EXPECT_EQ(check.out.find("not valid"), std::string::npos) << c.name << check.out;
            EXPECT_NE(check.out.find("Errors:  ...............     0"), std::string::npos)
                << c.name << check.out;
        }
    }
}

// The merger reads every track's chunk head before it delivers an event;
// a reader going track by track meets a missing track only after the
// tracks before it. The listing shows those tracks, then the error.
TEST(Examples, DumpOfAFileMissingATrackShowsTheTracksBeforeIt)
{
    const bytes first = {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const bytes second = {0x10, 0x90, 0x3E, 0x40, 0x60, 0x80, 0x3E, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const std::string lines1 = "         0          0   1  noteon ch=1 note=60 c4 velocity=64\n"
                               "        96        500   1  noteoff ch=1 note=60 c4 velocity=0\n"
                               "        96        500   1  endoftrack\n";
    const std::string lines12 = "         0          0   1  noteon ch=1 note=60 c4 velocity=64\n"
                                "        16         83   2  noteon ch=1 note=62 d4 velocity=64\n"
                                "        96        500   1  noteoff ch=1 note=60 c4 velocity=0\n"
                                "        96        500   1  endoftrack\n"
                                "       112        583   2  noteoff ch=1 note=62 d4 velocity=0\n"
                                "       112        583   2  endoftrack\n";
    const bytes junk = {'J', 'U', 'N', 'K', 0, 0, 0, 1, 0x00};
    struct {
        const char* name;
        bytes file;
        std::string events;  // the listing's event lines
        std::string errors;  // after the file's name
        int shown;
    } cases[] = {
        {"the file ends before the last track", mthd(1, 2, 96) + mtrk(first), lines1,
         ": track 2, event at byte 34: unexpected end of file\n"
         ": track 2, event at byte 34: missing midi track MTrk\n",
         3},
        {"the file ends inside the last track's tag",
         mthd(1, 3, 96) + mtrk(first) + mtrk(second) + bytes{'M', 'T', 'r'}, lines12,
         ": track 3, event at byte 54: unexpected end of file\n"
         ": track 3, event at byte 54: missing midi track MTrk\n",
         6},
        {"another chunk where the last track is due",
         mthd(1, 3, 96) + mtrk(first) + mtrk(second) + junk, lines12,
         ": track 3, event at byte 54: missing midi track MTrk\n", 6},
        {"another chunk where the first track is due", mthd(1, 2, 96) + junk + mtrk(first), "",
         ": track 1, event at byte 14: missing midi track MTrk\n", 0},
    };
    const std::string noxtune = NOXTUNE;
    for (const auto& c : cases) {
        tempfile in(c.file);
        const std::string name = in.path();
        const runresult dump = run({MIDIDUMP, name});
        EXPECT_EQ(dump.status, 1) << c.name;
        EXPECT_EQ(dump.out.substr(dump.out.find('\n') + 1), c.events) << c.name;
        std::string errors;
        for (size_t at = 0, end; (end = c.errors.find('\n', at)) != std::string::npos; at = end + 1)
            errors += "mididump: " + name + c.errors.substr(at, end + 1 - at);
        EXPECT_EQ(dump.err, errors + "mididump: " + name + ": not a valid midi file (" +
                                std::to_string(c.shown) + " events shown)\n")
            << c.name;
        // The checker fails the same track.
        if (!noxtune.empty()) {
            const runresult check = run({noxtune, "--why", name});
            const std::string track = c.errors.substr(2, c.errors.find(',') - 2);
            EXPECT_NE(check.out.find("in " + track + " at byte"), std::string::npos)
                << c.name << check.out;
        }
    }
}

// The reader reports a file that ends inside a delta time twice (the byte
// read and the quantity); mididump prints it once.
TEST(Examples, DumpPrintsEachErrorOnce)
{
    // The chunk claims 100 bytes; the file ends inside the delta time.
    bytes file =
        mthd(0, 1, 96) + bytes{'M', 'T', 'r', 'k', 0, 0, 0, 100, 0x00, 0x90, 0x3C, 0x40, 0x81};
    tempfile in(file);
    const runresult r = run({MIDIDUMP, in.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mididump: " + std::string(in.path()) +
                         ": track 1, event at byte 23: unexpected end of file\n"
                         "mididump: " +
                         in.path() + ": not a valid midi file (1 events shown)\n");
}

// A pause too large for a reader that goes track by track ends the track
// there (a delta time of 2^24 ticks or more, or an hour by its estimate).
// The merger could place the events behind it, since the other track's
// steps are short, but the listing ends where the first of them comes due.
TEST(Examples, DumpEndsAtAPauseTooLargeForATrack)
{
    const bytes eighth = {0x84, 0x80, 0x80, 0x00};  // 2^23
    const bytes halfhour = {0x95, 0xFC, 0x40};      // 360000 ticks, 30 minutes at 96
    const bytes hour = {0xAB, 0xF9, 0x00};          // 720000
    const bytes end = {0x00, 0xFF, 0x2F, 0x00};
    struct {
        const char* name;
        bytes file;
        const char* last;  // the last line listed
        const char* message;
    } cases[] = {
        {"2^24 ticks",
         mthd(1, 2, 960) +
             mtrk(bytes{0x00, 0x90, 0x3C, 0x40, 0x88, 0x80, 0x80, 0x00, 0x80, 0x3C, 0x00} + end) +
             mtrk(bytes{0x00, 0x90, 0x3D, 0x40} + eighth + bytes{0x80, 0x3D, 0x00} + eighth +
                  bytes{0x90, 0x3D, 0x40} + eighth + bytes{0xFF, 0x2F, 0x00}),
         "   8388608    4369066   2  noteoff ch=1 note=61 c#4 velocity=0\n",
         ": track 1 stopped at tick 0: a pause too large to place"},
        // The event behind the pause is read, the rest of the track is not.
        {"an hour",
         mthd(1, 2, 96) +
             mtrk(bytes{0x00, 0x90, 0x3C, 0x40} + halfhour + bytes{0x80, 0x3C, 0x00} + halfhour +
                  bytes{0x90, 0x3C, 0x40} + halfhour + bytes{0x80, 0x3C, 0x00} + end) +
             mtrk(bytes{0x00, 0x90, 0x3D, 0x40} + hour + bytes{0x80, 0x3D, 0x00} + end),
         "    720000    3750000   2  noteoff ch=1 note=61 c#4 velocity=0\n",
         ": track 2 stopped at tick 720000: a pause too large to place"},
    };
    for (const auto& c : cases) {
        tempfile in(c.file);
        const runresult r = run({MIDIDUMP, in.path()});
        EXPECT_EQ(r.status, 1) << c.name;
        const size_t last = r.out.find(c.last);
        EXPECT_NE(last, std::string::npos) << c.name << ": " << r.out;
        EXPECT_EQ(last + std::strlen(c.last), r.out.size()) << c.name << ": " << r.out;
        EXPECT_NE(r.err.find(std::string(in.path()) + c.message), std::string::npos)
            << c.name << ": " << r.err;
        // midicopy agrees: the file is not whole.
        tempdir dir;
        EXPECT_EQ(run({MIDICOPY, in.path(), dir / "out.mid"}).status, 1) << c.name;
    }
}

TEST(Examples, CopyMapsAndDropsChannels)
{
    tempfile in(songfile());
    tempdir dir;
    const std::string out = dir / "out.mid";
    const std::vector<std::string> source = events(in.path());

    // The identity copy holds the same events at the same times.
    ASSERT_EQ(run({MIDICOPY, in.path(), out}).status, 0);
    EXPECT_EQ(events(out), source);

    struct {
        std::vector<std::string> options;
        std::vector<std::string> track2;
    } cases[] = {
        {{"--map", "1:3", "--drop", "10"},
         {"0 programchange 2 5", "0 noteon 2 60 100", "32 noteon 1 64 80", "64 noteoff 2 60 0",
          "80 volume 1 100", "112 pitchbend 2 8192", "112 endoftrack"}},
        // Two sources onto one output channel; a later --map undoes --drop.
        {{"--map=2:1", "--drop=1", "--drop", "10", "--map", "1:1"},
         {"0 programchange 0 5", "0 noteon 0 60 100", "32 noteon 0 64 80", "64 noteoff 0 60 0",
          "80 volume 0 100", "112 pitchbend 0 8192", "112 endoftrack"}},
        // Every channel of the track dropped: its end keeps its time.
        {{"--drop", "1", "--drop", "2", "--drop", "10"}, {"112 endoftrack"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {MIDICOPY, in.path(), out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const runresult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Track 1 holds no channel events: it is copied as it was.
        const auto track2 = std::find(source.begin() + 1, source.end(), "track");
        std::vector<std::string> expected(source.begin(), track2 + 1);
        expected.insert(expected.end(), c.track2.begin(), c.track2.end());
        EXPECT_EQ(events(out), expected) << c.options[0] << c.options[1];
    }
    EXPECT_EQ(dir.files(), std::vector<std::string>{"out.mid"});
}

TEST(Examples, CopyRefusesToOverwriteItsInput)
{
    tempdir dir;
    const bytes song = songfile();
    const std::string in = dir / "in.mid";
    writefile(in, song);
    ASSERT_EQ(link(in.c_str(), (dir / "hardlink.mid").c_str()), 0);
    ASSERT_EQ(symlink("in.mid", (dir / "symlink.mid").c_str()), 0);
    for (const std::string& out :
         {in, dir / "./in.mid", dir / "hardlink.mid", dir / "symlink.mid"}) {
        const runresult r = run({MIDICOPY, in, out});
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_NE(r.err.find("refusing to overwrite"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readtext(in), std::string(song.begin(), song.end()));
    EXPECT_EQ(dir.files().size(), 3u);
}

TEST(Examples, FailedCopyLeavesNoOutputBehind)
{
    tempdir dir;
    bytes broken = songfile();
    broken.resize(broken.size() - 10);
    const std::string in = dir / "broken.mid";
    writefile(in, broken);

    // No OUT before: none after.
    runresult r = run({MIDICOPY, in, dir / "new.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a valid midi file"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "new.mid"));

    // An OUT that exists keeps its content.
    writefile(dir / "old.mid", {'o', 'l', 'd'});
    r = run({MIDICOPY, in, dir / "old.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readtext(dir / "old.mid"), "old");

    // A dropped channel whose two pauses of just over 2^23 ticks join into
    // one that ends the copy's track: the copy does not read back whole.
    const bytes half = varlen((1u << 23) + 1);
    writefile(dir / "pauses.mid", smf(half + bytes{0x91, 60, 100} + half + bytes{0x91, 60, 0} +
                                          bytes{0x00, 0x90, 62, 100} + eot,
                                      0, 960));
    r = run({MIDICOPY, dir / "pauses.mid", dir / "old.mid", "--drop", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not read back as a whole MIDI file"), std::string::npos) << r.err;
    EXPECT_EQ(readtext(dir / "old.mid"), "old");
    EXPECT_EQ(run({MIDICOPY, dir / "pauses.mid", dir / "whole.mid"}).status, 0);
    // A pause of an hour ends a track after its last event, which has no
    // end of track: the copy's track goes on to the one the writer adds, so
    // its reader finds the track cut.
    writefile(dir / "pauses.mid", smf(varlen(720000) + bytes{0x90, 60, 100}));
    r = run({MIDICOPY, dir / "pauses.mid", dir / "old.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not read back as a whole MIDI file"), std::string::npos) << r.err;
    EXPECT_EQ(readtext(dir / "old.mid"), "old");
    ASSERT_EQ(unlink((dir / "pauses.mid").c_str()), 0);
    ASSERT_EQ(unlink((dir / "whole.mid").c_str()), 0);

    // And no temporary file is left in the folder.
    std::vector<std::string> files = dir.files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"broken.mid", "old.mid"}));
}

TEST(Examples, CopyReplacesAnExistingOutput)
{
    tempfile in(songfile());
    tempdir dir;
    writefile(dir / "out.mid", {'o', 'l', 'd'});
    const runresult r = run({MIDICOPY, in.path(), dir / "out.mid"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(events(dir / "out.mid"), events(in.path()));
    struct stat st;
    ASSERT_EQ(stat((dir / "out.mid").c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// mididump's event lines without their spelling (the copy is written by
// the writer's rules), the pitch bend range look-ahead undone: a copy may
// join or split the three control changes differently. The header line and
// the lines of bytes outside the tracks, which a copy does not carry, are
// left out.
std::vector<std::string> dumplines(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("header ", 0) == 0 || line.rfind("leading ", 0) == 0 ||
            line.rfind("headerextra ", 0) == 0 || line.rfind("trailing ", 0) == 0)
            continue;
        const size_t spelling = line.find(" spelling=");
        if (spelling != std::string::npos)
            line.erase(spelling);
        const size_t at = line.find("pitchbendrange ch=");
        if (at == std::string::npos) {
            lines.push_back(line);
            continue;
        }
        const std::string head = line.substr(0, at);
        std::string ch = line.substr(at + 18);
        const std::string value = ch.substr(ch.find(" value=") + 7);
        ch = ch.substr(0, ch.find(' '));
        lines.push_back(head + "control ch=" + ch + " controller=101 rpnmsb value=0");
        lines.push_back(head + "control ch=" + ch + " controller=100 rpnlsb value=0");
        lines.push_back(head + "control ch=" + ch + " controller=6 dataentry value=" + value);
    }
    return lines;
}

TEST(Examples, CorpusFilesAreDumpedAndCopied)
{
    const std::vector<std::string> paths = sharedfiles();
    if (paths.empty())
        GTEST_SKIP() << "no corpus at " << TONKIT_CORPUS_DIR;
    tempdir dir;
    const std::string out = dir / "copy.mid";
    int dumped = 0, copied = 0;
    for (const std::string& path : paths) {
        const runresult dump = run({MIDIDUMP, path});
        ASSERT_TRUE(dump.status == 0 || dump.status == 1) << path << ": " << dump.status;
        dumped += dump.status == 0;

        std::remove(out.c_str());
        const runresult copy = run({MIDICOPY, path, out});
        ASSERT_TRUE(copy.status == 0 || copy.status == 1) << path << ": " << copy.status;
        EXPECT_EQ(exists(out), copy.status == 0) << path;
        if (copy.status == 0) {
            ++copied;
            // The copy holds the same events at the same times.
            const runresult again = run({MIDIDUMP, out});
            EXPECT_EQ(again.status, dump.status) << path;
            if (dump.status == 0) {
                EXPECT_EQ(dumplines(again.out), dumplines(dump.out)) << path;
            }
        }
        EXPECT_EQ(dir.files().size(), copy.status == 0 ? 1u : 0u) << path;
    }
    std::printf("%zu files: %d dumped, %d copied\n", paths.size(), dumped, copied);
    EXPECT_GT(dumped, 0);
    EXPECT_GT(copied, 0);
}

}  // namespace
