// The list of names of --files-from: split as it says, read as it comes.
#include "platform/namelist.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

using tonkit::platform::namelist;

namespace {

struct listcase {
    const char* name;
    std::string content;
    char end;
    std::vector<std::string> names;
};

void PrintTo(const listcase& c, std::ostream* os) { *os << c.name; }

class Names : public testing::TestWithParam<listcase> {};

TEST_P(Names, AreTakenAsTheyStand)
{
    const listcase& c = GetParam();
    tempdir d;
    d.file("list", bytes(c.content.begin(), c.content.end()));
    namelist list;
    ASSERT_TRUE(list.open((d / "list").c_str(), c.end));
    std::vector<std::string> names;
    std::string name;
    while (list.next(name))
        names.push_back(name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(list.error(), 0);
}

const std::string big(100000, 'x');  // longer than one read

INSTANTIATE_TEST_SUITE_P(
    Platform, Names,
    testing::Values(
        listcase{"lines", "a.mid\nb c.mid\n", '\n', {"a.mid", "b c.mid"}},
        listcase{"lastwithoutend", "a.mid\nb.mid", '\n', {"a.mid", "b.mid"}},
        listcase{"emptylinespassedover", "\n\na.mid\n\n", '\n', {"a.mid"}},
        listcase{"blanksandquotesstay", " a.mid \n'b'\n*.mid\n", '\n', {" a.mid ", "'b'", "*.mid"}},
        listcase{"carriagereturnstays", "a.mid\r\n", '\n', {"a.mid\r"}},
        listcase{"zeros", std::string("./a\nb.mid\0./c d\0", 16), '\0', {"./a\nb.mid", "./c d"}},
        listcase{"zerosemptypassedover", std::string("\0a\0\0", 4), '\0', {"a"}},
        listcase{"empty", "", '\n', {}},
        listcase{"longerthanoneread", big + "\n" + big, '\n', {big, big}}),
    [](const testing::TestParamInfo<listcase>& info) { return std::string(info.param.name); });

// A name is handed out as soon as its end has come: a list that a pipe is
// still filling is checked as it comes.
TEST(Names, FromAPipeAsTheyCome)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const int saved = dup(0);
    ASSERT_EQ(dup2(p[0], 0), 0);  // standard input, as "-" takes it
    ::close(p[0]);
    namelist list;
    ASSERT_TRUE(list.open("-", '\0'));
    ASSERT_EQ(write(p[1], "first\0sec", 9), 9);
    std::string name;
    ASSERT_TRUE(list.next(name));
    EXPECT_EQ(name, "first");
    ASSERT_EQ(write(p[1], "ond\0", 4), 4);
    ASSERT_TRUE(list.next(name));
    EXPECT_EQ(name, "second");
    ::close(p[1]);
    EXPECT_FALSE(list.next(name));
    EXPECT_EQ(list.error(), 0);
    dup2(saved, 0);
    ::close(saved);
}

TEST(Names, AListThatCannotBeReadSaysWhy)
{
    tempdir d;
    namelist missing;
    EXPECT_FALSE(missing.open((d / "none").c_str(), '\n'));
    EXPECT_EQ(errno, ENOENT);
    // A folder opens, but its read fails.
    namelist folder;
    ASSERT_TRUE(folder.open(d.path().c_str(), '\n'));
    std::string name;
    EXPECT_FALSE(folder.next(name));
    EXPECT_EQ(folder.error(), EISDIR);
}

}  // namespace
