/*
 * Checks how the MIDI reader finds and reads the header chunk, finds track offsets without sending
 * messages, and copes with length fields that would wrap in 32 bits. Each test builds a file image
 * in memory, hands it to a recorder as a temporary file or as a memory block, then compares return
 * values, the read position and the list of handler calls in r.calls. The tables of search, header
 * and locate cases drive parameterized tests, and the header table runs through both kinds of
 * source. Most expectations are exact offsets, so changing a file image means working out its
 * numbers again.
 */
#include "support/files.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// A header chunk with any length field and body.
bytes headerchunk(uint32_t length, const bytes& body)
{
    // The length is written as given and never compared with the body, so a case can announce 5
    // bytes or 0xFFFFFFF0 while supplying 6.
    return bytes{'M', 'T', 'h', 'd'} + be32bytes(length) + body;
}

bytes zeros(size_t n) { return bytes(n, 0); }

// The text as it has always read, not the build's value: a change of the
// value in the build must show here.
TEST(Reader, VersionText)
{
    EXPECT_STREQ(midireader::version(), "tonkit v1.15 (Apr 04 1999)");
    EXPECT_STREQ(midiwriter::version(), midireader::version());
}

TEST(Reader, OpenAgainAfterAnEmptyConstruction)
{
    // The way derived readers are built: no file first, the real one after.
    tempfile f(smf(eot, 1, 480));
    // With neither a path nor a block the reader has no source, and readheader must return 0 until
    // open supplies one.
    recorder r(nullptr, nullptr, 0);
    EXPECT_EQ(r.readheader(), 0);
    EXPECT_TRUE(r.calls.empty());  // no file: no message
    EXPECT_EQ(r.open(f.path(), nullptr, 1), 1);
    // 14 bytes of header chunk, 8 of track tag and length, and 4 for the end-of-track event make
    // 26.
    EXPECT_EQ(r.buffersize(), 26u);  // loaded whole
    EXPECT_EQ(r.readheader(), 1);
    EXPECT_EQ(r.calls, lines{"header 1 1 480"});
    EXPECT_EQ(r.msperbeat(), 500000);
    // At 500000 microseconds per beat, 500 ms is exactly one beat, hence 480 ticks.
    EXPECT_EQ(r.msectoticks(500, 0), 480u);  // the time scale of division 480
}

// ---------------------------------------------------------------------------
// The search for the header tag
// ---------------------------------------------------------------------------

struct searchcase {
    const char* name;
    size_t size;
    int32_t tag;  // where "MThd" is written
    // Mode 1 loads a file whole if it is small enough; mode 0 reads it through a window.
    uint8_t mode;
    int32_t found;
};

// The windowed search covers two windows of 1024 bytes that overlap by 3, so that a tag across the
// border is still seen whole. The second starts at 1021 and ends with byte 2044, so 2041 is the
// last offset where all four tag bytes fit and 2042 is missed. A file loaded whole has no such
// limit: 32000 bytes still load, while 32768 fall back to the windows and miss the tag at 2042.
const searchcase searchcases[] = {
    {"atzero", 100, 0, 0, 0},
    {"behindwrapper", 100, 20, 0, 20},
    {"acrossfirstwindow", 4000, 1022, 0, 1022},
    {"lastinsecondwindow", 4000, 2041, 0, 2041},
    {"pastsecondwindow", 4000, 2042, 0, -1},
    {"shortfiletoitsend", 1600, 1596, 0, 1596},
    {"lastfourbytes", 10, 6, 0, 6},
    {"cutoff", 10, 7, 0, -1},  // only "MTh" fits
    {"wholefileanywhere", 32000, 30000, 1, 30000},
    {"wholefilepastwindows", 4000, 2042, 1, 2042},
    {"toolargetoloadwhole", 32768, 2042, 1, -1},
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const searchcase& c, std::ostream* os) { *os << c.name; }

class SearchCases : public ::testing::TestWithParam<searchcase> {};

TEST_P(SearchCases, Offset)
{
    const searchcase& c = GetParam();
    bytes content = zeros(c.size);
    const char tag[] = "MThd";
    // Stops at the end of the content: for size 10 and tag 7 only offsets 7, 8 and 9 are written.
    for (int32_t i = 0; i < 4 && c.tag + i < static_cast<int32_t>(c.size); ++i)
        content[c.tag + i] = static_cast<uint8_t>(tag[i]);
    tempfile f(content);
    recorder r(f.path(), nullptr, c.mode);
    EXPECT_EQ(r.findheader(), c.found);
    // A successful search leaves the read position on the tag, a failed one at the start.
    EXPECT_EQ(r.tell(), c.found < 0 ? 0 : c.found);
    EXPECT_TRUE(r.calls.empty());
}

// The names become parts of test names, so they must be unique within the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Reader, SearchCases, ::testing::ValuesIn(searchcases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, SearchWithTheBuiltInBuffer)
{
    // Windows of 16 bytes at 0, 13, 26, ... 1014: the last examined offset is 1026.
    for (const auto& [tag, found] :
         {std::pair<int32_t, int32_t>{1026, 1026}, {1027, -1}, {13, 13}}) {
        bytes content = zeros(2000);
        std::copy_n("MThd", 4, content.begin() + tag);
        tempfile f(content);
        recorder r(f.path(), nullptr, 0);
        // Must come before the search, which would otherwise use 1024-byte windows and find the
        // tag at 1027 too.
        r.usesmallbuffer();
        EXPECT_EQ(r.findheader(), found) << tag;
    }
}

TEST(Reader, SearchInAMemoryBlock)
{
    bytes block = zeros(70000);
    // Far beyond the 2041 that bounds a windowed file search: a block is searched in full even in
    // mode 0.
    std::copy_n("MThd", 4, block.begin() + 60000);
    recorder r(block.data(), 70000, 0);
    EXPECT_EQ(r.findheader(), 60000);
}

// ---------------------------------------------------------------------------
// The header chunk
// ---------------------------------------------------------------------------

struct headercase {
    const char* name;
    bytes in;
    int result;
    // Handler calls in the order they must arrive, as the recorder spells them.
    lines calls;
    int32_t pos;  // read position afterwards
};

// The position shows how far reading got: 8 after a bad length, 10 after a bad format, otherwise
// the end the length field announces, as in 8 + 10 = 18 for "longer". In "eightbytes" the three
// fields each report an error and count as 0, yet the header handler is still called and the
// position is 14, past the end of the file. The division is signed, so 0xE728 arrives as 59176 -
// 65536 = -6360.
const headercase headercases[] = {
    {"plain", mthd(1, 3, 96), 1, {"header 1 3 96"}, 14},
    {"wrapper", zeros(20) + mthd(2, 1, 480), 1, {"header 2 1 480"}, 34},
    {"longer",
     headerchunk(10, {0, 1, 0, 2, 0, 96, 1, 2, 3, 4}) + mtrk(eot),
     1,
     {"header 1 2 96"},
     18},
    {"length5", headerchunk(5, {0, 1, 0, 1, 0, 96}), 0, {"error illegal midi header"}, 8},
    {"length0", headerchunk(0, {0, 1, 0, 1, 0, 96}), 0, {"error illegal midi header"}, 8},
    {"format3", mthd(3, 1, 96), 0, {"error invalid midi version"}, 10},
    {"formatffff", mthd(0xFFFF, 1, 96), 0, {"error invalid midi version"}, 10},
    {"negativedivision", mthd(0, 1, 0xE728), 1, {"header 0 1 -6360"}, 14},
    {"format0twotracks", mthd(0, 2, 96), 1, {"warning wrong midi type", "header 0 2 96"}, 14},
    {"format1twotracks", mthd(1, 2, 96), 1, {"header 1 2 96"}, 14},
    {"eightbytes",
     headerchunk(6, {}),
     0,
     {"error unexpected end of file", "error unexpected end of file",
      "error unexpected end of file", "header 0 0 0"},
     14},
    {"endsinsidedivision",
     headerchunk(6, {0, 1, 0, 1, 0}),
     0,
     {"error unexpected end of file", "header 1 1 0"},
     14},
    {"nolength",
     bytes{'M', 'T', 'h', 'd', 0, 0},
     0,
     {"error unexpected end of file", "error illegal midi header"},
     4},
    {"empty", {}, 0, {"error missing midi header MThd"}, 0},
    {"notag", zeros(100), 0, {"error missing midi header MThd"}, 0},
    {"lowercase",
     bytes{'M', 't', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96},
     0,
     {"error missing midi header MThd"},
     0},
};

void PrintTo(const headercase& c, std::ostream* os) { *os << c.name; }

class HeaderCases : public ::testing::TestWithParam<headercase> {};

TEST_P(HeaderCases, File)
{
    const headercase& c = GetParam();
    tempfile f(c.in);
    recorder r(f.path(), nullptr, 0);
    EXPECT_EQ(r.readheader(), c.result);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.tell(), c.pos);
    // Only running out of data is fatal.
    const bool ranout =
        std::count(c.calls.begin(), c.calls.end(), "error unexpected end of file") > 0;
    EXPECT_EQ(r.stopped(), ranout ? 1 : 0);
}

// Runs the same table without a file: results, messages and positions must not depend on the kind
// of source.
TEST_P(HeaderCases, MemoryBlock)
{
    const headercase& c = GetParam();
    // One byte more than the file, so that a block of length 0 is still a
    // block (a non-null pointer).
    bytes block(c.in.size() + 1);
    std::copy(c.in.begin(), c.in.end(), block.begin());
    // Passes the true length, without the extra byte, so truncated cases still run out of data
    // where the file does.
    recorder r(block.data(), static_cast<int32_t>(c.in.size()), 0);
    EXPECT_EQ(r.readheader(), c.result);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.tell(), c.pos);
}

INSTANTIATE_TEST_SUITE_P(Reader, HeaderCases, ::testing::ValuesIn(headercases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, MissingFileIsSilent)
{
    tempfile f;
    // Extending the name of an existing temporary file gives a path in a usable directory where
    // nothing is expected to exist.
    const std::string path = std::string(f.path()) + "-missing";
    recorder r(path.c_str(), nullptr, 0);
    EXPECT_EQ(r.file(), nullptr);
    EXPECT_EQ(r.readheader(), 0);
    EXPECT_EQ(r.readmidi(), 0);
    // A file that cannot be opened gives no message, unlike an empty one, which reports the
    // missing header.
    EXPECT_TRUE(r.calls.empty());
}

TEST(Reader, HeaderStartsOverAndClearsAbort)
{
    tempfile f(smf(eot));
    recorder r(f.path(), nullptr, 0);
    r.stopreading();
    // Moves away from the start, so the next call succeeds only if readheader goes back by itself.
    r.seek(20);
    EXPECT_EQ(r.readheader(), 1);
    EXPECT_EQ(r.stopped(), 0);
    EXPECT_EQ(r.tell(), 14);
    EXPECT_EQ(r.readtrack(1), 1);  // at the first track, as the header's length says
}

TEST(Reader, WrongTypeWarnedOncePerCallAndEveryTrackRead)
{
    tempfile f(mthd(0, 2, 96) + mtrk(eot) + mtrk(eot));
    recorder r(f.path(), nullptr, 0);
    for (int call = 1; call <= 2; ++call) {
        // Emptied for each round so that the counts below apply to one call; the second round also
        // shows that readmidi starts again from the header.
        r.calls.clear();
        EXPECT_EQ(r.readmidi(), 1);
        EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "warning wrong midi type"), 1);
        EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "trackend 1"), 1);
        EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "trackend 2"), 1);
    }
}

TEST(Reader, HeaderLengthNearTwoToThe32DoesNotWrapIntoTheData)
{
    // The 20 bytes before the header hold a track. 20 + 8 + 0xFFFFFFE4 is
    // 2^32: summed in 32 bits the first track would be read at offset 0.
    const bytes wrapper = mtrk(bytes{0x00, 0x90, 60, 100, 0x00, 0x80, 60, 0} + eot);
    // An assertion, because with any other size the sum would no longer wrap to 0 and the test
    // would prove nothing.
    ASSERT_EQ(wrapper.size(), 20u);
    tempfile f(wrapper + headerchunk(0xFFFFFFE4, {0, 1, 0, 1, 0, 96}) + mtrk(eot));
    recorder r(f.path(), nullptr, 0);
    EXPECT_EQ(r.readmidi(), 0);
    // The header is delivered before the jump past the end fails. No note appears, so the track in
    // the wrapper was not read.
    EXPECT_EQ(r.calls, (lines{"header 1 1 96", "error unexpected end of file",
                              "error missing midi track MTrk"}));

    // 0xFFFFFFF0 would land 8 bytes before the tag in 32 bits (and be ignored as negative).
    tempfile g(headerchunk(0xFFFFFFF0, {0, 1, 0, 1, 0, 96}) + mtrk(eot));
    recorder s(g.path(), nullptr, 0);
    EXPECT_EQ(s.readmidi(), 0);
    // If the jump were ignored, the position would stay at 14, right on a real track, and
    // "trackend 1" would be logged.
    EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "trackend 1"), 0);
}

// ---------------------------------------------------------------------------
// The silent track locator
// ---------------------------------------------------------------------------

struct locatecase {
    const char* name;
    bytes in;
    uint16_t track;
    int32_t found;
};

// The header takes offsets 0 to 13 and the first track 14 to 29 (8 bytes of tag and length, 8 of
// events), so the second starts at 30.
const bytes twotracks = mthd(1, 2, 96) + mtrk(bytes{0x00, 0x90, 60, 100} + eot) + mtrk(eot);

// Tracks count from 1. A returned offset does not prove that a track is there:
// "announcedbutmissing" gives 14 + 12 = 26, which is the length of the file.
const locatecase locatecases[] = {
    {"first", twotracks, 1, 14},
    {"second", twotracks, 2, 14 + 8 + 8},
    {"beyondannounced", twotracks, 3, -1},
    {"zero", twotracks, 0, -1},
    {"largest", twotracks, 0xFFFF, -1},
    {"behindwrapper", zeros(20) + twotracks, 2, 20 + 30},
    {"longerheader", headerchunk(10, {0, 1, 0, 1, 0, 96, 9, 9, 9, 9}) + mtrk(eot), 1, 18},
    // The tag of the track asked for is not looked at, only those before it.
    {"announcedbutmissing", mthd(1, 2, 96) + mtrk(eot), 2, 26},
    {"earliertagwrong", mthd(1, 2, 96) + bytes{'X', 'T', 'r', 'k', 0, 0, 0, 0} + mtrk(eot), 2, -1},
    {"earliertrackcut", mthd(1, 2, 96) + bytes{'M', 'T', 'r', 'k', 0, 0}, 2, -1},
    {"noheader", zeros(50), 1, -1},
    {"headercut", bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, 1, -1},
    {"empty", {}, 1, -1},
};

void PrintTo(const locatecase& c, std::ostream* os) { *os << c.name; }

class LocateCases : public ::testing::TestWithParam<locatecase> {};

TEST_P(LocateCases, Offset)
{
    const locatecase& c = GetParam();
    tempfile f(c.in);
    recorder r(f.path(), nullptr, 0);
    EXPECT_EQ(r.locatetrack(c.track), c.found);
    EXPECT_TRUE(r.calls.empty());  // silent, whatever it finds
    EXPECT_EQ(r.stopped(), 0);
    // Where the position ends up after a failed search is left open.
    if (c.found >= 0) {
        EXPECT_EQ(r.tell(), c.found);
        EXPECT_EQ(r.eventpos(), c.found);
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, LocateCases, ::testing::ValuesIn(locatecases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, LocateTakesTheHeaderFields)
{
    tempfile f(mthd(2, 5, 384) + mtrk(eot));
    recorder r(f.path(), nullptr, 0);
    // Called without readheader first: locating a track reads the header itself and must set the
    // fields and time scale checked below.
    EXPECT_EQ(r.locatetrack(1), 14);
    EXPECT_EQ(r.format(), 2);
    EXPECT_EQ(r.ntracks(), 5);
    EXPECT_EQ(r.unitsperbeat(), 384);
    EXPECT_EQ(r.msectoticks(500, 0), 384u);
    EXPECT_EQ(r.msperbeat(), 500000);
    // A located track reads like any other.
    EXPECT_EQ(r.readtrack(1), 1);
}

TEST(Reader, LocateThroughTrackLengthNearTwoToThe32)
{
    // 22 + 0xFFFFFFF8 is 14 in 32 bits: the header would be taken for track 2.
    tempfile f(mthd(1, 3, 96) + bytes{'M', 'T', 'r', 'k'} + be32bytes(0xFFFFFFF8) + eot +
               mtrk(eot));
    recorder r(f.path(), nullptr, 0);
    const int32_t second = r.locatetrack(2);
    // Either answer is accepted, no track or an offset at or past the end; only an offset inside
    // the file would show a wrapped sum.
    EXPECT_TRUE(second < 0 || second >= r.midilength()) << second;
    // Reaching track 3 means reading the tag of track 2, which lies past the end, so here only -1
    // is right.
    EXPECT_EQ(r.locatetrack(3), -1);
    EXPECT_TRUE(r.calls.empty());
}

// ---------------------------------------------------------------------------
// Memory blocks above 64 KiB
// ---------------------------------------------------------------------------

TEST(Reader, MemoryBlockAboveSixtyFourKilobytesIsReadInFull)
{
    // Two long texts put the note behind offset 65535; a block length taken
    // to 16 bits (70000 & 0xFFFF = 4464) would lose all three events.
    const bytes first = bytes{0x00, 0xFF, 0x01, 0x83, 0xD4, 0x60} + bytes(60000, 'a');  // 60000
    // The length is stored 7 bits per byte: 0xAE 0x70 is 46 * 128 + 112 = 6000. The two texts put
    // the note event at offset 22 + 60006 + 6005 = 66033.
    const bytes second = bytes{0x00, 0xFF, 0x01, 0xAE, 0x70} + bytes(6000, 'b');        // 6000
    const bytes track = mtrk(first + second + bytes{0x00, 0x90, 60, 100} + eot);
    bytes block = mthd(0, 1, 96) + track;
    ASSERT_GT(block.size(), 66000u);
    // Done before block.data() is taken, since growing the vector may move its storage.
    block.resize(70000, 0);  // bytes after the last track are ignored

    recorder r(block.data(), 70000, 0);
    // Keeps delta times out of the list, so the fixed indexes below hold.
    r.logdeltas = false;
    EXPECT_EQ(r.readmidi(), 1);
    // Stops the test on a wrong count, since the lines below index up to 7.
    ASSERT_EQ(r.calls.size(), 8u);
    EXPECT_EQ(r.calls[0], "header 0 1 96");
    // rfind with position 0 matches only at the start, so the rest of this entry is not compared.
    EXPECT_EQ(r.calls[1].rfind("trackstart 1 ", 0), 0u);
    EXPECT_EQ(r.calls[2], "text 01 text " + std::string(60000, 'a')) << r.calls[2].substr(0, 40);
    EXPECT_EQ(r.calls[3], "text 01 text " + std::string(6000, 'b')) << r.calls[3].substr(0, 40);
    EXPECT_EQ(r.calls[4], "noteon 0 60 100");
    EXPECT_EQ(r.calls[5], "endoftrack");
    EXPECT_EQ(r.calls[6], "trackend 1");
    EXPECT_EQ(r.calls[7], "endofmidi");
}

}  // namespace
