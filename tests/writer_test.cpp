// The writer object: chunks, patching, delta time, number and byte output.
#include "support/files.h"
#include "support/writing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the byte stream a midiwriter leaves behind, its positions and its reactions to odd input.
// Each filecase pairs a series of writer calls with the exact bytes expected, and one
// parameterized test runs the whole table through written(). The separate tests below cover what a
// byte comparison can't show: warnings, the largepause hook, tell() and midilength(), failed
// seeks, and writers without a file. Where a test reads its file back itself, the writer has to be
// destroyed first, as that is what closes a track still open.
struct filecase {
    const char* name;
    writercalls calls;
    bytes want;
};

// Delta time 0, status 0x90, key 60, velocity 100: what noteon(0, 60, 100) writes as a track's
// first event. It has to stand before filecases, whose initializers use it, because dynamic
// initialization within one source file follows the order of definition.
const bytes note = {0x00, 0x90, 0x3C, 0x64};

const filecase filecases[] = {
    {"nothing written", [](midiwriter&) {}, {}},
    {"header and an empty track",
     [](midiwriter& w) {
         w.header(0, 1, 96);
         w.trackstart();
     },
     {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00,
      0x60, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x04, 0x00, 0xFF, 0x2F, 0x00}},
    {"one note",
     [](midiwriter& w) {
         w.header(0, 1, 96);
         w.trackstart();
         w.noteon(0, 60, 100);
         w.deltatime(96);
         // Expected as 60 3C 00: delta 96, then the key with velocity 0. The note off goes out as
         // a note on of velocity 0, so it shares the running status 0x90 and needs no status byte.
         w.noteoff(0, 60, 0);
     },
     {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x60, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x0B,
      0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}},
    {"track count patched from 0",
     [](midiwriter& w) {
         // A count of 0 is replaced by the 2 tracks started; the next case shows that a header's
         // own count of 5 stands if no track is ever started.
         w.header(1, 0, 480);
         w.trackstart();
         w.trackend();
         w.trackstart();
     },
     mthd(1, 2, 480) + mtrk(eot) + mtrk(eot)},
    {"track count kept without tracks", [](midiwriter& w) { w.header(1, 5, 480); },
     mthd(1, 5, 480)},
    {"trackstart closes the open track",
     [](midiwriter& w) {
         w.header(0, 0, 96);
         w.trackstart();
         w.noteon(0, 60, 100);
         // Starting a track while one is open must first write the end of track and patch the old
         // length, here 4 note bytes plus 4 for the end of track.
         w.trackstart();
     },
     mthd(0, 2, 96) + mtrk(note + eot) + mtrk(eot)},
    {"trackend then trackstart",
     [](midiwriter& w) {
         w.header(0, 0, 96);
         w.trackstart();
         w.noteon(0, 60, 100);
         w.trackend();
         w.trackstart();
     },
     mthd(0, 2, 96) + mtrk(note + eot) + mtrk(eot)},
    {"trackend twice",
     [](midiwriter& w) {
         w.header(0, 1, 96);
         w.trackstart();
         w.noteon(0, 60, 100);
         w.trackend();
         w.trackend();
     },
     mthd(0, 1, 96) + mtrk(note + eot)},
    {"endoftrack then trackend",
     [](midiwriter& w) {
         w.header(0, 1, 96);
         w.trackstart();
         w.endoftrack();
         // However often the end is asked for, the track may hold one end of track event, so
         // neither this call nor trackend() adds another.
         w.endoftrack();
         w.trackend();
     },
     mthd(0, 1, 96) + mtrk(eot)},
    {"no end of track before the first track",
     [](midiwriter& w) {
         w.header(0, 0, 96);
         w.endoftrack();
         w.trackend();
     },
     mthd(0, 0, 96)},
    {"delta times add up",
     [](midiwriter& w) {
         w.header(0, 1, 96);
         w.trackstart();
         w.deltatime(100);
         // 100 + 28 = 128 no longer fits in 7 bits, hence the two bytes 81 00.
         w.deltatime(28);
         w.noteon(0, 60, 100);
     },
     mthd(0, 1, 96) + mtrk(bytes{0x81, 0x00, 0x90, 0x3C, 0x64} + eot)},
    {"time after the last event goes to end of track",
     [](midiwriter& w) {
         w.header(0, 1, 96);
         w.trackstart();
         w.noteon(0, 60, 100);
         w.deltatime(10);
     },
     mthd(0, 1, 96) + mtrk(note + bytes{0x0A, 0xFF, 0x2F, 0x00})},
    {"discarded delta time",
     [](midiwriter& w) {
         w.header(0, 1, 96);
         w.trackstart();
         w.deltatime(10);
         w.discarddelta();
         w.noteon(0, 60, 100);
     },
     mthd(0, 1, 96) + mtrk(note + eot)},
    {"trackstart drops pending time",
     [](midiwriter& w) {
         w.header(0, 0, 96);
         w.trackstart();
         w.trackend();
         // These 10 ticks fall between two tracks and belong to neither, so the second track's end
         // of track still has delta 0.
         w.deltatime(10);
         w.trackstart();
     },
     mthd(0, 2, 96) + mtrk(eot) + mtrk(eot)},
    {"largest pause a file holds",
     [](midiwriter& w) {
         w.header(0, 1, 96);
         w.trackstart();
         // One more than the 28 bits a variable length number holds in four bytes; the pause is
         // held at 0x0FFFFFFF, written FF FF FF 7F.
         w.deltatime(0x10000000);
     },
     mthd(0, 1, 96) + mtrk({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00})},
    {"pending time does not wrap",
     [](midiwriter& w) {
         w.header(0, 1, 96);
         w.trackstart();
         w.deltatime(0xFFFFFFFF);
         // In 32 bits the sum would wrap round to 1; it has to stay at the limit instead.
         w.deltatime(2);
     },
     mthd(0, 1, 96) + mtrk({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00})},
    {"big-endian numbers",
     [](midiwriter& w) {
         w.write16(0x1234);
         // The bits above the number's width are dropped: AA here, and the 1 of 0x1FE below.
         w.write24(0xAABBCCDD);
         w.write32(0x01020304);
         w.writebyte(0x1FE);
     },
     {0x12, 0x34, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x03, 0x04, 0xFE}},
    {"bytes overwritten in place",
     [](midiwriter& w) {
         const uint8_t data[4] = {1, 2, 3, 4};
         w.writebytes(4, data);
         // Writing behind a seek replaces bytes without moving or cutting what follows: 1 2 3 4
         // becomes 1 1 2 4.
         w.seek(1);
         w.writebytes(2, data);
         w.seek(w.midilength());
         w.writebytes(0, data);
         // A count of zero and a null pointer both write nothing, so the 9 lands directly behind
         // the 4.
         w.writebytes(3, nullptr);
         w.writebyte(9);
     },
     {1, 1, 2, 4, 9}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in filecase's namespace; a
// failure then shows the case's name, not a dump of the struct.
void PrintTo(const filecase& c, std::ostream* os) { *os << c.name; }

class WriterFile : public testing::TestWithParam<filecase> {};

TEST_P(WriterFile, Bytes) { EXPECT_EQ(written(GetParam().calls), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Cases, WriterFile, testing::ValuesIn(filecases),
                         [](const testing::TestParamInfo<filecase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so two cases must not differ in punctuation alone: "one
                             // note" becomes one_note.
                             std::string s = info.param.name;
                             for (char& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return s;
                         });

TEST(Writer, VariableLengthLimits)
{
    // The values stand on both sides of each 7-bit step, where the encoding grows by a byte.
    // Unlike pending delta time, writevar() cuts a too large number instead of holding it at the
    // limit.
    const std::vector<std::pair<uint32_t, bytes>> cases = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x81, 0x80, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0x10000000, {0x80, 0x80, 0x80, 0x00}},  // the low 28 bits only
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written([&](midiwriter& w) { w.writevar(c.first); }), c.second)
            << std::hex << c.first;
}

// A writer that keeps its messages.
class quietwriter : public midiwriter {
public:
    using midiwriter::midiwriter;
    std::vector<std::string> messages;
    void warning(const char* m) override { messages.push_back(m); }
};

TEST(Writer, LargePauseWarnsPerCall)
{
    tempfile out;
    std::vector<std::string> messages;
    {
        quietwriter w(out.path());
        w.header(0, 1, 96);
        w.trackstart();
        w.deltatime(0x00FFFFFF);
        w.noteon(0, 60, 100);
        EXPECT_TRUE(w.messages.empty());
        // One tick above the largest pause accepted silently; the limit applies to the ticks of a
        // single call.
        w.deltatime(0x01000000);
        w.noteon(0, 60, 100);
        // Many small calls that add up past the limit do not warn.
        for (int i = 0; i < 3; ++i)
            w.deltatime(0x00FFFFFF);
        // Copied out because the writer must be gone before the file is read below. The three
        // small pauses add up to 0x02FFFFFD, the 97 FF FF 7D before the end of track.
        messages = w.messages;
    }
    EXPECT_EQ(messages, std::vector<std::string>{"generating unrealistic large pause"});
    EXPECT_EQ(out.read(),
              mthd(0, 1, 96) + mtrk({0x87, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64, 0x88, 0x80, 0x80,
                                     0x00, 0x3C, 0x64, 0x97, 0xFF, 0xFF, 0x7D, 0xFF, 0x2F, 0x00}));
}

TEST(Writer, LargePauseOverride)
{
    class pausewriter : public midiwriter {
    public:
        using midiwriter::midiwriter;
        std::vector<uint32_t> pauses;
        void largepause(uint32_t ticks) override { pauses.push_back(ticks); }
    };
    tempfile out;
    pausewriter w(out.path());
    w.deltatime(0x02000000);
    w.deltatime(5);
    // The hook gets the ticks of the offending call, and the 5 that follow don't trigger it again
    // although the pending sum is still large.
    EXPECT_EQ(w.pauses, std::vector<uint32_t>{0x02000000});
}

TEST(Writer, Positions)
{
    tempfile out;
    midiwriter w(out.path());
    EXPECT_EQ(w.tell(), 0);
    w.header(0, 1, 96);
    EXPECT_EQ(w.tell(), 14);
    EXPECT_EQ(w.division(), 96);
    w.trackstart();
    EXPECT_EQ(w.tell(), 22);
    w.noteon(0, 60, 100);
    EXPECT_EQ(w.tell(), 26);
    // Appends 4 bytes of end of track, up to 30, then goes back to fill in the length at offsets
    // 18 to 21. Whoever appends afterwards must seek to midilength() first.
    w.trackend();
    // Left just behind the patched length field.
    EXPECT_EQ(w.tell(), 22);
    EXPECT_EQ(w.midilength(), 30);
    EXPECT_EQ(w.trackcount(), 1);
    w.seek(w.midilength());
    EXPECT_EQ(w.tell(), 30);
}

TEST(WriterDeathTest, SeekOutsideTheOutput)
{
    // A regular expression, hence the escaped parentheses. "TONKIT" is the fixed name the
    // assertion report prints in place of a source file.
    const char* message =
        "Assertion failed: pos >= 0 && pos <= midilength\\(\\), file TONKIT, line [0-9]+";
    tempfile out;
    EXPECT_DEATH(
        {
            midiwriter w(out.path());
            w.header(0, 1, 96);
            w.seek(w.midilength() + 1);
        },
        message);
    EXPECT_DEATH(
        {
            midiwriter w(out.path());
            w.seek(-1);
        },
        message);
}

TEST(Writer, LongWritesCrossWindows)
{
    bytes data(3000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    bytes want = data;
    want[1000] = 0xAA;
    want[1023] = 0xBB;
    want[1024] = 0xCC;
    want.push_back(0x55);
    EXPECT_EQ(written([&](midiwriter& w) {
                  w.writebytes(static_cast<uint16_t>(data.size()), data.data());
                  w.seek(1000);
                  w.writebyte(0xAA);
                  w.seek(1023);
                  const uint8_t two[2] = {0xBB, 0xCC};
                  // This write straddles offset 1024: BB goes to 1023 and CC to 1024.
                  w.writebytes(2, two);
                  w.seek(w.midilength());
                  w.writebyte(0x55);
              }),
              want);
}

TEST(Writer, CopyFromFile)
{
    bytes source(300);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 3 + 1);
    tempfile src(source);
    FILE* f = std::fopen(src.path(), "rb");
    ASSERT_NE(f, nullptr);
    // An arbitrary position that the copies below must restore, so a caller can be in the middle
    // of reading the same file.
    std::fseek(f, 123, SEEK_SET);

    EXPECT_EQ(written([&](midiwriter& w) { w.writefilebytes(f, 0, 300); }), source);
    EXPECT_EQ(std::ftell(f), 123);
    // A short source stops at its end.
    EXPECT_EQ(written([&](midiwriter& w) { w.writefilebytes(f, 250, 300); }),
              bytes(source.begin() + 250, source.end()));
    EXPECT_EQ(std::ftell(f), 123);
    EXPECT_EQ(written([&](midiwriter& w) {
                  // An offset past the end, a negative offset, a negative length and a null file
                  // each copy nothing.
                  w.writefilebytes(f, 400, 10);
                  w.writefilebytes(f, -1, 10);
                  w.writefilebytes(f, 0, -5);
                  w.writefilebytes(nullptr, 0, 10);
              }),
              bytes{});
    EXPECT_EQ(std::ftell(f), 123);
    std::fclose(f);
}

TEST(Writer, TrackCountBeyond32767)
{
    const bytes out = written([](midiwriter& w) {
        w.header(1, 0, 96);
        for (int i = 0; i < 32768; ++i)
            w.trackstart();
    });
    // 14 header bytes, then 12 per empty track: 8 of chunk header and 4 of end of track.
    ASSERT_EQ(out.size(), 14u + 32768u * 12u);
    // Offsets 10 and 11 hold the track count, high byte first. 32768 is 0x8000, which a signed
    // 16-bit count could not hold.
    EXPECT_EQ(out[10], 0x80);
    EXPECT_EQ(out[11], 0x00);
}

TEST(Writer, WithoutFileName)
{
    midiwriter w(nullptr);
    EXPECT_EQ(w.file(), nullptr);
    w.header(0, 0, 96);
    w.trackstart();
    w.noteon(0, 60, 100);
    w.writevar(1000);
    w.trackstart();
    w.trackend();
    // Nothing is kept, so every position a caller sees stays valid.
    EXPECT_EQ(w.midilength(), 0);
    EXPECT_EQ(w.tell(), 0);
    w.seek(w.tell());
    // Tracks are still counted though no bytes are kept.
    EXPECT_EQ(w.trackcount(), 2);
}

TEST(Writer, FileCannotBeCreated)
{
    std::vector<std::string> messages;
    {
        quietwriter w("/nonexistent-tonkit-folder/out.mid");
        EXPECT_EQ(w.file(), nullptr);
        w.header(0, 1, 96);
        w.trackstart();
        for (int i = 0; i < 100; ++i)
            w.noteon(0, 60, 100);
        w.trackstart();
        // Unlike with a null name, the length still advances. The first note takes 4 bytes and the
        // other 99 take 3 each by running status, 301 in all; then come the end of track and the
        // second chunk header.
        EXPECT_EQ(w.midilength(), 14 + 8 + 301 + 4 + 8);
        messages = w.messages;
    }
    EXPECT_TRUE(messages.empty());
}

TEST(Writer, VersionIsTheLibrarys) { EXPECT_STREQ(midiwriter::version(), midireader::version()); }

}  // namespace
