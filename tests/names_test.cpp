#include <tonkit/tonkit.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct namecase {
    const char* name;
    std::string (*call)();
    const char* want;
};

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

void PrintTo(const namecase& c, std::ostream* os)
{
    *os << c.name;
}

class NameCases : public ::testing::TestWithParam<namecase> {};

TEST_P(NameCases, Text)
{
    EXPECT_EQ(GetParam().call(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Names, NameCases, ::testing::ValuesIn(namecases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Names, FormattedResultsShareOneBufferPerFunction)
{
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
    EXPECT_EQ(programname(6, 0), programnames[6]);
    EXPECT_EQ(drumname(38), drumnames[3]);
}

TEST(Names, ProgramTableRows)
{
    // First and last entry of each row of eight.
    const char* const edges[16][2] = {
        {"Piano", "Clav"},          {"Celesta", "Santur"},       {"FullOrgan", "Tango"},
        {"ClassicGtr", "RockMonics"}, {"JazzBass", "SynthBass2"}, {"Violin", "Timpani"},
        {"Marcato", "OrchHit"},     {"Trumpet", "SynBrass2"},    {"SopranoSax", "Clarinet"},
        {"Piccolo", "Ocarina"},     {"SquareWave", "Bass&Lead"}, {"Fantasia", "Sweep"},
        {"IceRain", "StarTheme"},   {"Sitar", "Shanai"},         {"MetalBell", "RevCymbal"},
        {"FretNoise", "GunShot"},
    };
    for (int row = 0; row < 16; ++row) {
        EXPECT_STREQ(programnames[row * 8], edges[row][0]) << "row " << row;
        EXPECT_STREQ(programnames[row * 8 + 7], edges[row][1]) << "row " << row;
    }
    EXPECT_STREQ(programnames[6], "Harpsicord");
    EXPECT_STREQ(programnames[13], "Xylophon");
    EXPECT_STREQ(programnames[126], "Stadium!!");
    EXPECT_STREQ(programnames[18], "BX-3Organ");
    EXPECT_STREQ(programnames[25], "A.Guitar");
    EXPECT_STREQ(programnames[59], "MutedTrumpet");
    EXPECT_STREQ(programnames[82], "SynCalinope");

    // Every program has a name of its own.
    std::set<std::string> seen;
    for (const char* name : programnames) {
        ASSERT_NE(name, nullptr);
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 128u);
}

TEST(Names, DrumTableRows)
{
    struct edge {
        int note;
        const char* name;
    };
    const edge edges[] = {
        {35, "Acoustic Bass Drum"}, {42, "Closed High-Hat"}, {43, "High Floor Tom"},
        {50, "High Tom"},           {51, "Ride Cymbal 1"},   {58, "Vibraslap"},
        {59, "Ride Cymbal 2"},      {66, "Low Timbale"},     {67, "High Agogo"},
        {74, "Long Guiro"},         {75, "Claves"},          {82, "Cabasa"},
        {83, "JingleBell"},         {87, "Taiko Low"},       {44, "Pedal High Hat"},
        {47, "Low-Mid Tom"},        {85, "Castanet"},
    };
    for (const edge& e : edges)
        EXPECT_STREQ(drumnames[e.note - 35], e.name) << "note " << e.note;

    // "Cabasa" (69, 82) and "Side Stick" (37, 86) each stand twice; nothing else repeats.
    EXPECT_STREQ(drumname(69), "Cabasa");
    EXPECT_STREQ(drumname(82), "Cabasa");
    EXPECT_STREQ(drumname(37), "Side Stick");
    EXPECT_STREQ(drumname(86), "Side Stick");
    std::set<std::string> seen;
    for (const char* name : drumnames) {
        ASSERT_NE(name, nullptr);
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 51u);
}

}  // namespace
