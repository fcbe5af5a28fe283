/*
 * Pins down the texts that the drum, note and program name functions return, and where those texts
 * are stored. A table pairs small lambdas with expected strings and feeds them to one
 * parameterized test; the separate tests cover what a single call cannot show. The forms without a
 * buffer argument write formatted text into storage that the next call of the same function
 * overwrites, so the table copies results at once. The later tests cover the caller's-buffer forms
 * and the General MIDI lookups, which return null instead of formatting a number.
 */
#include <tonkit/tonkit.h>

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

using namespace tonkit;

namespace {

struct namecase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Returning
    // std::string copies the text before another lookup can overwrite it, and makes the comparison
    // with want one of text, not of addresses.
    std::string (*call)();
    const char* want;
};

// Drum and note numbers are folded to their low 8 bits: 291 is 256 + 35 and reads as key 35, and
// -1 reads as 255. A note's octave is number / 12 - 1, so 60 gives c4 and 255 = 21 * 12 + 3 gives
// d#20. Programs are not folded; outside 0 to 127 the signed number itself is printed. Channel 9,
// counted from 0, selects the kit names, where a program without a kit prints its number, even
// 127. Channels 8 and 10 guard both sides of that test.
const namecase namecases[] = {
    {"drum35", [] { return std::string(drumname(35)); }, "Acoustic Bass Drum"},
    {"drum87", [] { return std::string(drumname(87)); }, "Taiko Low"},
    {"drum34", [] { return std::string(drumname(34)); }, "drum 34"},
    {"drum88", [] { return std::string(drumname(88)); }, "drum 88"},
    {"drum291low8bits", [] { return std::string(drumname(291)); }, "Acoustic Bass Drum"},
    {"drum255", [] { return std::string(drumname(255)); }, "drum 255"},
    {"drumminus1low8bits", [] { return std::string(drumname(-1)); }, "drum 255"},
    {"drum0", [] { return std::string(drumname(0)); }, "drum 0"},
    {"note60", [] { return std::string(notename(60)); }, "c4"},
    {"note61", [] { return std::string(notename(61)); }, "c#4"},
    {"note0", [] { return std::string(notename(0)); }, "c-1"},
    {"note1", [] { return std::string(notename(1)); }, "c#-1"},
    {"note127", [] { return std::string(notename(127)); }, "g9"},
    {"note255", [] { return std::string(notename(255)); }, "d#20"},
    {"note316low8bits", [] { return std::string(notename(316)); }, "c4"},
    {"note70", [] { return std::string(notename(70)); }, "a#4"},
    {"note71", [] { return std::string(notename(71)); }, "b4"},
    {"program0", [] { return std::string(programname(0, 0)); }, "Piano"},
    {"program127ch15", [] { return std::string(programname(127, 15)); }, "GunShot"},
    {"program128", [] { return std::string(programname(128, 0)); }, "128"},
    {"programminus1", [] { return std::string(programname(-1, 0)); }, "-1"},
    {"programmin16", [] { return std::string(programname(-32768, 0)); }, "-32768"},
    {"kit0", [] { return std::string(programname(0, 9)); }, "Dr1"},
    {"kit16", [] { return std::string(programname(16, 9)); }, "Dr2"},
    {"kit25", [] { return std::string(programname(25, 9)); }, "Dr3"},
    {"kit32", [] { return std::string(programname(32, 9)); }, "Dr4"},
    {"kit40", [] { return std::string(programname(40, 9)); }, "Dr5"},
    {"kit64", [] { return std::string(programname(64, 9)); }, "Dr6"},
    {"kit24", [] { return std::string(programname(24, 9)); }, "Dr7"},
    {"kit48", [] { return std::string(programname(48, 9)); }, "Dr8"},
    {"kitother", [] { return std::string(programname(1, 9)); }, "1"},
    {"kitmelodicnever", [] { return std::string(programname(127, 9)); }, "127"},
    {"kitnegative", [] { return std::string(programname(-5, 9)); }, "-5"},
    {"channel8melodic", [] { return std::string(programname(24, 8)); }, "ClassicGtr"},
    {"channel10melodic", [] { return std::string(programname(0, 10)); }, "Piano"},
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in its messages
// instead of the bytes of the struct.
void PrintTo(const namecase& c, std::ostream* os) { *os << c.name; }

class NameCases : public ::testing::TestWithParam<namecase> {};

TEST_P(NameCases, Text) { EXPECT_EQ(GetParam().call(), GetParam().want); }

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Names, NameCases, ::testing::ValuesIn(namecases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Names, FormattedResultsShareOneBufferPerFunction)
{
    // Keys 1 and 2 have no stored name, so both calls format into the buffer. The old pointer
    // stays valid but now shows the second text.
    const char* first = drumname(1);
    EXPECT_STREQ(first, "drum 1");
    drumname(2);
    EXPECT_STREQ(first, "drum 2");

    const char* note = notename(60);
    notename(62);
    EXPECT_STREQ(note, "d4");

    const char* program = programname(200, 0);
    programname(300, 0);
    EXPECT_STREQ(program, "300");

    // Each function has its own buffer: the others leave it alone.
    const char* drum = drumname(3);
    notename(0);
    programname(-7, 0);
    EXPECT_STREQ(drum, "drum 3");
}

TEST(Names, StoredNamesAreReturnedDirectly)
{
    // EXPECT_EQ on two char pointers compares addresses, which proves that no copy was made. The
    // drum table starts at key 35, so key 38 is entry 3.
    EXPECT_EQ(programname(6, 0), programnames[6]);
    EXPECT_EQ(drumname(38), drumnames[3]);
}

TEST(Names, TablesKeepTheirOwnSpellings)
{
    // The display tables as this library has always printed them; files
    // and users compare against these spellings.
    EXPECT_STREQ(programnames[6], "Harpsicord");
    EXPECT_STREQ(programnames[13], "Xylophon");
    EXPECT_STREQ(programnames[126], "Stadium!!");
    // Two names stand twice; every other name is unique.
    EXPECT_STREQ(drumname(69), "Cabasa");
    EXPECT_STREQ(drumname(82), "Cabasa");
    EXPECT_STREQ(drumname(37), "Side Stick");
    EXPECT_STREQ(drumname(86), "Side Stick");
    // A set drops repeated texts. Keys 35 to 87 make 53 drum entries, and the two names that stand
    // twice leave 51.
    std::set<std::string> programs(std::begin(programnames), std::end(programnames));
    std::set<std::string> drums(std::begin(drumnames), std::end(drumnames));
    EXPECT_EQ(programs.size(), 128u);
    EXPECT_EQ(drums.size(), 51u);
}

// The buffer forms give the classic forms' texts, each call its own.
TEST(Names, BufferFormsGiveTheSameTextsAndKeepThem)
{
    char a[namesize];
    char b[namesize];
    // Both results are used in one expression, which works only because each call has its own
    // buffer.
    EXPECT_EQ(std::string(notename(60, a, sizeof a)) + " " + notename(0, b, sizeof b), "c4 c-1");
    EXPECT_STREQ(a, "c4");
    // The range runs past -256 and 255, so it crosses the 8-bit folding in both directions as well
    // as stored and formatted names. Channels 0 and 9 take the melodic and the kit path.
    for (int n = -300; n < 300; ++n) {
        const auto v = static_cast<int16_t>(n);
        EXPECT_STREQ(drumname(v, a, sizeof a), drumname(v)) << n;
        EXPECT_STREQ(notename(v, a, sizeof a), notename(v)) << n;
        for (int16_t channel : {0, 9})
            EXPECT_STREQ(programname(v, channel, a, sizeof a), programname(v, channel)) << n;
    }
    EXPECT_STREQ(programname(-32768, 0, a, sizeof a), "-32768");
    // Each returns the caller's buffer, a stored name copied into it.
    EXPECT_EQ(drumname(38, a, sizeof a), a);
    EXPECT_EQ(programname(0, 9, b, sizeof b), b);
    EXPECT_STREQ(b, "Dr1");
}

TEST(Names, NameSizeHoldsEveryTextAndSmallerBuffersAreCutAndTerminated)
{
    // Strictly less, because namesize must also leave room for the terminating zero.
    for (const char* name : programnames)
        EXPECT_LT(std::string(name).size(), namesize) << name;
    for (const char* name : drumnames)
        EXPECT_LT(std::string(name).size(), namesize) << name;
    char small[5];
    EXPECT_STREQ(drumname(35, small, sizeof small), "Acou");
    EXPECT_STREQ(programname(-32768, 0, small, sizeof small), "-327");
    // One byte has room for the terminator alone. Starting from 'x' shows that the call really
    // writes it.
    char one[1] = {'x'};
    EXPECT_STREQ(notename(60, one, sizeof one), "");
}

// A few spot checks against the published General MIDI Level 1 lists; the
// rest is held by the counts and the unique names.
TEST(Names, StandardNamesAreTheGeneralMidiLevel1Lists)
{
    struct named {
        int16_t number;
        const char* want;
    };
    const named programs[] = {
        {0, "Acoustic Grand Piano"}, {6, "Harpsichord"},
        {13, "Xylophone"},           {24, "Acoustic Guitar (nylon)"},
        {48, "String Ensemble 1"},   {80, "Lead 1 (square)"},
        {103, "FX 8 (sci-fi)"},      {109, "Bag pipe"},
        {126, "Applause"},           {127, "Gunshot"},
    };
    for (const auto& p : programs) {
        EXPECT_STREQ(gmprogramname(p.number), p.want) << p.number;
        // Compares addresses: the function hands out the table's own string.
        EXPECT_EQ(gmprogramname(p.number), gmprogramnames[p.number]);
    }
    const named keys[] = {
        {35, "Acoustic Bass Drum"}, {42, "Closed Hi Hat"}, {44, "Pedal Hi-Hat"},
        {46, "Open Hi-Hat"},        {69, "Cabasa"},        {81, "Open Triangle"},
    };
    for (const auto& k : keys)
        EXPECT_STREQ(gmdrumname(k.number), k.want) << k.number;
    std::set<std::string> gmprograms(std::begin(gmprogramnames), std::end(gmprogramnames));
    std::set<std::string> gmdrums(std::begin(gmdrumnames), std::end(gmdrumnames));
    EXPECT_EQ(gmprograms.size(), 128u);
    // Keys 35 to 81 give 47 names, none of them repeated.
    EXPECT_EQ(gmdrums.size(), 47u);
}

TEST(Names, StandardNamesAreNullWhereTheStandardHasNone)
{
    // Callers must test for null before using the result, since no number is formatted here. Keys
    // 82 and 87 have a text in drumname but none in this list.
    for (int16_t number : {-1, 128, 255, -32768})
        EXPECT_EQ(gmprogramname(number), nullptr) << number;
    // Unlike drumname, no low-8-bit folding: 291 is not key 35.
    for (int16_t note : {0, 34, 82, 87, 291, -1})
        EXPECT_EQ(gmdrumname(note), nullptr) << note;
}

}  // namespace
