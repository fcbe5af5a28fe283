// --strict: every oddity of a file named with its track and byte, in the
// --why lines, in the plain form and as JSON; counted by --status.
#include "expect.h"
#include "programs.h"

#include <gtest/gtest.h>

namespace {

// Builds small MIDI files in memory, each with one kind of flaw, and checks how a scan of them
// reports it. The helpers wrap or extend a valid file, and each table row pairs the resulting
// bytes with the text, track, offset and count expected. The parameterised test writes a row's
// bytes to a fresh folder, scans them in the text and JSON forms with both programs, then scans
// again without --strict to see the report vanish. Two further tests cover a file with no oddity
// and the totals over several files.
bytes le32(uint32_t v)
{
    // Low byte first whatever the host's byte order, as RIFF sizes are stored: 46 gives 2E 00 00
    // 00.
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The note events of cleanmidi() without their end of track (12 bytes with it).
const bytes notes = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0};

// A RIFF file of type RMID around a MIDI file, as Windows wrote them.
bytes riff(const bytes& midi)
{
    // The outer size counts all that follows it: RMID, data and the inner size take 12 bytes, so a
    // MIDI file of 34 bytes gives 46. The MIDI header then starts at byte 20, the offset the riff
    // case expects.
    return bytes{'R', 'I', 'F', 'F'} + le32(static_cast<uint32_t>(midi.size() + 12)) +
           bytes{'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'} +
           le32(static_cast<uint32_t>(midi.size())) + midi;
}

// A MacBinary header (name length, name, zeros) of 128 bytes before it.
bytes macbinary(const bytes& midi)
{
    bytes head(128, 0);
    head[1] = 5;
    // Fills bytes 2 to 6 and leaves out the literal's terminating zero; the count must agree with
    // the length stored in head[1].
    for (int i = 0; i < 5; ++i)
        head[2 + i] = static_cast<uint8_t>("F.MID"[i]);
    return head + midi;
}

struct oddcase {
    // Also becomes the end of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    bytes content;
    std::string text;  // the oddity
    uint16_t track;    // 0: outside the tracks
    // Counted from the start of the whole file, any wrapper included. For a repeated oddity it is
    // the place of the first one.
    int32_t offset;
    uint32_t count;
    // Also decides the verdict expected in the plain form and the exit status expected without
    // --strict.
    std::string reason;  // the --why line of a file that is not clean, or ""
};

// Without this, GoogleTest would print the raw bytes of the struct in its messages.
void PrintTo(const oddcase& c, std::ostream* os) { *os << c.name; }

std::string place(const oddcase& c)
{
    // Track 0 and a count of 1 are left out of the text. The keypressure case gives " in track 1
    // at byte 23 (2 times)", the riff case just " at byte 20".
    return (c.track > 0 ? " in track " + std::to_string(c.track) : "") + " at byte " +
           std::to_string(c.offset) +
           (c.count > 1 ? " (" + std::to_string(c.count) + " times)" : "");
}

std::string jsontext(const std::string& text)
{
    // Escapes quotes only, which the chunk names in the table need. A new case whose text holds a
    // backslash or a control character would need more.
    std::string out;
    for (const char c : text)
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
}

class Strict : public testing::TestWithParam<oddcase> {};

TEST_P(Strict, EveryOddityIsNamedWithItsPlace)
{
    const oddcase& c = GetParam();
    tempdir d;
    d.file("F.MID", c.content);
    const std::string odd = "F.MID: odd: " + c.text + place(c) + "\n";
    const std::string reason = c.reason.empty() ? "" : "F.MID: " + c.reason + "\n";
    for (const std::string& program : {progress, listing}) {
        SCOPED_TRACE(program);
        const runresult why = scan(d, {"--strict", "--why", "--status", "F.MID"}, program);
        // Compares everything before the summary, so an extra oddity or a stray line fails the
        // test as well as a missing one.
        EXPECT_EQ(why.out.substr(0, why.out.find("File(s)")), reason + odd);
        // An oddity alone makes the status 1 under --strict, even where the file is otherwise
        // valid.
        EXPECT_EQ(why.status, 1);

        // The plain form gives the same line after the verdict (the
        // listing build lists a clean file: it has no virus).
        const runresult plain = scan(d, {"--strict", "F.MID"}, program);
        const std::string verdict = !c.reason.empty()    ? "F.MID: not a valid midi file\n"
                                    : program == listing ? "F.MID: contains no viruses\n"
                                                         : "";
        EXPECT_EQ(plain.out.substr(0, plain.out.find("File(s)")), verdict + odd);

        const runresult json = scan(d, {"--strict", "--json", "F.MID"}, program);
        // The closing bracket right after the count proves that this is the only oddity in the
        // list. Track and count are written here even when they are 0 and 1, unlike in the text
        // form.
        EXPECT_NE(json.out.find(",\"oddities\":[{\"text\":\"" + jsontext(c.text) +
                                "\",\"track\":" + std::to_string(c.track) +
                                ",\"offset\":" + std::to_string(c.offset) +
                                ",\"count\":" + std::to_string(c.count) + "}]"),
                  std::string::npos)
            << json.out;
    }
    // Without --strict none of it shows, and the status is as ever.
    const runresult why = scan(d, {"--why", "--status", "F.MID"});
    EXPECT_EQ(why.out.find("odd: "), std::string::npos) << why.out;
    // A file that is not valid keeps its status of 1 here; one that is merely odd goes back to 0.
    EXPECT_EQ(why.status, c.reason.empty() ? 0 : 1);
    const runresult json = scan(d, {"--json", "F.MID"});
    EXPECT_EQ(json.out.find("oddities"), std::string::npos) << json.out;
}

// Offsets can be worked out from the layout: 14 bytes of file header and 8 of track header put the
// track's first delta time at byte 22 and its first event at 23. The 8 bytes of notes end at 30,
// so an end of track after one more delta byte is at 31. Running status is reported at the data
// byte that relies on it: in runningacrossmeta the events before it fill bytes 22 to 30, its delta
// is 31, and it stands at 32. An overlong delta or length is reported where that number starts, 22
// and 25.
INSTANTIATE_TEST_SUITE_P(
    Noxtune, Strict,
    testing::Values(
        oddcase{"riff", riff(cleanmidi()), "the header behind a RIFF wrapper", 0, 20, 1, ""},
        oddcase{"macbinary", macbinary(cleanmidi()), "the header behind a MacBinary wrapper", 0,
                128, 1, ""},
        oddcase{"straybyte", bytes{0x0A} + cleanmidi(), "the header behind 1 other byte", 0, 1, 1,
                ""},
        oddcase{"headerlength",
                bytes{'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0, 96, 0, 0} + mtrk(noteevents()),
                "a header chunk of 8 bytes, not 6", 0, 0, 1, ""},
        oddcase{"nodivision", mthd(0, 1, 0) + mtrk(noteevents()),
                "a division of 0 ticks per quarter note", 0, 12, 1, ""},
        oddcase{"otherchunk",
                mthd(1, 2, 96) + mtrk(noteevents()) + bytes{'J', 'u', 'n', 'k', 0, 0, 0, 3, 1, 2, 3},
                "a chunk \"Junk\" of 3 bytes, not a track", 2, 34, 1,
                "not valid: missing midi track MTrk in track 2 at byte 34"},
        oddcase{"trailing", cleanmidi() + bytes{1, 2, 3}, "3 bytes after the last track", 0, 34, 1,
                ""},
        oddcase{"trailingzeros", cleanmidi() + bytes{0, 0, 0, 0},
                "4 zero bytes after the last track", 0, 34, 1, ""},
        oddcase{"secondfile", cleanmidi() + cleanmidi(),
                "a second MIDI file after the last track (34 bytes)", 0, 34, 1, ""},
        oddcase{"extratrack", cleanmidi() + mtrk(noteevents()),
                "a track beyond the header's count after the last track (20 bytes)", 0, 34, 1, ""},
        oddcase{"trailingchunk", cleanmidi() + bytes{'X', 'F', 'I', 'H', 0, 0, 0, 2, 0, 0},
                "a chunk \"XFIH\" after the last track (10 bytes)", 0, 34, 1, ""},
        oddcase{"noendoftrack", smf(notes), "a track that ends without an end of track", 1, 30, 1,
                ""},
        oddcase{"endoftracklength", smf(notes + bytes{0x00, 0xFF, 0x2F, 0x02, 0, 0}),
                "an end of track that declares 2 bytes", 1, 31, 1, ""},
        oddcase{"afterendoftrack", smf(noteevents() + bytes{0x00, 0xFE}),
                "2 bytes after the end of track", 1, 34, 1, ""},
        oddcase{"shorttempo", smf(bytes{0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1} + eot),
                "a tempo of 2 bytes, not 3", 1, 23, 1, ""},
        oddcase{"shorttimesignature", smf(bytes{0x00, 0xFF, 0x58, 0x03, 4, 2, 24} + eot),
                "a time signature of 3 bytes, not 4", 1, 23, 1, ""},
        oddcase{"keyrange", smf(bytes{0x00, 0xFF, 0x59, 0x02, 0x08, 0x00} + eot),
                "a key signature out of range (8 sharps, mode 0)", 1, 23, 1, ""},
        oddcase{"keymode", smf(bytes{0x00, 0xFF, 0x59, 0x02, 0xFD, 0x02} + eot),
                "a key signature out of range (3 flats, mode 2)", 1, 23, 1, ""},
        oddcase{"tempozero", smf(bytes{0x00, 0xFF, 0x51, 0x03, 0, 0, 0} + eot),
                "a tempo of 0 microseconds per quarter note", 1, 23, 1, ""},
        oddcase{"pitchbend", smf(bytes{0x00, 0xE0, 0x00, 0x80} + eot),
                "a data byte of 0x80 or above in a pitch bend", 1, 23, 1, ""},
        oddcase{"channelpressure", smf(bytes{0x00, 0xD0, 0x90} + eot),
                "a data byte of 0x80 or above in a channel pressure", 1, 23, 1, ""},
        oddcase{"keypressure", smf(bytes{0x00, 0xA0, 60, 0x80, 0x00, 0xA0, 0x81, 0} + eot),
                "a data byte of 0x80 or above in a key pressure", 1, 23, 2, ""},
        oddcase{"realtime", smf(bytes{0x00, 0xF8} + notes + bytes{0x00, 0xF8} + eot),
                "a real-time message (F8)", 1, 23, 2, ""},
        oddcase{"systemcommon", smf(bytes{0x00, 0xF3, 0x01} + eot), "a system common message (F3)",
                1, 23, 1, ""},
        oddcase{"runningacrossmeta",
                smf(bytes{0x00, 0x90, 60, 64, 0x00, 0xFF, 0x01, 0x01, 'x', 0x00, 60, 0} + eot),
                "running status across a meta event", 1, 32, 1, ""},
        oddcase{"runningacrosssysex",
                smf(bytes{0x00, 0x90, 60, 64, 0x00, 0xF0, 0x01, 0xF7, 0x00, 60, 0} + eot),
                "running status across a system exclusive message", 1, 31, 1, ""},
        oddcase{"sysexlength", smf(bytes{0x00, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7} + eot),
                "a system exclusive message whose length field is missing or wrong", 1, 23, 1, ""},
        oddcase{"longdelta", smf(bytes{0x80, 0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0} + eot),
                "a delta time written in more bytes than it needs", 1, 22, 1, ""},
        oddcase{"longlength", smf(bytes{0x00, 0xFF, 0x01, 0x80, 0x01, 'x'} + eot),
                "a length written in more bytes than it needs", 1, 25, 1, ""}),
    [](const testing::TestParamInfo<oddcase>& info) { return std::string(info.param.name); });

// Does not clash with the parameterised suite of the same name, which GoogleTest registers as
// Noxtune/Strict.
TEST(Strict, ACleanFileHasNone)
{
    tempdir d;
    d.file("F.MID", cleanmidi());
    const runresult why = scan(d, {"--strict", "--why", "--status", "F.MID"});
    EXPECT_EQ(why.out, summary(1, 1, 0));
    EXPECT_EQ(why.status, 0);
    const runresult json = scan(d, {"--strict", "--json", "F.MID"});
    // Under --strict the list is present even when empty, so a reader can tell "none found" from
    // "not looked for".
    EXPECT_NE(json.out.find(",\"oddities\":[]}"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(",\"odd\":0,\"oddities\":{}}}"), std::string::npos) << json.out;
}

// The summary by reason counts each kind of oddity once per file that has it.
TEST(Strict, TheSummaryCountsFilesByKind)
{
    tempdir d;
    d.file("a.mid", cleanmidi() + bytes{1});
    d.file("b.mid", smf(bytes{0x00, 0xF8, 0x00, 0xF8} + eot));
    // Falls under both kinds. Its two zero bytes count as the same kind as the nonzero byte of
    // a.mid, though single files word them differently.
    d.file("c.mid", smf(bytes{0x00, 0xFA} + eot) + bytes{0, 0});
    d.file("d.mid", truncatedmidi());
    const runresult why = scan(d, {"--strict", "--why", "*.mid"});
    // If the heading is missing, substr throws std::out_of_range and the test fails there.
    EXPECT_EQ(why.out.substr(why.out.find("Reasons:")),
              reasons({{1, "not valid: unexpected end of file"},
                       {2, "odd: bytes after the last track"},
                       {2, "odd: a real-time message inside a track"}}));
    const runresult json = scan(d, {"--strict", "--json", "*.mid"});
    // "odd" counts files, not oddities: a, b and c make 3, while the kinds add up to 4 because
    // c.mid is in both. The two messages in b.mid count once, and d.mid appears only among the
    // reasons.
    EXPECT_NE(json.out.find(",\"reasons\":{\"not valid: unexpected end of file\":1},\"odd\":3,"
                            "\"oddities\":{\"bytes after the last track\":2,\"a real-time message "
                            "inside a track\":2}}}\n"),
              std::string::npos)
        << json.out;
}

}  // namespace
