// Names shown on a terminal cannot drive it; elsewhere they stay as they are.
#include "platform/shownname.h"

#include <gtest/gtest.h>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

// Checks how names are escaped for a terminal and left untouched for other streams. One table
// serves both directions: shownname with true must give the escaped column, with false the
// original name. A sweep over byte pairs then tests escapedname for properties that the table can
// only sample.
struct namecase {
    const char* what;
    const char* name;
    const char* escaped;
};

// Some literals are split because a hex escape takes in every hex digit that follows: without the
// break, the b and e of "ber" would join \x9c. Bytes that do not form valid UTF-8 are escaped one
// by one, so the overlong C0 AF becomes two escapes and is not decoded to a slash.
const namecase cases[] = {
    {"plain", "song.mid", "song.mid"},
    {"empty", "", ""},
    {"screen clear and window title", "a\x1b[2Jb\x1b]0;pwned\x07.mid",
     "a\\x1b[2Jb\\x1b]0;pwned\\x07.mid"},
    {"colour", "bad\x1b[31mred.mid", "bad\\x1b[31mred.mid"},
    {"bell", "\x07", "\\x07"},
    {"newline and tab", "a\nb\tc", "a\\x0ab\\x09c"},
    {"carriage return and backspace", "a\rb\bc", "a\\x0db\\x08c"},
    {"delete", "a\x7f", "a\\x7f"},
    {"accented letters stay",
     "caf\xc3\xa9 \xc3\x9c"
     "ber.mid",
     "caf\xc3\xa9 \xc3\x9c"
     "ber.mid"},
    {"three- and four-byte characters stay", "\xe2\x82\xac\xf0\x9f\x8e\xb5",
     "\xe2\x82\xac\xf0\x9f\x8e\xb5"},
    {"C1 control in UTF-8 (CSI)",
     "a\xc2\x9b"
     "2J",
     "a\\xc2\\x9b2J"},
    {"C1 range ends at U+009F", "\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
    {"lone 9B",
     "a\x9b"
     "2J",
     "a\\x9b2J"},
    {"Latin-1 byte", "caf\xe9.mid", "caf\\xe9.mid"},
    {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
    {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"cut-off sequence at the end", "a\xe2\x82", "a\\xe2\\x82"},
    {"lead byte then ESC", "\xc3\x1b", "\\xc3\\x1b"},
    {"backslash stays", "a\\b", "a\\b"},
};

TEST(Shownname, TerminalGetsEscapes)
{
    for (const namecase& c : cases)
        EXPECT_EQ(shownname(c.name, true), c.escaped) << c.what;
}

TEST(Shownname, OtherStreamsGetTheNameByteForByte)
{
    for (const namecase& c : cases)
        EXPECT_EQ(shownname(c.name, false), c.name) << c.what;
}

TEST(Shownname, EscapedTextHoldsNoControlByte)
{
    // Every byte value alone and after a lead byte: the escaped text is
    // printable ASCII or well-formed UTF-8 without C1 controls.
    for (int lead = 0; lead < 256; ++lead) {
        // Starts at 1, since a zero byte would end the name. With lead 0 the name is b alone,
        // otherwise lead followed by b.
        for (int b = 1; b < 256; ++b) {
            const char name[3] = {static_cast<char>(lead == 0 ? b : lead),
                                  static_cast<char>(lead == 0 ? 0 : b), 0};
            for (unsigned char c : escapedname(name)) {
                ASSERT_FALSE(c < 0x20 || c == 0x7F) << lead << " " << b;
            }
            // Escaping twice must change nothing more. A C1 control or broken sequence left by the
            // first pass would be altered by the second, while backslashes stay as they are.
            ASSERT_EQ(escapedname(escapedname(name).c_str()), escapedname(name))
                << lead << " " << b;
        }
    }
}

TEST(Shownname, NullName)
{
    EXPECT_EQ(shownname(nullptr, true), "(null)");
    EXPECT_EQ(shownname(nullptr, false), "(null)");
}

TEST(Shownname, PipeIsNoTerminal)
{
    // An open temporary file is a valid stream without a terminal behind it; a null stream gives
    // the same answer.
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(isterminal(f));
    std::fclose(f);
    EXPECT_FALSE(isterminal(nullptr));
}

}  // namespace
