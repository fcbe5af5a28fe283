// midiundump: the way back from mididump's listing to a file. A listing
// survives the round trip (dump, undump, dump again) line for line; a fault
// in a listing names its line, and then nothing is written.
#include "programs.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace {

// Every kind of event mididump prints, and the spellings that need care: an
// empty track chunk, a track without an end-of-track event, data bytes with
// bit 7 set (listed as their bytes) under running status, time
// signatures the writer's own operation does not take, controllers 101 0 and
// 100 0 that are not a pitch bend range, data longer than 16 bits can count.
bytes everykind()
{
    const bytes longdata = [] {
        bytes b(70000, 0x41);
        b.back() = 0xF7;
        return b;
    }();
    const bytes map = {
        0x00, 0xFF, 0x03, 0x04, 'M',  'a',  'p',  0x01,        // trackname
        0x00, 0xFF, 0x08, 0x05, '"',  'q',  '\\', 'x',  0xE9,  // program name: no kind name
        0x00, 0xFF, 0x00, 0x02, 0x00, 0x07,                    // sequence number
        0x00, 0xFF, 0x00, 0x00,                                // sequence number without data
        0x00, 0xFF, 0x54, 0x05, 0x22, 0x03, 0x04, 0x05, 0x06,  // SMPTE offset, rate 1
        0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,        // 6/8
        0x00, 0xFF, 0x58, 0x04, 0x03, 0x0A, 0x18, 0x08,        // 3/1024
        0x00, 0xFF, 0x58, 0x04, 0x03, 0x11, 0x18, 0x08,        // exponent 17: denominator 0
        0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01,                    // key signature
        0x00, 0xFF, 0x59, 0x02, 0x09, 0x01,                    // one it does not decode
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,              // tempo
        0x00, 0xFF, 0x7F, 0x03, 0x00, 0x01, 0x02,              // sequencer specific
        0x00, 0xFF, 0x20, 0x01, 0x02,                          // channel prefix
        0x00, 0xFF, 0x21, 0x01, 0x01,                          // port prefix
        0x60, 0xFF, 0x2F, 0x00};
    const bytes events =
        bytes{0x00, 0xC0, 0x05,                                            // program change
              0x00, 0xB0, 0x07, 0x64,                                      // volume
              0x00, 0xB0, 0x65, 0x00, 0x00, 0x64, 0x00, 0x00, 0x06, 0x02,  // apart
              0x00, 0xB1, 0x65, 0x00, 0x00, 0xB1, 0x64, 0x00, 0x00, 0xB1, 0x06,
              0x0C, 0x00, 0x99, 0x24, 0x64,                    // drum
              0x00, 0x90, 0x3C, 0x64, 0x00, 0x3E, 0x64,        // running status
              0x00, 0x90, 0xC8, 0x64,                          // note 200
              0x00, 0x80, 0x3C, 0x40,                          // note off
              0x00, 0xA0, 0x3C, 0x20,                          // poly pressure
              0x00, 0xD0, 0x30,                                // channel pressure
              0x00, 0xE0, 0x00, 0x40, 0x00, 0xE0, 0xFF, 0x7F,  // pitch bends
              0x00, 0xF2, 0x10, 0x20, 0x00, 0xF2, 0xFF, 0x7F,  // song positions
              0x00, 0xF3, 0x05,                                // song select
              0x00, 0xF6, 0x00, 0xF8, 0x00, 0xFA, 0x00, 0xFB, 0x00, 0xFC, 0x00,
              0xFE, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // GM on
              0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00,
              0x41, 0xF7, 0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00,
              0x7F, 0x7F, 0x42, 0xF7, 0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00,
              0x00, 0x7E, 0x00, 0xF7, 0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7,  // other sysex
              0x00, 0xF0, 0x03, 0xF0, 0x12, 0xF7,                          // data beginning F0
              0x00, 0xF0} +
        varlen(70000) + longdata + bytes{0x00, 0xFF, 0x01} + varlen(70000) + longdata +
        bytes{0x10, 0x90, 0x3C, 0x64};  // the last event: no end-of-track event follows
    return mthd(1, 3, 96) + mtrk(map) + mtrk({}) + mtrk(events);
}

// dump, undump, dump again with the same options.
struct roundtrip {
    runresult first, undump, second;
};

roundtrip roundtripof(const std::string& file, const tempdir& dir,
                      const std::vector<std::string>& options = {})
{
    std::vector<std::string> dump = {MIDIDUMP};
    dump.insert(dump.end(), options.begin(), options.end());
    roundtrip t;
    std::vector<std::string> args = dump;
    args.push_back(file);
    t.first = run(args);
    writetext(dir / "listing.txt", t.first.out);
    t.undump = run({MIDIUNDUMP, dir / "listing.txt", dir / "rebuilt.mid"});
    args = dump;
    args.push_back(dir / "rebuilt.mid");
    t.second = run(args);
    return t;
}

TEST(Undump, EveryKindOfEventSurvivesTheRoundTrip)
{
    tempdir dir;
    writefile(dir / "every.mid", everykind());
    // The plain listing, all groups undecoded, and system exclusive
    // undecoded with the rest decoded.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--raw", "0x7F5"}, {"--raw", "0x408"}, {"--raw", "1"}}) {
        const roundtrip t = roundtripof(dir / "every.mid", dir, options);
        const std::string mask = options.empty() ? "none" : options[1];
        ASSERT_EQ(t.first.status, 0) << mask << ": " << t.first.err;
        EXPECT_EQ(t.undump.status, 0) << mask << ": " << t.undump.err;
        EXPECT_EQ(t.undump.err, "");
        EXPECT_EQ(t.second.status, 0) << mask << ": " << t.second.err;
        EXPECT_EQ(t.second.out, t.first.out) << mask;
        // The same warnings, about the other file.
        std::string warnings = t.second.err;
        for (size_t at; (at = warnings.find(dir / "rebuilt.mid")) != std::string::npos;)
            warnings.replace(at, (dir / "rebuilt.mid").size(), dir / "every.mid");
        EXPECT_EQ(warnings, t.first.err) << mask;
    }
    // The fixture shows every kind the plain listing has.
    const std::string listing = run({MIDIDUMP, dir / "every.mid"}).out;
    for (const char* kind : {"text",
                             "sequencenumber",
                             "smpteoffset",
                             "timesignature",
                             "keysignature",
                             "tempo",
                             "meta",
                             "metafile",
                             "channelprefix",
                             "portprefix",
                             "endoftrack",
                             "programchange",
                             "control",
                             "pitchbendrange",
                             "noteon",
                             "noteoff",
                             "polypressure",
                             "channelpressure",
                             "pitchbend",
                             "songposition",
                             "songselect",
                             "tunerequest",
                             "timingclock",
                             "realtimestart",
                             "realtimecontinue",
                             "realtimestop",
                             "activesensing",
                             "gmon",
                             "gsreset",
                             "gsexit",
                             "xgon",
                             "sysex",
                             "sysexfile"}) {
        const std::string k = std::string("  ") + kind;
        EXPECT_TRUE(listing.find(k + " ") != std::string::npos ||
                    listing.find(k + "\n") != std::string::npos)
            << kind;
    }
    const std::string raw = run({MIDIDUMP, "--raw", "0x7F5", dir / "every.mid"}).out;
    EXPECT_NE(raw.find("  rawevent "), std::string::npos);
    EXPECT_NE(raw.find("  rawfileevent "), std::string::npos);
}

// How a file spells its events: the listing records it (spelling=), and
// what the file holds outside its tracks (leading, headerextra and trailing
// lines), so the unedited round trip gives back the same bytes; the one
// thing it does not record is written the writer's way (the listing
// survives, those bytes do not).
TEST(Undump, TheRoundTripKeepsTheSpelling)
{
    const bytes end = {0x00, 0xFF, 0x2F, 0x00};
    struct {
        const char* name;
        bytes file;
        const char* why;  // null: the bytes come back; else why they do not
    } cases[] = {
        {"running status of a controller",
         smf(bytes{0x00, 0xB0, 0x07, 0x64, 0x00, 0x0A, 0x40} + end), nullptr},
        {"note-off as a silent note-on", smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00} + end),
         nullptr},
        {"note-off after a note-on",
         smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00} + end), nullptr},
        {"running status across a meta event",
         smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x01, 'x', 0x10, 0x3E, 0x64} + end),
         nullptr},
        {"running status across a sysex and a system message",
         smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xF0, 0x02, 0x41, 0xF7, 0x10, 0x3E, 0x64, 0x00,
                   0xF8, 0x00, 0x40, 0x64} +
             end),
         nullptr},
        {"every note status written",
         smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x10, 0x90, 0x3E, 0x64} + end), nullptr},
        {"F7 packet", smf(bytes{0x00, 0xF7, 0x02, 0x41, 0xF7} + end), nullptr},
        {"sysex without its length field",
         smf(bytes{0x00, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7} + end),
         nullptr},
        {"device number of a known message",
         smf(bytes{0x00, 0xF0, 0x0A, 0x41, 0x11, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7} +
             end),
         nullptr},
        {"four-byte tempo", smf(bytes{0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x00} + end),
         nullptr},
        {"long length field", smf(bytes{0x00, 0xFF, 0x01, 0x80, 0x02, 'h', 'i'} + end), nullptr},
        {"long delta time", smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x80, 0x60, 0x80, 0x3C, 0x00} + end),
         nullptr},
        {"long delta time of 0", smf(bytes{0x80, 0x80, 0x00, 0x90, 0x3C, 0x64} + end), nullptr},
        {"time signature exponent of 17",
         smf(bytes{0x00, 0xFF, 0x58, 0x04, 0x03, 0x11, 0x18, 0x08} + end),
         "exponents of 16 and above are all listed as denominator 0 and written as 16"},
        {"longer header chunk",
         bytes{'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0, 96, 0xAB, 0xCD} + mtrk(end), nullptr},
        {"chunk beyond the announced tracks", smf(end) + mtrk(end), nullptr},
    };
    tempdir dir;
    for (const auto& c : cases) {
        writefile(dir / "original.mid", c.file);
        const roundtrip t = roundtripof(dir / "original.mid", dir);
        ASSERT_EQ(t.first.status, 0) << c.name << ": " << t.first.err;
        ASSERT_EQ(t.undump.status, 0) << c.name << ": " << t.undump.err;
        EXPECT_EQ(t.second.out, t.first.out) << c.name;
        const std::string original(c.file.begin(), c.file.end());
        if (c.why == nullptr)
            EXPECT_EQ(readtext(dir / "rebuilt.mid"), original) << c.name << "\n" << t.first.out;
        else
            EXPECT_NE(readtext(dir / "rebuilt.mid"), original) << c.name << ": " << c.why;
    }
}

// What a file holds outside its tracks has lines of its own: the bytes
// before the header chunk and the header chunk's bytes beyond its six
// behind the header line, the bytes behind the last track as the last
// line. The round trip gives them back, with any raw mode mask.
TEST(Undump, TheBytesOutsideTheTracksComeBack)
{
    const bytes end = {0x00, 0xFF, 0x2F, 0x00};
    const bytes riff = {'R', 'I', 'F', 'F', 30,  0,   0,  0, 'R', 'M',
                        'I', 'D', 'd', 'a', 't', 'a', 22, 0, 0,   0};
    struct {
        const char* name;
        bytes file;
        const char* lines;  // the listing's lines that are no event lines
    } cases[] = {
        {"a RIFF wrapper's head", riff + smf(end),
         "header format=0 tracks=1 division=96 spellings=marked\n"
         "leading length=20 data=524946461E000000524D49446461746116000000\n"},
        {"a longer header chunk",
         bytes{'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0, 96, 0xAB, 0xCD} + mtrk(end),
         "header format=0 tracks=1 division=96 spellings=marked\n"
         "headerextra length=2 data=ABCD\n"},
        {"a byte behind the last track", smf(end) + bytes{0x2A},
         "header format=0 tracks=1 division=96 spellings=marked\n"
         "trailing length=1 data=2A\n"},
        {"a chunk beyond the announced tracks", smf(end) + mtrk(end),
         "header format=0 tracks=1 division=96 spellings=marked\n"
         "trailing length=12 data=4D54726B0000000400FF2F00\n"},
        {"all three around two tracks",
         bytes{0x00} + bytes{'M', 'T', 'h', 'd', 0, 0, 0, 7, 0, 1, 0, 2, 0, 96, 0x01} + mtrk(end) +
             mtrk(bytes{0x10, 0x90, 0x3C, 0x64} + end) + bytes{0xFF, 0xFE},
         "header format=1 tracks=2 division=96 spellings=marked\n"
         "leading length=1 data=00\n"
         "headerextra length=1 data=01\n"
         "trailing length=2 data=FFFE\n"},
        {"a header announcing no tracks", bytes{'x'} + mthd(1, 0, 96) + mtrk(end),
         "header format=1 tracks=0 division=96 spellings=marked\n"
         "leading length=1 data=78\n"
         "trailing length=12 data=4D54726B0000000400FF2F00\n"},
    };
    tempdir dir;
    for (const auto& c : cases) {
        writefile(dir / "original.mid", c.file);
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, {"--raw", "0x7F5"}}) {
            const roundtrip t = roundtripof(dir / "original.mid", dir, options);
            ASSERT_EQ(t.first.status, 0) << c.name << ": " << t.first.err;
            std::string lines;
            std::istringstream in(t.first.out);
            for (std::string line; std::getline(in, line);)
                if (line[0] != ' ')
                    lines += line + "\n";
            EXPECT_EQ(lines, c.lines) << c.name;
            ASSERT_EQ(t.undump.status, 0) << c.name << ": " << t.undump.err;
            EXPECT_EQ(readtext(dir / "rebuilt.mid"), std::string(c.file.begin(), c.file.end()))
                << c.name << "\n"
                << t.first.out;
            EXPECT_EQ(t.second.out, t.first.out) << c.name;
        }
    }
}

// Running status behind meta, sysex and system events survives the round
// trip also where the listing has them, or the notes, as raw lines: the
// lines stand for the events of the source, in its order.
TEST(Undump, RunningStatusBehindRawLinesSurvivesTheRoundTrip)
{
    const bytes file = smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x01, 'x',  0x10,
                                 0x3E, 0x64, 0x00, 0xF0, 0x02, 0x41, 0xF7, 0x10, 0x40, 0x64,
                                 0x00, 0xF8, 0x00, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    tempdir dir;
    writefile(dir / "original.mid", file);
    for (const char* mask : {"0x400", "0x408", "0x7F4", "0x10"}) {
        const roundtrip t = roundtripof(dir / "original.mid", dir, {"--raw", mask});
        ASSERT_EQ(t.first.status, 0) << mask << ": " << t.first.err;
        ASSERT_EQ(t.undump.status, 0) << mask << ": " << t.undump.err;
        EXPECT_EQ(t.second.out, t.first.out) << mask;
        EXPECT_EQ(readtext(dir / "rebuilt.mid"), std::string(file.begin(), file.end())) << mask;
    }
}

// A note whose source left its status to running status behind a channel
// event is spelled running; one behind a meta or sysex event (which only a
// lenient reader keeps running status across) runningacross. A sysex line
// that an edit puts before a running note brings its status byte back:
// other readers would take the note's bytes for more sysex data. Behind the
// lines that stood before it, a runningacross note keeps its spelling.
TEST(Undump, ALineAnEditPutsBeforeARunningNoteBringsItsStatusBack)
{
    const bytes end = {0x00, 0xFF, 0x2F, 0x00};
    const bytes gm = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    struct {
        const char* name;
        bytes file;
        const char* word;  // the second note's spelling word
        bytes rebuilt;     // its bytes from its delta time on, behind the inserted sysex
    } cases[] = {
        {"behind a note", smf(bytes{0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00} + end), "running",
         bytes{0x00, 0x90, 0x3C, 0x00}},
        {"behind a meta event",
         smf(bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x01, 'x', 0x60, 0x3C, 0x00} + end),
         "runningacross", bytes{0x00, 0x3C, 0x00}},
    };
    tempdir dir;
    for (const auto& c : cases) {
        writefile(dir / "original.mid", c.file);
        const runresult dump = run({MIDIDUMP, dir / "original.mid"});
        ASSERT_EQ(dump.status, 0) << c.name << ": " << dump.err;
        // The second note's line, and the lines before it.
        std::istringstream in(dump.out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        size_t note = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find("noteoff") != std::string::npos)
                note = i;
        ASSERT_NE(note, 0u) << c.name << "\n" << dump.out;
        EXPECT_NE(lines[note].find(std::string("spelling=") + c.word), std::string::npos)
            << c.name << ": " << lines[note];
        EXPECT_EQ(lines[note].find(std::string(c.word) + "across"), std::string::npos)
            << c.name << ": " << lines[note];
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(note), "96 1000 1 gmon");
        std::string edited;
        for (const std::string& line : lines)
            edited += line + "\n";
        writetext(dir / "listing.txt", edited);
        const runresult undump = run({MIDIUNDUMP, dir / "listing.txt", dir / "rebuilt.mid"});
        ASSERT_EQ(undump.status, 0) << c.name << ": " << undump.err;
        const std::string rebuilt = readtext(dir / "rebuilt.mid");
        // The sysex takes the note's delta time; the note follows at once.
        const std::string expected = "\x60" + std::string(gm.begin(), gm.end()) +
                                     std::string(c.rebuilt.begin(), c.rebuilt.end()) +
                                     std::string(end.begin(), end.end());
        ASSERT_GE(rebuilt.size(), expected.size()) << c.name;
        EXPECT_EQ(rebuilt.substr(rebuilt.size() - expected.size()), expected) << c.name;
    }
}

// A listing without spellings=marked on its header line (written by hand,
// or before spellings were listed) is written the writer's way: notes under
// running status, a silent note-off as a note-on; a line's own spelling=
// still holds. The same lines under the mark are written as spelled.
TEST(Undump, AnUnmarkedListingIsWrittenTheWritersWay)
{
    const std::string lines = "0 0 1 noteon ch=1 note=60 velocity=100\n"
                              "0 0 1 noteon ch=1 note=62 velocity=100\n"
                              "96 500 1 noteoff ch=1 note=60 velocity=0\n"
                              "96 500 1 control ch=1 controller=7 value=100\n"
                              "96 500 1 control ch=1 controller=7 value=90\n"
                              "96 500 1 control ch=1 controller=7 value=80 spelling=running\n"
                              "96 500 1 endoftrack\n";
    const bytes end = {0x00, 0xFF, 0x2F, 0x00};
    struct {
        const char* header;
        bytes file;
    } cases[] = {
        {"header format=0 tracks=1 division=96\n",
         smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x3E, 0x64, 0x60, 0x3C, 0x00, 0x00,
                   0xB0, 0x07, 0x64, 0x00, 0xB0, 0x07, 0x5A, 0x00, 0x07, 0x50} +
             end)},
        {"header format=0 tracks=1 division=96 spellings=marked\n",
         smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x3E, 0x64, 0x60, 0x80, 0x3C, 0x00,
                   0x00, 0xB0, 0x07, 0x64, 0x00, 0xB0, 0x07, 0x5A, 0x00, 0x07, 0x50} +
             end)},
    };
    tempdir dir;
    for (const auto& c : cases) {
        writetext(dir / "listing.txt", c.header + lines);
        const runresult r = run({MIDIUNDUMP, dir / "listing.txt", dir / "out.mid"});
        ASSERT_EQ(r.status, 0) << c.header << r.err;
        EXPECT_EQ(readtext(dir / "out.mid"), std::string(c.file.begin(), c.file.end())) << c.header;
    }
    writetext(dir / "listing.txt", "header format=0 tracks=1 division=96 spellings=some\n");
    const runresult r = run({MIDIUNDUMP, dir / "listing.txt", dir / "out.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 1: spellings=some is not 'marked'"), std::string::npos) << r.err;
}

// Files that are not valid but that mididump lists whole: each listing
// comes back line for line.
TEST(Undump, FilesListedWholeButInvalidSurviveTheRoundTrip)
{
    const bytes end = {0x00, 0xFF, 0x2F, 0x00};
    struct {
        const char* name;
        bytes file;
    } cases[] = {
        // Bytes after an end of track are read as further events.
        {"two ends of track",
         smf(bytes{0x00, 0x90, 0x3C, 0x40} + end + bytes{0x10, 0x80, 0x3C, 0x00} + end)},
        {"two ends of track in a row", smf(end + end)},
        {"garbage after the end of track", smf(end + bytes{0x10, 0x80, 0x3C, 0x00})},
        // Its length runs over the end of its track, into the next chunk.
        {"meta event past its track's end", mthd(1, 2, 96) +
                                                mtrk({0x00, 0xFF, 0x01, 0x10, 'a', 'b', 'c'}) +
                                                mtrk(bytes{0x00, 0x90, 0x3C, 0x40} + end)},
        // Data bytes with bit 7 set, in every message that has them, also
        // under running status and in a pitch bend range.
        {"data bytes out of range",
         smf(bytes{0x00, 0x90, 0xC8, 0x64, 0x00, 0x3C, 0x80, 0x00, 0x80, 0x3C, 0x90, 0x00, 0xA0,
                   0x3C, 0x90, 0x00, 0xB0, 0x07, 0x90, 0x00, 0xB0, 0x90, 0x01, 0x00, 0xC0, 0x90,
                   0x00, 0xD0, 0x90, 0x00, 0xE0, 0xFF, 0x7F, 0x00, 0xF2, 0xFF, 0x7F, 0x00, 0xF3,
                   0x90, 0x00, 0xB1, 0x65, 0x00, 0x00, 0xB1, 0x64, 0x00, 0x00, 0xB1, 0x06, 0x90} +
             end)},
    };
    tempdir dir;
    for (const auto& c : cases) {
        writefile(dir / "original.mid", c.file);
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, {"--raw", "0x7F5"}}) {
            const roundtrip t = roundtripof(dir / "original.mid", dir, options);
            ASSERT_EQ(t.first.status, 0) << c.name << ": " << t.first.err;
            ASSERT_EQ(t.undump.status, 0) << c.name << ": " << t.undump.err << t.first.out;
            EXPECT_EQ(t.second.out, t.first.out) << c.name;
        }
    }
    // The values out of range are listed as the bytes they were.
    writefile(dir / "original.mid", cases[4].file);
    const std::string listing = run({MIDIDUMP, dir / "original.mid"}).out;
    for (const char* line :
         {"rawevent status=90 length=2 data=C864",
          "rawevent status=90 length=2 data=3C80 spelling=running",
          "rawevent status=E0 length=2 data=FF7F", "rawevent status=F3 length=1 data=90",
          "rawevent status=B1 length=2 data=0690"})
        EXPECT_NE(listing.find(std::string("  ") + line + "\n"), std::string::npos) << line << "\n"
                                                                                    << listing;
}

// Faults in a listing: each names its line (blank and comment lines count),
// and nothing is written.
TEST(Undump, AFaultyLineIsNamedAndNothingIsWritten)
{
    const std::string header = "header format=1 tracks=1 division=96\n";
    const std::string note = "0 0 1 noteon ch=1 note=60 c4 velocity=100\n";
    struct {
        std::string listing;
        int line;  // 0: the listing as a whole
        const char* message;
    } cases[] = {
        {"", 0, "the listing has no header line"},
        {"# only a comment\n\n", 0, "the listing has no header line"},
        {note, 1, "the first line must be the header line"},
        {"header format=1 tracks=1\n", 1, "the event needs division="},
        {"header format=3 tracks=1 division=96\n", 1, "format=3 is not a number from 0 to 2"},
        {"header format=1 tracks=1 division=96 speed=2\n", 1, "the word 'speed=' does not belong"},
        {header + "# a comment\n\n0 0 1 frobnicate\n", 4, "unknown event 'frobnicate'"},
        {header + "0 0 2 endoftrack\n", 2, "track 2 is not one of the header's 1 tracks"},
        {header + "10 0 1 noteon ch=1 note=60 velocity=1\n5 0 1 endoftrack\n", 3,
         "tick 5 is before the previous event of track 1 (tick 10)"},
        {header + "0 0 1 noteon ch=17 note=60 velocity=1\n", 2,
         "ch=17 is not a number from 1 to 16"},
        {header + "0 0 1 noteon ch=1 note=60\n", 2, "the event needs velocity="},
        {header + "0 0 1 noteon ch=1 note=60 velocity=1 loud=yes\n", 2,
         "the word 'loud=' does not belong"},
        {header + "0 0 1 noteon ch=1 note=60 c4 extra velocity=1\n", 2,
         "the word 'extra' does not belong"},
        {header + "0 0 1 sysex length=3 data=43F7\n", 2, "data= holds 2 bytes, length= says 3"},
        {header + "0 0 1 sysex length=1 data=4G\n", 2, "no hex digit"},
        {header + "0 0 1 meta type=7 length=0 data=\n", 2, "type=7 is not two hex digits"},
        {header + "0 0 1 text type=01 text \"open\n", 2, "lacks its closing quote"},
        {header + "0 0 1 text type=01 text \"a\\qb\"\n", 2, "unknown escape"},
        {header + "0 0 1 text type=01 text\n", 2, "needs its text in double quotes"},
        {header + "0 0 1 timesignature numerator=3 denominator=3 clocks=24 thirtyseconds=8\n", 2,
         "denominator=3 is not a power of two"},
        {header + "0 0 1 tempo microseconds=16777216\n", 2, "is not a number from 0 to 16777215"},
        {header + "x 0 1 endoftrack\n", 2, "begins with its tick and its time"},
        {header + "0 0 1\n", 2, "needs a tick, a time, a track and an event"},
        {header + note + "16777216 0 1 endoftrack\n", 3, "a pause of 2^24 ticks or more"},
        // Data bytes the format limits to 0..127 (the reader's warnings say
        // which it met; mididump lists those as raw bytes).
        {header + "0 0 1 noteon ch=1 note=200 velocity=1\n", 2,
         "note=200 is not a number from 0 to 127"},
        {header + "0 0 1 noteoff ch=1 note=1 velocity=128\n", 2,
         "velocity=128 is not a number from 0 to 127"},
        {header + "0 0 1 polypressure ch=1 note=1 pressure=255\n", 2, "pressure=255 is not"},
        {header + "0 0 1 control ch=1 controller=128 value=0\n", 2, "controller=128 is not"},
        {header + "0 0 1 control ch=1 controller=7 value=128\n", 2, "value=128 is not"},
        {header + "0 0 1 programchange ch=1 program=128\n", 2, "program=128 is not"},
        {header + "0 0 1 channelpressure ch=1 pressure=128\n", 2, "pressure=128 is not"},
        {header + "0 0 1 pitchbend ch=1 value=16384\n", 2,
         "value=16384 is not a number from 0 to 16383"},
        {header + "0 0 1 pitchbendrange ch=1 value=128\n", 2, "value=128 is not"},
        {header + "0 0 1 songposition position=16384\n", 2, "position=16384 is not"},
        {header + "0 0 1 songselect song=128\n", 2, "song=128 is not"},
        // A comment ends the fields, wherever it stands.
        {header + "0 0 1 noteon ch=1 # note=60 velocity=1\n", 2, "the event needs note="},
        {header + "0 0 1 endoftrack\r\n0 0 1 endoftrack\r\r\n", 3, "unknown event 'endoftrack"},
        // The lines of bytes outside the tracks: where they stand, once each.
        {"leading length=1 data=00\n" + header, 1, "the first line must be the header line"},
        {header + note + "headerextra length=1 data=00\n", 3,
         "the headerextra line must come before the events, right behind the header line"},
        {header + "0 0 1 endoftrack\nleading length=1 data=00\n", 3,
         "the leading line must come before the events"},
        {header + "leading length=1 data=00\nleading length=1 data=00\n", 3,
         "a second leading line"},
        {header + "trailing length=0 data=\n" + note, 3,
         "the trailing line must be the listing's last"},
        {header + "trailing length=2 data=00\n", 2, "data= holds 1 bytes, length= says 2"},
        {header + "trailing length=1 data=00 extra\n", 2, "the word 'extra' does not belong"},
    };
    tempdir dir;
    const std::string in = dir / "listing.txt";
    const std::string out = dir / "out.mid";
    for (const auto& c : cases) {
        writetext(in, c.listing);
        writetext(out, "old");
        const runresult r = run({MIDIUNDUMP, in, out});
        EXPECT_EQ(r.status, 1) << c.listing;
        const std::string where =
            c.line == 0 ? in + ": " : in + ": line " + std::to_string(c.line) + ": ";
        EXPECT_EQ(r.err.rfind("midiundump: " + where, 0), 0u) << c.listing << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.listing << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(readtext(out), "old") << c.listing;
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"listing.txt", "out.mid"}));
    }
    // Comments, blank lines, events without names or with a time of 0; CR LF
    // line ends; comments after the fields (a # inside a text is no comment).
    for (const std::string& listing :
         {"# edited\n" + header +
              "\n0 0 1 noteon ch=1 note=60 velocity=100\n"
              "0 0 1 text type=01 text \"# no comment\"\n"
              "96 0 1 noteoff ch=1 note=61 velocity=0\n",
          "# edited\r\n" + header.substr(0, header.size() - 1) +
              "\r\n\r\n0 0 1 noteon ch=1 note=60 velocity=100 #loud\r\n"
              "0 0 1 text type=01 text \"# no comment\"   # a comment\r\n"
              "96 0 1 noteoff ch=1 note=61 c#4 velocity=0\t# was 64\r\n"}) {
        writetext(in, listing);
        const runresult r = run({MIDIUNDUMP, in, out});
        ASSERT_EQ(r.status, 0) << listing << r.err;
        EXPECT_EQ(run({MIDIDUMP, out}).out,
                  header.substr(0, header.size() - 1) +
                      " spellings=marked\n"
                      "         0          0   1  noteon ch=1 note=60 c4 velocity=100\n"
                      "         0          0   1  text type=01 text \"# no comment\"\n"
                      "        96        500   1  noteoff ch=1 note=61 c#4 velocity=0\n")
            << listing;
    }
}

// Every file of the corpora that mididump lists whole: dump, undump and
// dump again give the same listing, the rebuilt file has the same bytes
// (none of these files meets an exception of man mididump), and noxtune
// finds it clean.
TEST(Undump, CorpusFilesSurviveTheRoundTrip)
{
    const std::vector<std::string> paths = sharedfiles();
    if (paths.empty())
        GTEST_SKIP() << "no corpus at " << TONKIT_CORPUS_DIR;
    const std::string noxtune = NOXTUNE;
    tempdir dir;
    int dumped = 0;
    for (const std::string& path : paths) {
        const roundtrip t = roundtripof(path, dir);
        if (t.first.status != 0)
            continue;
        ++dumped;
        ASSERT_EQ(t.undump.status, 0) << path << ": " << t.undump.err;
        EXPECT_EQ(t.second.out, t.first.out) << path;
        EXPECT_TRUE(readtext(dir / "rebuilt.mid") == readtext(path)) << path;
        if (!noxtune.empty()) {
            const runresult check = run({noxtune, dir / "rebuilt.mid"});
            EXPECT_EQ(check.status, 0) << path;
            EXPECT_EQ(check.out.find("not a valid midi file"), std::string::npos) << path;
            EXPECT_NE(check.out.find("Errors:  ...............     0"), std::string::npos)
                << path << ": " << check.out;
        }
    }
    std::printf("%zu files, %d dumped and rebuilt\n", paths.size(), dumped);
    EXPECT_GT(dumped, 0);
}

// The tempo at tick 0 edited in the listing: the rebuilt file differs from
// the original in the tempo's three bytes alone; a file without a tempo at
// tick 0 gains one event (seven bytes) at the start of its first track.
TEST(Undump, EditingTheTempoKeepsEveryOtherByte)
{
    const std::vector<std::string> paths = sharedfiles();
    if (paths.empty())
        GTEST_SKIP() << "no corpus at " << TONKIT_CORPUS_DIR;
    tempdir dir;
    int edited = 0, gained = 0;
    for (const std::string& path : paths) {
        const runresult dump = run({MIDIDUMP, path});
        if (dump.status != 0)
            continue;
        std::string listing = dump.out;
        const std::string original = readtext(path);
        // The first tempo line at tick 0: "         0          0   T  tempo microseconds=N".
        const std::regex tempo("(^|\n)( +0 +[0-9]+ +[0-9]+  tempo microseconds=)[0-9]+");
        std::smatch m;
        const bool found = std::regex_search(listing, m, tempo);
        if (found)
            listing.replace(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)),
                            m.str(1) + m.str(2) + "600000");
        else
            // Behind the header line and the lines of bytes before the first track.
            listing.insert(std::regex_search(listing, m,
                                             std::regex("^[^ ][^\n]*\n(leading [^\n]*\n)?"
                                                        "(headerextra [^\n]*\n)?"))
                               ? static_cast<size_t>(m.length(0))
                               : 0,
                           "0 0 1 tempo microseconds=600000\n");
        writetext(dir / "listing.txt", listing);
        const runresult undump = run({MIDIUNDUMP, dir / "listing.txt", dir / "rebuilt.mid"});
        ASSERT_EQ(undump.status, 0) << path << ": " << undump.err;
        const std::string rebuilt = readtext(dir / "rebuilt.mid");
        if (found) {
            ++edited;
            ASSERT_EQ(rebuilt.size(), original.size()) << path;
            size_t first = 0, last = 0, n = 0;
            for (size_t i = 0; i < rebuilt.size(); ++i)
                if (rebuilt[i] != original[i]) {
                    if (n++ == 0)
                        first = i;
                    last = i;
                }
            EXPECT_TRUE(n == 0 || last - first <= 2)
                << path << ": bytes " << first << " to " << last << " differ";
        } else {
            ++gained;
            // The first track's chunk length grows by 7; its events follow the new one.
            ASSERT_EQ(rebuilt.size(), original.size() + 7) << path;
            const size_t data = original.find("MTrk") + 8;
            EXPECT_EQ(rebuilt.substr(0, data - 4), original.substr(0, data - 4)) << path;
            EXPECT_EQ(rebuilt.substr(data, 7), std::string("\x00\xFF\x51\x03\x09\x27\xC0", 7))
                << path;
            EXPECT_EQ(rebuilt.substr(data + 7), original.substr(data)) << path;
        }
    }
    std::printf("%d files with a tempo at tick 0 edited, %d gained one\n", edited, gained);
    EXPECT_GT(edited + gained, 0);
}

// Every file of the peer suites that mididump lists whole, whatever its
// name and however broken: dump, undump and dump again give the same
// listing, and the rebuilt file has the same bytes.
TEST(Undump, PeerSuiteFilesListedWholeSurviveTheRoundTrip)
{
    const std::vector<std::string> paths = peersuitefiles();
    if (paths.empty())
        GTEST_SKIP() << "no peer suites at " << TONKIT_PEER_DIR;
    tempdir dir;
    int listed = 0;
    for (const std::string& path : paths) {
        const roundtrip t = roundtripof(path, dir);
        if (t.first.status != 0)
            continue;
        ++listed;
        ASSERT_EQ(t.undump.status, 0) << path << ": " << t.undump.err;
        EXPECT_EQ(t.second.out, t.first.out) << path;
        EXPECT_TRUE(readtext(dir / "rebuilt.mid") == readtext(path)) << path;
    }
    std::printf("%zu files, %d listed whole and rebuilt\n", paths.size(), listed);
    EXPECT_GT(listed, 0);
}

}  // namespace
