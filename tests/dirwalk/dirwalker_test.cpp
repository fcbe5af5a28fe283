// The directory walker over a temporary folder.
#include "dirwalk/dirwalker.h"
#include "support/tempdir.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonkit;

namespace {

struct seen {
    std::string path;
    int32_t size;
    bool isdir;
    bool operator==(const seen& o) const
    {
        return path == o.path && size == o.size && isdir == o.isdir;
    }
};

std::ostream& operator<<(std::ostream& os, const seen& s)
{
    return os << "{" << s.path << ", " << s.size << ", " << s.isdir << "}";
}

std::vector<seen> walk(dirwalker& w, const std::string& pattern, unsigned options = 0)
{
    std::vector<seen> out;
    for (int r = w.first(pattern.c_str(), options); r == 0; r = w.next())
        out.push_back({w.path(), w.size(), w.isdir()});
    return out;
}

// Local noon of a day, as a file time.
time_t localnoon(int year, int month, int day)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return mktime(&t);
}

uint16_t packed(int year, int month, int day)
{
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

class Walker : public testing::Test {
protected:
    void SetUp() override
    {
        d.file("a.mid", std::vector<uint8_t>(3, 'x'));
        d.file(".hidden");
        d.dir("empty");
        d.file("f.txt", std::vector<uint8_t>(7, 'y'));
        d.file("sub/only.mid", std::vector<uint8_t>(1, 'z'));
    }
    std::string p(const std::string& relative) const { return d / relative; }
    tempdir d;
    dirwalker w;
};

TEST(Dirwalker, Construction)
{
    dirwalker w;
    EXPECT_STREQ(w.path(), "");
    EXPECT_EQ(w.size(), -1);
    EXPECT_EQ(w.date(), 0);
    EXPECT_FALSE(w.isdir());
    EXPECT_EQ(w.next(), 1);
    EXPECT_EQ(w.size(), -1);
}

TEST_F(Walker, EveryEntryWithItsFullPath)
{
    EXPECT_EQ(walk(w, p("*")), (std::vector<seen>{{p("."), 0, true},
                                                  {p(".."), 0, true},
                                                  {p(".hidden"), 0, false},
                                                  {p("a.mid"), 3, false},
                                                  {p("empty"), 0, true},
                                                  {p("f.txt"), 7, false},
                                                  {p("sub"), 0, true}}));
    EXPECT_EQ(walk(w, p("*.MID")), (std::vector<seen>{{p("a.mid"), 3, false}}));
    // A literal name; the name part of the previous entry is replaced.
    EXPECT_EQ(walk(w, p("sub/only.mid")), (std::vector<seen>{{p("sub/only.mid"), 1, false}}));
    EXPECT_FALSE(w.isdir());
    ASSERT_EQ(w.first(p("sub").c_str()), 0);
    EXPECT_TRUE(w.isdir());
}

TEST_F(Walker, PatternWithoutDirectoryPart)
{
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((d / "sub").c_str()), 0);
    const int r = w.first("*.mid");
    const std::string path = w.path();
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(path, "only.mid");
}

TEST_F(Walker, NoMatchKeepsThePattern)
{
    EXPECT_EQ(w.first(p("*.xyz").c_str()), 1);
    EXPECT_EQ(w.path(), p("*.xyz"));
    EXPECT_EQ(w.next(), 1);
    EXPECT_EQ(w.first(p("missing/*").c_str()), 1);
}

TEST_F(Walker, EmptyOrNullPatternChangesNothing)
{
    ASSERT_EQ(w.first(p("a.mid").c_str()), 0);
    const uint16_t date = w.date();
    for (const char* pattern : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(w.first(pattern), 1);
        EXPECT_EQ(w.firstdir(pattern), 1);
        EXPECT_EQ(w.path(), p("a.mid"));
        EXPECT_EQ(w.size(), 3);
        EXPECT_EQ(w.date(), date);
    }
}

TEST_F(Walker, FirstdirPassesOverDotsAndFiles)
{
    ASSERT_EQ(w.firstdir(p("*").c_str()), 0);
    EXPECT_EQ(w.path(), p("empty"));
    EXPECT_TRUE(w.isdir());
    // The same enumeration goes on, files included.
    ASSERT_EQ(w.next(), 0);
    EXPECT_EQ(w.path(), p("f.txt"));
    EXPECT_FALSE(w.isdir());
    ASSERT_EQ(w.next(), 0);
    EXPECT_EQ(w.path(), p("sub"));
    EXPECT_EQ(w.next(), 1);

    // Only "." and ".." below: none.
    EXPECT_EQ(w.firstdir(p("empty/*").c_str()), 1);
    EXPECT_EQ(w.firstdir(p("sub/*").c_str()), 1);
    EXPECT_EQ(w.firstdir(p("*.mid").c_str()), 1);
    // A directory named "..", spelt out, is still passed over.
    EXPECT_EQ(w.firstdir(p("empty/..").c_str()), 1);
}

TEST_F(Walker, FirstdirTakesANameEndingInADot)
{
    d.dir("x/v2.");
    ASSERT_EQ(w.firstdir(p("x/*").c_str()), 0);
    EXPECT_EQ(w.path(), p("x/v2."));
}

TEST_F(Walker, SizeAboveTheSignedRangeIsHeld)
{
    const int64_t big = (int64_t{1} << 32) + 5;  // a plain cast would give 5
    const int fd = open(p("big").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const int r = ftruncate(fd, big);
    close(fd);
    if (r != 0)
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    ASSERT_EQ(w.first(p("big").c_str()), 0);
    EXPECT_EQ(w.size(), INT32_MAX);
    EXPECT_EQ(w.record().entry().size, big);
}

TEST_F(Walker, DateOfAKnownFile)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {localnoon(2023, 7, 15), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p("a.mid").c_str(), times, 0), 0);
    ASSERT_EQ(w.first(p("a.mid").c_str()), 0);
    EXPECT_EQ(w.date(), packed(2023, 7, 15));
    EXPECT_EQ(w.date(), 0x56EF);
    EXPECT_EQ(w.size(), 3);
}

TEST(Dosdate, PackedAndClamped)
{
    const struct {
        time_t t;
        uint16_t want;
    } cases[] = {
        {localnoon(1980, 1, 1), 0x0021},
        {localnoon(1999, 12, 31), packed(1999, 12, 31)},
        {localnoon(2000, 2, 29), packed(2000, 2, 29)},
        {localnoon(2107, 12, 31), 0xFF9F},
        // Outside the format: the nearest end of it.
        {localnoon(1979, 12, 31), 0x0021},
        {0, 0x0021},
        {-1000000000, 0x0021},
        {localnoon(2108, 1, 1), 0xFF9F},
        {localnoon(3000, 6, 1), 0xFF9F},
        // Too far out even for the broken-down time.
        {std::numeric_limits<time_t>::max(), 0xFF9F},
        {std::numeric_limits<time_t>::min(), 0x0021},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dosdate(c.t), c.want) << c.t;
}

// A folder whose own path leaves room for a name of exactly `fits`
// characters before the path reaches pathsize (the system's PATH_MAX).
class Longpath : public Walker {
protected:
    void SetUp() override
    {
        std::string dir = d.path();
        while (dir.size() + 1 + 200 + 1 + fits < dirwalker::pathsize - 1) {
            dir += "/" + std::string(200, 'a');
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        }
        dir += "/" + std::string(dirwalker::pathsize - 1 - fits - dir.size() - 2, 'b');
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        dir_ = dir + "/";
        ASSERT_EQ(dir_.size() + fits, dirwalker::pathsize - 1);
        // A path of pathsize characters or more is beyond the system's
        // names: what does not fit is made from the folder's descriptor.
        const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        for (const std::string& name :
             {std::string(fits, 'f'), std::string(fits + 1, 'g'), std::string("h")})
            close(openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_EQ(mkdirat(fd, std::string(fits - 1, 's').c_str(), 0755), 0);
        close(fd);
    }
    static constexpr size_t fits = 100;
    std::string dir_;
};

TEST_F(Longpath, EntryThatDoesNotFitIsPassedOver)
{
    const std::string folder = dir_ + std::string(fits - 1, 's');
    EXPECT_EQ(walk(w, dir_ + "*"), (std::vector<seen>{{dir_ + ".", 0, true},
                                                      {dir_ + "..", 0, true},
                                                      {dir_ + std::string(fits, 'f'), 0, false},
                                                      {dir_ + "h", 0, false},
                                                      {folder, 0, true}}));
    EXPECT_EQ(w.skipped(), 1u);
    // The longest path delivered is one the system still opens.
    const int fd = open((dir_ + std::string(fits, 'f')).c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    close(fd);
    // Nothing else matches: none at all.
    EXPECT_EQ(w.first((dir_ + "g*").c_str()), 1);
    EXPECT_EQ(w.skipped(), 1u);
    EXPECT_EQ(w.first((dir_ + "h").c_str()), 0);
    EXPECT_EQ(w.skipped(), 0u);
    // Walking down, the folder whose pattern would not fit is not entered:
    // "ss.../*" is one character too long.
    EXPECT_EQ(walk(w, dir_ + "*", dirwalker::recurse),
              (std::vector<seen>{{dir_ + std::string(fits, 'f'), 0, false},
                                 {dir_ + "h", 0, false},
                                 {folder, 0, true}}));
    EXPECT_EQ(w.skipped(), 2u);
    EXPECT_EQ(walk(w, dir_ + "h", dirwalker::recurse), (std::vector<seen>{{dir_ + "h", 0, false}}));
    EXPECT_EQ(w.skipped(), 1u);  // the folder, where "h" would not fit either
}

TEST_F(Longpath, PatternThatDoesNotFitIsRefused)
{
    const std::string longest = dir_ + std::string(fits, '*');  // pathsize - 1 characters
    ASSERT_EQ(longest.size(), dirwalker::pathsize - 1);
    ASSERT_EQ(w.first(longest.c_str()), 0);
    EXPECT_EQ(w.path(), dir_ + ".");

    // One more: refused, and the walker goes on where it was.
    EXPECT_EQ(w.first((longest + "*").c_str()), 1);
    EXPECT_EQ(w.firstdir((longest + "*").c_str()), 1);
    EXPECT_EQ(w.path(), dir_ + ".");
    ASSERT_EQ(w.next(), 0);
    EXPECT_EQ(w.path(), dir_ + "..");
    EXPECT_EQ(w.first(std::string(5000, 'x').c_str()), 1);
    EXPECT_EQ(w.path(), dir_ + "..");
}

// A tree: files and folders mixed, a hidden folder, a link to a folder and
// a link back up.
class Tree : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"b.mid", "a.MID", "z/1.mid", "z/y/2.mid", "z/a.txt", "m/3.mid",
                                 "m/c.mid/4.mid", ".h/5.mid", "outside/6.mid", "s/*/7.mid"})
            d.file(name);
        d.dir("empty");
        ASSERT_EQ(symlink("../outside", (d / "m/link").c_str()), 0);
        ASSERT_EQ(symlink("..", (d / "z/y/up").c_str()), 0);
    }
    std::vector<std::string> paths(const std::string& pattern, unsigned options)
    {
        std::vector<std::string> out;
        const size_t skip = d.path().size() + 1;
        for (int r = w.first((d / pattern).c_str(), options); r == 0; r = w.next())
            out.push_back(std::string(w.path()).substr(skip) + ":" + std::to_string(w.depth()));
        return out;
    }
    tempdir d;
    dirwalker w;
};

TEST_F(Tree, DepthFirstFilesBeforeTheirFolders)
{
    using v = std::vector<std::string>;
    const unsigned r = dirwalker::recurse;
    // Each folder's matches in name order, then its folders, each with all
    // below it; "." and ".." never; the link to a folder is an entry, not a way in.
    EXPECT_EQ(paths("*.mid", r | dirwalker::nohidden),
              (v{"a.MID:0", "b.mid:0", "m/3.mid:1", "m/c.mid:1", "m/c.mid/4.mid:2",
                 "outside/6.mid:1", "s/*/7.mid:2", "z/1.mid:1", "z/y/2.mid:2"}));
    // Hidden folders are walked unless nohidden.
    EXPECT_EQ(paths("5.mid", r), (v{".h/5.mid:1"}));
    EXPECT_EQ(paths("5.mid", r | dirwalker::nohidden), v{});
    EXPECT_EQ(paths("*", r | dirwalker::nohidden),
              (v{"a.MID:0", "b.mid:0", "empty:0", "m:0", "outside:0", "s:0", "z:0", "m/3.mid:1",
                 "m/c.mid:1", "m/link:1", "m/c.mid/4.mid:2", "outside/6.mid:1", "s/*:1",
                 "s/*/7.mid:2", "z/1.mid:1", "z/a.txt:1", "z/y:1", "z/y/2.mid:2", "z/y/up:2"}));
    // Without recurse, the folder alone, "." and ".." included, as before.
    EXPECT_EQ(paths("z/*", 0), (v{"z/.:0", "z/..:0", "z/1.mid:0", "z/a.txt:0", "z/y:0"}));
}

TEST_F(Tree, LinksOnlyWhenAskedAndNeverInACircle)
{
    using v = std::vector<std::string>;
    const unsigned r = dirwalker::recurse | dirwalker::nohidden;
    // With followlinks, m/link is walked, and outside, entered through it
    // first, is not walked again; z/y/up leads back to z and is not entered.
    EXPECT_EQ(paths("*.mid", r | dirwalker::followlinks),
              (v{"a.MID:0", "b.mid:0", "m/3.mid:1", "m/c.mid:1", "m/c.mid/4.mid:2",
                 "m/link/6.mid:2", "s/*/7.mid:2", "z/1.mid:1", "z/y/2.mid:2"}));
    EXPECT_EQ(paths("6.mid", r), (v{"outside/6.mid:1"}));
    // The pattern's own folder may be a link; a circle through it ends too.
    ASSERT_EQ(symlink((d / "z").c_str(), (d / "toz").c_str()), 0);
    EXPECT_EQ(paths("toz/*.mid", r | dirwalker::followlinks), (v{"toz/1.mid:0", "toz/y/2.mid:1"}));
}

TEST(Walk, StopEndsTheWalkInALargeFolder)
{
    tempdir d;
    d.file("a/first.mid");
    for (unsigned i = 0; i < platform::findrecord::pollevery + 10; ++i)
        d.file("b/" + std::to_string(i));
    dirwalker w;
    int calls = 0;
    w.stop = [&calls] { return ++calls == 1; };
    ASSERT_EQ(w.first((d / "*.mid").c_str(), dirwalker::recurse), 0);
    EXPECT_EQ(w.path(), d / "a/first.mid");
    EXPECT_EQ(w.next(), 1);
    EXPECT_TRUE(w.stopped());
    EXPECT_EQ(calls, 1);
    // A new walk starts afresh.
    w.stop = nullptr;
    EXPECT_EQ(w.first((d / "*.mid").c_str(), dirwalker::recurse), 0);
    EXPECT_FALSE(w.stopped());
    EXPECT_EQ(w.next(), 1);
    EXPECT_FALSE(w.stopped());
}

}  // namespace
