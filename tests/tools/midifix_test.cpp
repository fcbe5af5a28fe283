// midifix run as a user runs it: one small file per mend, the bytes it
// writes, the changes it says and its exit status.
#include "programs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// MIDI files store numbers high byte first: 96 becomes 00 60. The casts keep just the low eight
// bits, which is what splits the value.
bytes be16bytes(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// A track chunk with a length field of its own.
bytes chunk(const char* tag, uint32_t length, const bytes& content)
{
    // Exactly four characters of the tag are taken, without its terminating zero, so a shorter tag
    // would be read past its end. The length is written as given and never compared with the
    // content; that is how the cases make chunks that claim 256 bytes and hold 11.
    return bytes(tag, tag + 4) + be32bytes(length) + content;
}

// The header data is six bytes whatever length says, so header(0, 1, 0x100) declares 256 bytes and
// still holds six. The division is fixed at 96, as in song, so that a mended file can equal song
// byte for byte.
bytes header(uint16_t format, uint16_t ntracks, uint32_t length = 6)
{
    return chunk("MThd", length, be16bytes(format) + be16bytes(ntracks) + be16bytes(96));
}

// Two notes on channel 1, the second under running status.
const bytes notes{0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00};
// The offsets in the expected messages follow from this layout: MThd chunk at 0 to 13, MTrk at 14,
// its length field at 18, the first delta time at 22, the second at 26, the end of track at 29,
// and 33 bytes in all. This must stay below notes, since objects at namespace scope in one file
// are initialised in the order they are defined.
const bytes song = smf(notes + eot);

// The wrapper puts 20 bytes before the MIDI data: RIFF and its size, RMID, then data and its size.
bytes riff(const bytes& data)
{
    // RIFF sizes are little-endian, the reverse of the MIDI fields, so be32bytes cannot serve
    // here.
    const auto le32 = [](uint32_t v) {
        return bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                     static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    };
    // The outer size counts everything after itself. For the 33 bytes of song the data chunk says
    // 33 and the RIFF chunk 45: 4 for RMID, 8 for the data chunk's tag and size, and the 33.
    const bytes body = bytes{'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'} +
                       le32(static_cast<uint32_t>(data.size())) + data;
    return bytes{'R', 'I', 'F', 'F'} + le32(static_cast<uint32_t>(body.size())) + body;
}

// A MacBinary header is 128 bytes long; the MIDI data starts right behind it, at byte 128.
bytes macbinary(const bytes& data)
{
    bytes head(128, 0);
    // Byte 1 holds the length of the name that starts at byte 2. It must change together with the
    // name below, which has eight characters. The other bytes stay zero.
    head[1] = 8;
    const std::string name = "song.mid";
    std::copy(name.begin(), name.end(), head.begin() + 2);
    return head + data;
}

// What one run left behind. The defaults describe a run that wrote no file, so an empty out alone
// does not tell a missing OUT from an empty one; written does.
struct outcome {
    int status = -1;
    bytes out;
    bool written = false;
    std::vector<std::string> changes;  // the change lines, without "midifix: IN: "
    std::string last;                  // the outcome line, the same way
    // Standard error as it came, with the paths still in it, for the failure messages of the
    // tests.
    std::string err;
};

// midifix IN OUT with options, IN holding in.
outcome mend(const bytes& in, const std::vector<std::string>& options = {})
{
    // Each call works in a folder of its own, so OUT does not exist before the run and written can
    // only mean that this run made it.
    tempdir dir;
    dir.file("in.mid", in);
    std::vector<std::string> command{MIDIFIX};
    // Options go before the two file names.
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(dir / "in.mid");
    command.push_back(dir / "out.mid");
    const runresult r = run(command);
    outcome o;
    o.status = r.status;
    o.err = r.err;
    o.written = exists(dir / "out.mid");
    if (o.written)
        o.out = readfile(dir / "out.mid");
    // The folder's path is not known beforehand, so it is taken out of the lines; otherwise they
    // could not be compared with fixed text.
    const std::string prefix = "midifix: " + (dir / "in.mid") + ": ";
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        // rfind from position 0 matches at the start of the line only. A line without the prefix
        // is kept whole, which the JSON test needs: those lines begin with a brace.
        if (line.rfind(prefix, 0) == 0)
            line = line.substr(prefix.size());
        // Just the first mention of the OUT path in a line is replaced, so the outcome line can be
        // compared as "written to OUT".
        const size_t out = line.find(dir / "out.mid");
        if (out != std::string::npos)
            line.replace(out, (dir / "out.mid").size(), "OUT");
        o.changes.push_back(line);
    }
    // The last line is the outcome and the ones before it are the changes, in the order they were
    // printed. With nothing on standard error both stay empty; back() on an empty vector would be
    // undefined.
    if (!o.changes.empty()) {
        o.last = o.changes.back();
        o.changes.pop_back();
    }
    return o;
}

// The fields are filled by position in cases(), so a field added or moved here shifts the meaning
// of each row there.
struct mendcase {
    const char* name;
    bytes in;
    bytes out;  // what OUT holds
    std::vector<std::string> changes;
    // In the table 0 goes with mends that cost no event within the song, such as a clipped byte or
    // dropped trailing bytes, and 1 with those that drop events.
    int status;
    std::vector<std::string> options;
};

const bytes trailing{0x00, 0x00, 0x1A};
// Format 1 with two equal tracks: the result expected wherever a second track has to survive the
// mending of the first or of the header.
const bytes two = tracksfile({notes + eot, notes + eot});

// Time must survive a dropped event. In the real-time case the deltas 0x10 before F8 and 0x50
// after it add up to 0x60, so the result is song; in the --drop-bad case the note-off keeps its
// delta of 0x60. A new row needs its changes in the order they are reported and offsets that count
// from 0 in the input, not in the mended file.
std::vector<mendcase> cases()
{
    // The delta 88 80 80 00 is 8 shifted left by 21, or 16777216 ticks. It starts at byte 26,
    // behind the four bytes of the first note, and the one note-off behind it is the event counted
    // as dropped.
    const bytes pause24{0x00, 0x90, 0x3C, 0x40, 0x88, 0x80, 0x80, 0x00, 0x80, 0x3C, 0x00};
    // 720000 ticks at 96 a quarter and 120 a minute: 3750 s, an hour by the
    // readers' estimate; the note behind it is read, the rest is not.
    const bytes hour = bytes{0x00, 0x90, 0x3C, 0x40} + varlen(720000) +
                       bytes{0x80, 0x3C, 0x00, 0x00, 0x90, 0x3E, 0x40};
    // A track of many such pauses is read on behind them only so far.
    bytes pauses;
    // Each round adds 7 bytes, 140000 in all. The expected message counts 3 events, which take 21
    // bytes, and gives the remaining 139979 as bytes; the end of track is not among them. As the
    // very first delta is already too long, only the end of track is left. Changing the number of
    // rounds changes the number in that message.
    for (int i = 0; i < 20000; ++i)
        pauses = pauses + bytes{0x88, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40};
    // The lying chunk length of 30 is chosen with care: 11 bytes of the first track plus the 19 of
    // the whole second chunk. It ends exactly at the end of the file, so only the end of track
    // inside it shows that it is wrong, and the second track must be found again.
    return {
        {"a valid file comes back byte for byte", song, song, {}, 0, {}},
        {"a header behind a RIFF wrapper",
         riff(song),
         song,
         {"byte 0: the header stands behind a RIFF wrapper: unwrapped"},
         0,
         {}},
        {"a header behind a MacBinary header",
         macbinary(song),
         song,
         {"byte 0: the header stands behind a MacBinary header: unwrapped"},
         0,
         {}},
        {"a header behind stray bytes",
         bytes{0x0D, 0x0A} + song,
         song,
         {"byte 0: the header stands behind 2 stray bytes: unwrapped"},
         0,
         {}},
        {"bytes after the last track",
         song + trailing,
         song,
         {"byte 33: 3 bytes after the last track: dropped"},
         0,
         {}},
        {"bytes after the last track kept",
         song + trailing,
         song + trailing,
         {},
         0,
         {"--keep-trailing"}},
        {"two songs joined",
         song + song,
         song,
         {"byte 33: 33 bytes after the last track (another MIDI file): dropped"},
         0,
         {}},
        {"a chunk length past the end of the file",
         header(0, 1) + chunk("MTrk", 256, notes + eot),
         song,
         {"track 1, byte 18: chunk length 256 runs past the end of the file: set to 11"},
         0,
         {}},
        {"a chunk length past its end of track",
         header(1, 2) + chunk("MTrk", 30, notes + eot) + mtrk(notes + eot),
         two,
         {"track 1, byte 18: chunk length 30 runs past its end of track: set to 11"},
         0,
         {}},
        {"a track cut off inside an event",
         header(0, 1) + chunk("MTrk", 11, {0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C}),
         smf(bytes{0x00, 0x90, 0x3C, 0x40} + eot),
         {"track 1, byte 18: chunk length 11 runs past the end of the file: set to 6",
          "track 1, byte 26: the last event is cut off by the end of the track: the track ends "
          "after its last whole event, 2 bytes dropped"},
         1,
         {}},
        {"an end of track cut off",
         header(0, 1) + chunk("MTrk", 11, notes + bytes{0x00, 0xFF, 0x2F}),
         song,
         {"track 1, byte 18: chunk length 11 runs past the end of the file: set to 10",
          "track 1, byte 29: end of track cut off: written whole"},
         0,
         {}},
        {"a missing end of track",
         smf(notes),
         song,
         {"track 1, byte 29: no end of track: one added"},
         0,
         {}},
        {"a byte after the end of track",
         smf(notes + eot + bytes{0x2A}),
         song,
         {"track 1, byte 33: 1 byte after the end of track: dropped"},
         0,
         {}},
        {"an event after the end of track",
         smf(notes + eot + bytes{0x00, 0x3E, 0x40}),
         song,
         {"track 1, byte 33: 3 bytes after the end of track (1 event): dropped"},
         1,
         {}},
        {"an end of track that declares data",
         smf(notes + bytes{0x00, 0xFF, 0x2F, 0x02, 0x01, 0x02}),
         song,
         {"track 1, byte 30: end of track declares 2 bytes of data: written without them"},
         0,
         {}},
        {"a real-time byte, its time kept",
         smf(bytes{0x00, 0x90, 0x3C, 0x40, 0x10, 0xF8, 0x50, 0x3C, 0x00} + eot),
         song,
         {"track 1, byte 27: real-time byte F8 in a track: dropped"},
         1,
         {}},
        {"statuses the reader refuses",
         smf(bytes{0x00, 0xF4, 0x00, 0xF1, 0x7F} + notes + eot),
         song,
         {"track 1, byte 23: status F4 that readers refuse: dropped",
          "track 1, byte 25: status F1 7F that readers refuse: dropped"},
         1,
         {}},
        {"a data byte of 0x80 in a pitch bend, clipped",
         smf(bytes{0x00, 0xE0, 0x00, 0x80} + eot),
         smf(bytes{0x00, 0xE0, 0x00, 0x7F} + eot),
         {"track 1, byte 23: data byte 80 in pitchbend: clipped to 7F"},
         0,
         {}},
        {"a data byte of 0x80 in a note, dropped",
         smf(bytes{0x00, 0x90, 0x3C, 0x80, 0x60, 0x80, 0x3C, 0x00} + eot),
         smf(bytes{0x60, 0x80, 0x3C, 0x00} + eot),
         {"track 1, byte 23: data byte 80 in noteon: event dropped"},
         1,
         {"--drop-bad"}},
        {"a data byte of 0x80 inside a system exclusive message",
         smf(bytes{0x00, 0xF0, 0x03, 0x41, 0x81, 0xF7} + eot),
         smf(bytes{0x00, 0xF0, 0x03, 0x41, 0x7F, 0xF7} + eot),
         {"track 1, byte 23: data byte 81 in a system exclusive message: clipped to 7F"},
         0,
         {}},
        {"a tempo of 2 bytes",
         smf(bytes{0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1} + notes + eot),
         song,
         {"track 1, byte 23: tempo of 2 bytes (readers take 3): dropped"},
         1,
         {}},
        {"a key signature out of range",
         smf(bytes{0x00, 0xFF, 0x59, 0x02, 0x08, 0x00} + notes + eot),
         song,
         {"track 1, byte 23: key signature out of range (8 sharps, mode 0): dropped"},
         1,
         {}},
        {"a system exclusive message without its final F7",
         smf(bytes{0x00, 0xF0, 0x03, 0x41, 0x42, 0x43} + eot),
         smf(bytes{0x00, 0xF0, 0x04, 0x41, 0x42, 0x43, 0xF7} + eot),
         {"track 1, byte 23: system exclusive message without its final F7: F7 added"},
         0,
         {}},
        {"a system exclusive message without a length field",
         smf(bytes{0x00, 0xF0, 0x41, 0x42, 0xF7} + eot),
         smf(bytes{0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7} + eot),
         {"track 1, byte 23: system exclusive message without a length field: length field "
          "written"},
         0,
         {}},
        {"running status after a system exclusive message",
         smf(bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0xF7, 0x60, 0x3C, 0x00} + eot),
         smf(bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0xF7, 0x60, 0x90, 0x3C, 0x00} + eot),
         {"track 1, byte 31: running status after a system message: status 90 written"},
         0,
         {}},
        {"a delta time of four bytes that does not end",
         smf(bytes{0x80, 0x80, 0x80, 0x80, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00} + eot),
         song,
         {"track 1, byte 26: delta time of four bytes that does not end: written whole"},
         0,
         {}},
        {"a track count above the tracks there",
         header(0, 2) + mtrk(notes + eot),
         song,
         {"byte 10: track count 2: set to 1, the tracks there"},
         0,
         {}},
        {"format 0 with two tracks",
         header(0, 2) + mtrk(notes + eot) + mtrk(notes + eot),
         two,
         {"byte 8: format 0 with 2 tracks: set to 1"},
         0,
         {}},
        {"a format outside 0 to 2",
         header(5, 1) + mtrk(notes + eot),
         song,
         {"byte 8: format 5: set to 0"},
         0,
         {}},
        {"a header length that ends nowhere",
         header(0, 1, 0x100) + mtrk(notes + eot),
         song,
         {"byte 4: header length 256: set to 6"},
         0,
         {}},
        {"an unknown chunk where a track is due",
         header(0, 1) + chunk("Junk", 2, {0x01, 0x02}) + mtrk(notes + eot),
         song,
         {"byte 14: unknown chunk 'Junk' of 2 bytes: dropped"},
         0,
         {}},
        {"an unknown chunk kept behind the tracks",
         header(0, 1) + chunk("Junk", 2, {0x01, 0x02}) + mtrk(notes + eot),
         song + chunk("Junk", 2, {0x01, 0x02}),
         {"byte 14: unknown chunk 'Junk' of 2 bytes: kept behind the tracks"},
         0,
         {"--keep-unknown"}},
        {"an unknown chunk behind the tracks kept",
         song + chunk("XFIH", 1, {0x07}),
         song + chunk("XFIH", 1, {0x07}),
         {},
         0,
         {"--keep-unknown"}},
        {"stray bytes between tracks",
         header(1, 2) + mtrk(notes + eot) + bytes{0x00, 0x00} + mtrk(notes + eot),
         two,
         {"byte 33: 2 stray bytes between chunks: dropped"},
         0,
         {}},
        {"a fault ends its track, the next one is kept",
         tracksfile({bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x81, 0x81, 0x81, 0x81, 0x01} + eot,
                     notes + eot}),
         tracksfile({bytes{0x00, 0x90, 0x3C, 0x40} + eot, notes + eot}),
         {"track 1, byte 26: end of sysex not found: the track ends after its last whole event, "
          "11 bytes dropped"},
         1,
         {}},
        {"a data byte without running status",
         tracksfile({bytes{0x00, 0x3C, 0x40} + eot, notes + eot}),
         tracksfile({eot, notes + eot}),
         {"track 1, byte 22: illegal midi command 3C: the track ends after its last whole event, "
          "7 bytes dropped"},
         1,
         {}},
        {"a pause of 2^24 ticks",
         smf(pause24 + eot),
         smf(bytes{0x00, 0x90, 0x3C, 0x40} + eot),
         {"track 1, byte 26: a pause of 16777216 ticks that readers cannot place: the track ends "
          "there, 1 event after it dropped"},
         1,
         {}},
        {"a pause of an hour",
         smf(hour + eot),
         smf(bytes{0x00, 0x90, 0x3C, 0x40} + eot),
         {"track 1, byte 29: a pause of 720000 ticks that readers cannot place: the track ends "
          "there, 2 events after it dropped"},
         1,
         {}},
        {"a track of many pauses",
         smf(pauses + eot),
         smf(eot),
         {"track 1, byte 22: a pause of 16777216 ticks that readers cannot place: the track ends "
          "there, 3 events and the 139979 bytes behind them after it dropped"},
         1,
         {}},
    };
}

TEST(Midifix, EachMend)
{
    // The trace names the row in each failure, and the expectations do not stop the loop, so one
    // run reports all the rows that fail.
    for (const mendcase& c : cases()) {
        SCOPED_TRACE(c.name);
        const outcome o = mend(c.in, c.options);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out) << o.err;
        EXPECT_EQ(o.changes, c.changes) << o.err;
        const size_t n = c.changes.size();
        // With changes, only the start of the outcome line is compared, such as "1 change" or "2
        // changes"; the number must equal the count of change lines. The full wording is checked
        // in LossesAreCounted.
        if (n == 0)
            EXPECT_EQ(o.last, "nothing to mend");
        else
            EXPECT_EQ(o.last.rfind(std::to_string(n) + (n == 1 ? " change" : " changes"), 0), 0u)
                << o.last;
        // What was written reads again with nothing to mend.
        if (o.written && c.options.empty()) {
            // Rows with options are left out because this second run has none: the trailing bytes
            // that --keep-trailing preserved would be dropped now.
            const outcome again = mend(o.out);
            EXPECT_EQ(again.out, o.out);
            EXPECT_EQ(again.last, "nothing to mend") << again.err;
        }
    }
}

TEST(Midifix, LossesAreCounted)
{
    // F8 and FE are both real-time bytes, each behind a delta of its own, so they make two changes
    // and two lost events.
    const outcome o = mend(smf(bytes{0x00, 0xF8, 0x00, 0xFE} + notes + eot));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.last, "2 changes, 2 events dropped; written to OUT");
}

TEST(Midifix, NoHeaderWritesNothing)
{
    // An empty file, a header chunk that ends right after its length field, and 3000 bytes with no
    // header in them. The last one needs parentheses: braces would make a list of two elements.
    for (const bytes& in : {bytes{}, bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6}, bytes(3000, 'x')}) {
        const outcome o = mend(in);
        EXPECT_EQ(o.status, 2);
        EXPECT_FALSE(o.written);
        EXPECT_EQ(o.last, "no MIDI header: nothing written");
    }
}

TEST(Midifix, JsonLines)
{
    // The input path stays in these lines, since mend strips only the plain prefix.
    const outcome o = mend(smf(bytes{0x00, 0xF8} + notes + eot), {"--json"});
    EXPECT_EQ(o.status, 1);
    // This has to be an ASSERT, because the next line takes element 0.
    ASSERT_EQ(o.changes.size(), 1u) << o.err;
    const std::string& line = o.changes[0];
    EXPECT_EQ(line.rfind("{\"file\":\"", 0), 0u) << line;
    // The offset is that of the F8 itself: the track's data starts at 22 with the delta, so the
    // byte stands at 23.
    EXPECT_NE(line.find("\"change\":\"realtime\",\"track\":1,\"offset\":23,\"length\":1,"
                        "\"tick\":0,\"dropped\":1,\"lost\":true,"
                        "\"text\":\"real-time byte F8 in a track: dropped\"}"),
              std::string::npos)
        << line;
    // The status in the JSON outcome has to agree with the exit status checked above.
    EXPECT_NE(o.last.find("\"result\":\"written with losses\",\"changes\":1,\"dropped\":1,"
                          "\"status\":1"),
              std::string::npos)
        << o.last;
}

// Names in the JSON lines are written as noxtune writes them: UTF-8 as it
// is, a byte of no UTF-8 as \udcXX (Python's surrogateescape), controls
// escaped.
TEST(Midifix, JsonNamesAreWrittenAsNoxtuneWritesThem)
{
    struct {
        const char* name;
        const char* json;
    } cases[] = {
        {"caf\xC3\xA9.mid", "caf\xC3\xA9.mid"},
        {"caf\xE9.mid", "caf\\udce9.mid"},
        {"a\x1B[31m.mid", "a\\u001b[31m.mid"},
    };
    tempdir dir;
    for (const auto& c : cases) {
        dir.file(c.name, smf(bytes{0x00, 0xF8} + notes + eot));
        // mend always names its input in.mid, so the program is run directly here.
        const runresult r = run({MIDIFIX, "--json", dir / c.name, dir / "out.mid"});
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        // The folder's path goes in as it is, so this holds as long as the path has nothing that
        // JSON must escape.
        const std::string want = "{\"file\":\"" + dir.path() + "/" + c.json + "\"";
        EXPECT_EQ(r.err.rfind(want, 0), 0u) << c.name << ": " << r.err;
        // Removed so that the next name also starts without an OUT.
        std::remove((dir / "out.mid").c_str());
    }
}

TEST(Midifix, StandardStreams)
{
    tempdir dir;
    // The wrapper gives the run something to mend, so that there is a message to look for as well
    // as output.
    dir.file("in.mid", riff(song));
    inputfile in(dir / "in.mid");
    runoptions options;
    // The descriptor belongs to in, which therefore has to live until run returns.
    options.stdinfd = in.fd();
    const runresult r = run({MIDIFIX, "-", "-"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    // Standard output must carry the file and nothing else; a message printed there would break
    // this comparison.
    EXPECT_EQ(bytes(r.out.begin(), r.out.end()), song);
    EXPECT_EQ(r.err.rfind("midifix: standard input: byte 0: the header stands behind", 0), 0u)
        << r.err;
}

TEST(Midifix, RefusedOutIsLeftAlone)
{
    tempdir dir;
    dir.file("in.mid", song + trailing);
    // A folder stands where OUT should go, so the file cannot be put there.
    dir.dir("out.mid");
    const runresult r = run({MIDIFIX, dir / "in.mid", dir / "out.mid"});
    EXPECT_EQ(r.status, 2) << r.err;
    // The listing also shows that no partial or temporary file stays beside the folder.
    EXPECT_TRUE(dir.files() == std::vector<std::string>({"in.mid", "out.mid"}));
    // IN as its own OUT is refused too. The trailing bytes matter: a mend would shorten the file
    // from 36 bytes to 33, so the check below would notice a write.
    const runresult same = run({MIDIFIX, dir / "in.mid", dir / "in.mid"});
    EXPECT_EQ(same.status, 2) << same.err;
    EXPECT_EQ(readfile(dir / "in.mid"), song + trailing);
}

TEST(Midifix, BadArguments)
{
    // No file, one file, three files, and an option the program refuses. The names need not exist.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {MIDIFIX}, {MIDIFIX, "a"}, {MIDIFIX, "a", "b", "c"}, {MIDIFIX, "--clip", "a", "b"}}) {
        const runresult r = run(args);
        EXPECT_EQ(r.status, 2);
        // Status 2 also stands for files that fail, so the hint is what shows that the arguments
        // were the reason.
        EXPECT_NE(r.err.find("Try 'midifix --help'."), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

// Memory that runs out writes nothing, as any failure does.
TEST(Midifix, MemoryThatRunsOutWritesNothing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#else
    // The first note carries the status 90; the three million after it use running status and take
    // 3 bytes each, which keeps the file near 9 MB while the number of events is large.
    bytes events{0x00, 0x90, 0x3C, 0x40};
    events.reserve(3 * 3000000 + 8);
    for (int i = 0; i < 3000000; ++i)
        events.insert(events.end(), {0x01, 0x3C, 0x40});
    tempdir dir;
    dir.file("in.mid", smf(events + eot) + trailing);
    writetext(dir / "out.mid", "old");
    runoptions o;
    // 128 MiB is 134217728 bytes. The file itself would fit many times over, but that leaves less
    // than 45 bytes for each of the 3000001 notes. Changing the limit or the number of notes
    // shifts this balance.
    o.memory = rlim_t{128} << 20;
    const runresult r = run({MIDIFIX, dir / "in.mid", dir / "out.mid"}, o);
    EXPECT_EQ(r.status, 2);
    // The program must end by itself with a status; a signal would mean that it was killed or
    // aborted.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "midifix: out of memory; nothing written\n");
    // The earlier content of OUT has to survive the failure, so OUT must not be emptied before the
    // result is complete.
    EXPECT_EQ(readtext(dir / "out.mid"), "old");
    EXPECT_EQ(dir.files(), std::vector<std::string>({"in.mid", "out.mid"}));
#endif
}

}  // namespace
