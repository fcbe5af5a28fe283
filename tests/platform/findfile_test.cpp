// Wildcard matching and the enumeration of directory entries.
#include "platform/findfile.h"
#include "support/tempdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

// Exercises wildmatch and namepos on plain strings, and findfirst with findnext on real temporary
// folders. A findrecord carries an enumeration: findfirst fills it with the first match, and
// findnext moves it on until the result is 1 instead of 0. The Find tests share a fixture holding
// one folder with files, directories, a FIFO and links, and names() turns an enumeration over it
// into a list. The later tests build their own folders to cover exact names, changes made during
// an enumeration and stopping early.
struct matchcase {
    const char* pattern;
    const char* name;
    int match;
};

TEST(Wildmatch, Table)
{
    // A star may have to give up its first fit: in "a*b*c" against "abcbc" the second star must
    // stretch over "cb" to reach the final c. "*.*" needs a real dot, so "noext" fails, and square
    // brackets are plain characters, not a set.
    const matchcase cases[] = {
        {"*.mid", "SONG.MID", 1},
        {"*.MID", "song.mid", 1},
        {"*.mid", "song.midi", 0},
        {"?.mid", "a.mid", 1},
        {"?.mid", "ab.mid", 0},
        {"?.mid", ".mid", 0},
        {"*", "", 1},
        {"", "", 1},
        {"", "a", 0},
        {"a?", "a", 0},
        {"*mid", "mid", 1},
        {"**a", "a", 1},
        {"a*b*c", "aXbYc", 1},
        {"a*b*c", "aXbY", 0},
        {"a*b*c", "abcbc", 1},
        {"*.*", "noext", 0},
        {"*.*", ".", 1},
        {"s[1].mid", "S[1].MID", 1},
        // Only ASCII letters fold; other bytes match themselves.
        {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", 1},
        {"\xc3\x89", "\xc3\xa9", 0},
        // Backtracking stays cheap on a pattern built to make it expensive.
        {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0},
    };
    for (const matchcase& c : cases)
        EXPECT_EQ(wildmatch(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(Namepos, AfterTheLastSlash)
{
    EXPECT_EQ(namepos(""), 0u);
    EXPECT_EQ(namepos("*.mid"), 0u);
    EXPECT_EQ(namepos("/x"), 1u);
    EXPECT_EQ(namepos("a/b/*.mid"), 4u);
    EXPECT_EQ(namepos("dir/"), 4u);
}

// Runs a whole enumeration and keeps the names in delivery order, so comparing lists also checks
// the sorting. A failed findfirst and a search without matches both give an empty list.
std::vector<std::string> names(const std::string& pattern, uint8_t mask)
{
    std::vector<std::string> out;
    findrecord rec;
    for (int r = findfirst(pattern.c_str(), mask, rec); r == 0; r = findnext(rec))
        out.push_back(rec.name());
    return out;
}

using list = std::vector<std::string>;

class Find : public testing::Test {
protected:
    // Runs before each TEST_F on a new fixture object, so a test may change these entries. Sizes
    // and kinds are relied on below: b.mid has 10 bytes, and f.mid is neither a regular file nor a
    // directory.
    void SetUp() override
    {
        d.file("b.mid", std::vector<uint8_t>(10, 'x'));
        d.file("A.MID", std::vector<uint8_t>(3, 'x'));
        d.file("c.Mid");
        d.file("d.txt");
        d.file(".hidden.mid");
        d.dir("e.mid");
        d.dir(".git");
        ASSERT_EQ(mkfifo((d / "f.mid").c_str(), 0644), 0);
        // Relative targets resolve against the folder holding the link, so these work from any
        // current directory. They give one link to a file, one to nothing and one to a directory.
        ASSERT_EQ(symlink("b.mid", (d / "g.mid").c_str()), 0);
        ASSERT_EQ(symlink("gone", (d / "h.mid").c_str()), 0);
        ASSERT_EQ(symlink("e.mid", (d / "i.mid").c_str()), 0);
    }
    std::string p(const std::string& name) const { return d.path() + "/" + name; }
    tempdir d;
};

TEST_F(Find, RegularFilesOnlySortedAndCaseBlind)
{
    // No hidden name, directory, FIFO or dangling link; a link to a file counts.
    EXPECT_EQ(names(p("*.mid"), findnormal), (list{"A.MID", "b.mid", "c.Mid", "g.mid"}));
    // The parentheses around list{...} keep its commas from being read as separators of macro
    // arguments.
    EXPECT_EQ(names(p("?.MID"), findnormal), (list{"A.MID", "b.mid", "c.Mid", "g.mid"}));
    EXPECT_EQ(names(p("*"), findnormal), (list{"A.MID", "b.mid", "c.Mid", "d.txt", "g.mid"}));
}

TEST_F(Find, LiteralNames)
{
    EXPECT_EQ(names(p("d.txt"), findnormal), (list{"d.txt"}));
    // No entry is spelt B.MID, so the case-blind match finds b.mid.
    EXPECT_EQ(names(p("B.MID"), findnormal), (list{"b.mid"}));
    // Spelt out, a hidden name is meant.
    EXPECT_EQ(names(p(".hidden.mid"), findnormal), (list{".hidden.mid"}));
    // Spelling a name out lifts only the hidden rule; a directory or FIFO still needs its mask
    // bit.
    EXPECT_EQ(names(p("e.mid"), findnormal), list{});
    EXPECT_EQ(names(p("f.mid"), findnormal), list{});
    EXPECT_EQ(names(p("nothere.mid"), findnormal), list{});
}

TEST_F(Find, MaskBitsAddKinds)
{
    EXPECT_EQ(names(p("*.mid"), findhidden),
              (list{".hidden.mid", "A.MID", "b.mid", "c.Mid", "g.mid"}));
    // i.mid is listed because a link is judged by its target, here the directory e.mid.
    EXPECT_EQ(names(p("*.mid"), finddirectory),
              (list{"A.MID", "b.mid", "c.Mid", "e.mid", "g.mid", "i.mid"}));
    // The system bit covers what is neither file nor directory: the FIFO f.mid and h.mid, whose
    // target does not exist.
    EXPECT_EQ(names(p("*.mid"), findsystem),
              (list{"A.MID", "b.mid", "c.Mid", "f.mid", "g.mid", "h.mid"}));
    // A hidden directory needs both bits.
    EXPECT_EQ(names(p(".g*"), finddirectory), list{});
    // The leading dot in the pattern does not stand in for findhidden, since ".g*" is not the full
    // name of an entry.
    EXPECT_EQ(names(p(".g*"), finddirectory | findhidden), (list{".git"}));
}

TEST_F(Find, EveryEntryWithItsDescription)
{
    // Names sort with the dot (0x2E) before capitals (from 0x41) and those before small letters
    // (from 0x61), so the dot names lead.
    EXPECT_EQ(names(p("*"), findall),
              (list{".", "..", ".git", ".hidden.mid", "A.MID", "b.mid", "c.Mid", "d.txt", "e.mid",
                    "f.mid", "g.mid", "h.mid", "i.mid"}));

    // The first element is the access time, left alone by UTIME_OMIT; the second sets the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {946684800, 0}};  // 2000-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, p("b.mid").c_str(), times, 0), 0);
    struct want {
        const char* name;
        int64_t size;
        uint8_t isdir;
        uint8_t attrib;
    };
    // Rows must stand in enumeration order, because the loop below moves to the next row only when
    // the current one is met.
    const want wants[] = {{".", 0, 1, finddirectory | findhidden},
                          {".hidden.mid", 0, 0, findhidden},
                          {"b.mid", 10, 0, 0},
                          {"e.mid", 0, 1, finddirectory},
                          {"f.mid", 0, 0, findsystem},
                          {"g.mid", 10, 0, 0},
                          {"h.mid", 0, 0, findsystem},
                          {"i.mid", 0, 1, finddirectory}};
    findrecord rec;
    size_t k = 0;
    for (int r = findfirst(p("*").c_str(), findall, rec); r == 0 && k < std::size(wants);
         r = findnext(rec)) {
        // Entries without a row, such as "..", are passed over; continue still runs findnext.
        if (rec.entry().name != wants[k].name)
            continue;
        EXPECT_EQ(rec.entry().size, wants[k].size) << wants[k].name;
        EXPECT_EQ(rec.entry().isdir, wants[k].isdir) << wants[k].name;
        EXPECT_EQ(rec.entry().attrib, wants[k].attrib) << wants[k].name;
        // g.mid shows the time set on b.mid, as it shows its size of 10: both come from the link's
        // target.
        if (rec.entry().name == "b.mid" || rec.entry().name == "g.mid") {
            EXPECT_EQ(rec.entry().mtime, 946684800);
        }
        ++k;
    }
    // A row that was missing or out of order would leave k short, which the loop alone would not
    // report.
    EXPECT_EQ(k, std::size(wants));
}

TEST_F(Find, NothingToFind)
{
    findrecord rec;
    // findall admits every kind, so the pattern alone causes the empty result.
    EXPECT_EQ(findfirst(p("*.xyz").c_str(), findall, rec), 1);
    EXPECT_EQ(rec.entry().name, "");
    EXPECT_EQ(findfirst(p("missing/*.mid").c_str(), findall, rec), 1);
    EXPECT_EQ(findfirst((p("b.mid") + "/*").c_str(), findall, rec), 1);  // not a folder
    EXPECT_EQ(findfirst((d.path() + "/").c_str(), findall, rec), 1);     // no name part
    EXPECT_EQ(findfirst(nullptr, findall, rec), 1);
    EXPECT_EQ(findfirst((std::string(5000, 'x') + "/*").c_str(), findall, rec), 1);
}

struct exactcase {
    const char* pattern;
    list found;
};

// An entry with exactly the given name wins before wildcards are considered; only without one is
// the name used as a pattern. The names here differ in case alone in places, so the folder must be
// on a case-sensitive file system.
TEST(FindExact, ANameGivenInFullIsThatEntryAlone)
{
    tempdir d;
    for (const char* name : {"what?.mid", "whatX.mid", "a.mid", "A.MID", "*", "b.MID"})
        d.file(name);
    d.dir("sub.mid");
    ASSERT_EQ(symlink("gone", (d / "dangling.mid").c_str()), 0);
    const exactcase cases[] = {
        // The file really called what?.mid, not whatX.mid beside it.
        {"what?.mid", {"what?.mid"}},
        {"whatX.mid", {"whatX.mid"}},
        {"a.mid", {"a.mid"}},
        {"A.MID", {"A.MID"}},
        {"*", {"*"}},
        // No entry of that exact name: matched as before, case-blind.
        {"A.mid", {"A.MID", "a.mid"}},
        {"b.mid", {"b.MID"}},
        {"what*.mid", {"what?.mid", "whatX.mid"}},
        {"?.mid", {"A.MID", "a.mid", "b.MID"}},
        // The exact entry is what it is: a folder or a dangling link is not
        // a regular file, and nothing else is looked for.
        {"sub.mid", {}},
        {"dangling.mid", {}},
    };
    for (const exactcase& c : cases)
        EXPECT_EQ(names(d / c.pattern, findnormal), c.found) << c.pattern;
    EXPECT_EQ(names(d / "sub.mid", finddirectory), list{"sub.mid"});
    EXPECT_EQ(names(d / "dangling.mid", findsystem), list{"dangling.mid"});

    // Relative to the current folder as well, and described like any match.
    findrecord rec;
    ASSERT_EQ(findfirst((d / "what?.mid").c_str(), findnormal, rec), 0);
    EXPECT_EQ(rec.entry().name, "what?.mid");
    EXPECT_EQ(rec.entry().attrib, 0);
    // The exact name yields an enumeration of one entry, although whatX.mid would fit the pattern
    // too.
    EXPECT_EQ(findnext(rec), 1);
    EXPECT_EQ(rec.entry().name, "what?.mid");
}

TEST(FindLater, EachEntryIsLookedAtWhenItIsDelivered)
{
    tempdir d;
    for (const char* name : {"1.mid", "2.mid", "3.mid", "4.mid", "5.mid"})
        d.file(name, std::vector<uint8_t>(1, 'x'));
    findrecord rec;
    ASSERT_EQ(findfirst((d / "*.mid").c_str(), findnormal, rec), 0);
    EXPECT_EQ(rec.entry().name, "1.mid");
    // Between the read of the folder and their turn: one goes, one becomes
    // a FIFO, one grows.
    ASSERT_EQ(unlink((d / "2.mid").c_str()), 0);
    // The name must be freed first, as mkfifo fails on an existing one.
    ASSERT_EQ(unlink((d / "3.mid").c_str()), 0);
    ASSERT_EQ(mkfifo((d / "3.mid").c_str(), 0644), 0);
    d.file("4.mid", std::vector<uint8_t>(100, 'x'));
    // One call passes over both the removed 2.mid and the FIFO 3.mid.
    ASSERT_EQ(findnext(rec), 0);
    EXPECT_EQ(rec.entry().name, "4.mid");
    // The size is the one at delivery, not the single byte present when findfirst ran.
    EXPECT_EQ(rec.entry().size, 100);
    ASSERT_EQ(findnext(rec), 0);
    EXPECT_EQ(rec.entry().name, "5.mid");
    EXPECT_EQ(findnext(rec), 1);
    EXPECT_EQ(rec.entry().name, "5.mid");
}

TEST(FindStop, ALargeFolderCanBeAbandoned)
{
    tempdir d;
    // Two polls' worth of entries, "." and ".." among them.
    const unsigned files = 2 * findrecord::pollevery;
    for (unsigned i = 0; i < files; ++i) {
        const int fd =
            open((d / (std::to_string(100000 + i) + ".mid")).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Closing at once keeps the loop from using up the descriptors the process may hold.
        close(fd);
    }
    findrecord rec;
    unsigned calls = 0;
    // Counts the polls and lets the read go on: after the increment calls is at least 1, never 0.
    rec.stop = [&calls] { return ++calls == 0; };
    ASSERT_EQ(findfirst((d / "*.mid").c_str(), findnormal, rec), 0);
    // The division drops the remainder: with pollevery at 100 there would be 202 entries and 2
    // polls.
    EXPECT_EQ(calls, (files + 2) / findrecord::pollevery);
    // Starts at 1 because findfirst has already delivered an entry.
    unsigned delivered = 1;
    while (findnext(rec) == 0)
        ++delivered;
    EXPECT_EQ(delivered, files);

    calls = 0;
    // Asks to stop at the second poll. findfirst then returns 1, as for no match, and clears the
    // entry left in rec by the previous run.
    rec.stop = [&calls] { return ++calls == 2; };
    EXPECT_EQ(findfirst((d / "*.mid").c_str(), findnormal, rec), 1);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(rec.entry().name, "");
    EXPECT_EQ(findnext(rec), 1);

    // A small folder is read before a poll is due.
    tempdir small;
    small.file("a.mid");
    calls = 0;
    EXPECT_EQ(findfirst((small / "*.mid").c_str(), findnormal, rec), 0);
    // rec still holds the stop function, so zero calls means that no poll took place.
    EXPECT_EQ(calls, 0u);
}

// Calling findnext past the end is allowed: it keeps returning 1 and leaves the last delivered
// entry in place.
TEST_F(Find, EndOfEnumerationStaysAtTheEnd)
{
    findrecord rec;
    ASSERT_EQ(findfirst(p("d.*").c_str(), findnormal, rec), 0);
    EXPECT_EQ(findnext(rec), 1);
    EXPECT_EQ(findnext(rec), 1);
    EXPECT_EQ(rec.entry().name, "d.txt");
}

}  // namespace
