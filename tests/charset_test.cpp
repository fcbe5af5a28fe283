// Texts as UTF-8 from a named character set, through the system's iconv:
// what converts, and what fails with which words.
#include "support/songs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct charsetcase {
    const char* name;
    const char* charset;
    std::string text;  // the bytes
    bool converts;
    std::string result;  // the UTF-8, or why it failed
};

const charsetcase charsetcases[] = {
    {"Latin-1", "ISO-8859-1", "Sp\xe5r 1", true, "Sp\xc3\xa5r 1"},
    {"Latin-1 by another name, in lower case", "latin1", "\xe9t\xe9", true, "\xc3\xa9t\xc3\xa9"},
    {"Windows-1252's euro", "CP1252", "\x80 5", true, "\xe2\x82\xac 5"},
    {"Shift_JIS", "SHIFT_JIS", "\x93\xfa\x96\x7b", true, "\xe6\x97\xa5\xe6\x9c\xac"},
    {"UTF-8 as it is", "UTF-8", "\xc3\xa5", true, "\xc3\xa5"},
    {"no bytes", "CP932", "", true, ""},
    {"a set the system does not know", "KOI9", "abc", false, "unknown character set \"KOI9\""},
    {"no name", "", "abc", false, "unknown character set \"\""},
    // iconv would take the suffix as an order to drop what does not convert.
    {"a name with iconv's suffix", "UTF-8//IGNORE", "a\xff", false,
     "unknown character set \"UTF-8//IGNORE\""},
    {"a name with control bytes, shown escaped", "\x1b[2J", "a", false,
     "unknown character set \"\\x1b[2J\""},
    {"a byte of no character", "UTF-8",
     "ab\xff"
     "c",
     false, "no character of UTF-8 begins at byte 2 (0xFF)"},
    {"a byte Windows-1252 leaves out", "CP1252", "x\x81", false,
     "no character of CP1252 begins at byte 1 (0x81)"},
    {"the text ends inside a character", "SHIFT_JIS", "\x93\xfa\x96", false,
     "the text ends inside a character of SHIFT_JIS that begins at byte 2 (0x96)"},
};

TEST(Charset, ToUtf8)
{
    for (const charsetcase& c : charsetcases) {
        std::string utf8 = "before", why = "before";
        const bool ok = toutf8(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(),
                               c.charset, utf8, why);
        EXPECT_EQ(ok, c.converts) << c.name;
        EXPECT_EQ(ok ? utf8 : why, c.result) << c.name;
        EXPECT_EQ(ok ? why : utf8, "") << c.name;  // the other one is empty
    }
}

TEST(Charset, OneByteToManyCharacters)
{
    // TSCII writes some Tamil syllables as one byte: 0x82 is four
    // characters, 12 bytes of UTF-8, more than the room first made.
    const std::string one = "\xe0\xae\xb8\xe0\xaf\x8d\xe0\xae\xb0\xe0\xaf\x80";
    const std::string text(100, '\x82');
    std::string utf8, why;
    ASSERT_TRUE(
        toutf8(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "TSCII", utf8, why))
        << why;
    std::string want;
    for (int i = 0; i < 100; ++i)
        want += one;
    EXPECT_EQ(utf8, want);
}

TEST(Charset, TextEvents)
{
    std::string utf8, why;
    EXPECT_TRUE(textutf8(midievent::text(0, 5, "Sp\xe5r"), "ISO-8859-1", utf8, why));
    EXPECT_EQ(utf8, "Sp\xc3\xa5r");
    EXPECT_FALSE(textutf8(midievent::noteon(0, 0, 60, 100), "ISO-8859-1", utf8, why));
    EXPECT_EQ(why, "not a text event");
    EXPECT_EQ(utf8, "");
    EXPECT_FALSE(textutf8(midievent::text(0, 3, "ab"), nullptr, utf8, why));
    EXPECT_EQ(why, "unknown character set \"\"");
}

}  // namespace
