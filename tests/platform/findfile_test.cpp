// Wildcard matching and the enumeration of directory entries.
#include "platform/findfile.h"
#include "support/tempdir.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

// One row of the wildmatch table. match is compared for equality, so wildmatch has to return
// exactly 1 or 0 and not just any nonzero value for a match.
struct matchcase {
    const char* pattern;
    const char* name;
    int match;
};

TEST(Wildmatch, Table)
{
    // Two rows need a closer look. In "a*b*c" against "abcbc" the second star first meets the c at
    // index 2, which leaves "bc" over; the match succeeds only if that star then grows to take
    // "cb", so that the final c is the last character. "*.*" demands a real dot, so "noext" fails,
    // while "." passes with both stars empty.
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

// Runs a whole enumeration and keeps the names in the order they are delivered, so comparing the
// result also checks the sorting. A findfirst that fails gives an empty list, just like a pattern
// without a match.
std::vector<std::string> names(const std::string& pattern, uint8_t mask)
{
    std::vector<std::string> out;
    findrecord rec;
    // findfirst already delivers the first entry into rec, so its name is taken before findnext is
    // called. rec also carries the enumeration from one call to the next.
    for (int r = findfirst(pattern.c_str(), mask, rec); r == 0; r = findnext(rec))
        out.push_back(rec.name());
    return out;
}

using list = std::vector<std::string>;

// One folder with an entry of each kind that the mask tells apart: visible and hidden files,
// visible and hidden folders, a FIFO, and links to a file, to nothing and to a folder. Expected
// lists in the tests below depend on this set, so an entry added here changes them.
class Find : public testing::Test {
protected:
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
        // The link targets are relative, so they resolve inside the temporary folder wherever it
        // is created.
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
    EXPECT_EQ(names(p("?.MID"), findnormal), (list{"A.MID", "b.mid", "c.Mid", "g.mid"}));
    // Even a bare star leaves out names with a leading dot while findhidden is not set.
    EXPECT_EQ(names(p("*"), findnormal), (list{"A.MID", "b.mid", "c.Mid", "d.txt", "g.mid"}));
}

TEST_F(Find, LiteralNames)
{
    EXPECT_EQ(names(p("d.txt"), findnormal), (list{"d.txt"}));
    // What comes back is the name as stored in the folder, not the spelling of the pattern.
    EXPECT_EQ(names(p("B.MID"), findnormal), (list{"b.mid"}));
    // Spelt out, a hidden name is meant.
    EXPECT_EQ(names(p(".hidden.mid"), findnormal), (list{".hidden.mid"}));
    // Giving a name in full lifts the rule for hidden names but not the one for kinds: a folder or
    // a FIFO still needs its bit in the mask.
    EXPECT_EQ(names(p("e.mid"), findnormal), list{});
    EXPECT_EQ(names(p("f.mid"), findnormal), list{});
    EXPECT_EQ(names(p("nothere.mid"), findnormal), list{});
}

TEST_F(Find, MaskBitsAddKinds)
{
    EXPECT_EQ(names(p("*.mid"), findhidden),
              (list{".hidden.mid", "A.MID", "b.mid", "c.Mid", "g.mid"}));
    // i.mid is a link, but it counts by its target and so comes with the folders. The dangling
    // h.mid has no target to go by and comes with the FIFO under findsystem.
    EXPECT_EQ(names(p("*.mid"), finddirectory),
              (list{"A.MID", "b.mid", "c.Mid", "e.mid", "g.mid", "i.mid"}));
    EXPECT_EQ(names(p("*.mid"), findsystem),
              (list{"A.MID", "b.mid", "c.Mid", "f.mid", "g.mid", "h.mid"}));
    // A hidden directory needs both bits.
    EXPECT_EQ(names(p(".g*"), finddirectory), list{});
    // A leading dot in the pattern does not count as spelling the name out once a wildcard
    // follows; findhidden is still needed.
    EXPECT_EQ(names(p(".g*"), finddirectory | findhidden), (list{".git"}));
}

TEST_F(Find, EveryEntryWithItsDescription)
{
    EXPECT_EQ(names(p("*"), findall),
              (list{".", "..", ".git", ".hidden.mid", "A.MID", "b.mid", "c.Mid", "d.txt", "e.mid",
                    "f.mid", "g.mid", "h.mid", "i.mid"}));

    // The first element is the access time, which is left alone, and the second the modification
    // time. Setting it on b.mid must also show through the link g.mid.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {946684800, 0}};  // 2000-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, p("b.mid").c_str(), times, 0), 0);
    struct want {
        const char* name;
        int64_t size;
        uint8_t isdir;
        uint8_t attrib;
    };
    // The rows must stand in the order of delivery, because the loop below waits for one row
    // before it goes on to the next. Folders, the FIFO and the dangling link are described with
    // size 0, and a plain visible file has no attribute bit at all. g.mid shows the 10 bytes of
    // b.mid, not the size of the link.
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
        if (rec.entry().name != wants[k].name)
            continue;
        EXPECT_EQ(rec.entry().size, wants[k].size) << wants[k].name;
        EXPECT_EQ(rec.entry().isdir, wants[k].isdir) << wants[k].name;
        EXPECT_EQ(rec.entry().attrib, wants[k].attrib) << wants[k].name;
        if (rec.entry().name == "b.mid" || rec.entry().name == "g.mid") {
            EXPECT_EQ(rec.entry().mtime, 946684800);
        }
        ++k;
    }
    // Without this check a wanted entry that is never delivered would pass unnoticed, since the
    // loop would simply skip the rest.
    EXPECT_EQ(k, std::size(wants));
}

TEST_F(Find, NothingToFind)
{
    findrecord rec;
    EXPECT_EQ(findfirst(p("*.xyz").c_str(), findall, rec), 1);
    // After a search without a result the record holds an empty name.
    EXPECT_EQ(rec.entry().name, "");
    // A folder that is missing, cannot be opened or is not a folder gives the same 1 as a pattern
    // without a match, so the return value does not tell these apart.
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

TEST(FindExact, ANameGivenInFullIsThatEntryAlone)
{
    tempdir d;
    // a.mid and A.MID can only exist side by side where the file system tells case apart;
    // elsewhere the second call would hit the first file.
    for (const char* name : {"what?.mid", "whatX.mid", "a.mid", "A.MID", "*", "b.MID"})
        d.file(name);
    d.dir("sub.mid");
    ASSERT_EQ(symlink("gone", (d / "dangling.mid").c_str()), 0);
    // An entry whose name equals the pattern byte for byte is tried before any matching. So
    // "a.mid" and "A.MID" find one file each, while "A.mid", which names neither exactly, falls
    // back to matching and finds both.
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
    // The exact entries rejected above do turn up once the mask admits their kind.
    EXPECT_EQ(names(d / "sub.mid", finddirectory), list{"sub.mid"});
    EXPECT_EQ(names(d / "dangling.mid", findsystem), list{"dangling.mid"});

    // Relative to the current folder as well, and described like any match.
    findrecord rec;
    ASSERT_EQ(findfirst((d / "what?.mid").c_str(), findnormal, rec), 0);
    EXPECT_EQ(rec.entry().name, "what?.mid");
    EXPECT_EQ(rec.entry().attrib, 0);
    // The exact entry ends the enumeration: whatX.mid, which the pattern would match as a
    // wildcard, does not follow.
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
    // The file has to go first, because mkfifo fails on a name that exists.
    ASSERT_EQ(unlink((d / "3.mid").c_str()), 0);
    ASSERT_EQ(mkfifo((d / "3.mid").c_str(), 0644), 0);
    d.file("4.mid", std::vector<uint8_t>(100, 'x'));
    // This one call passes over 2.mid, which is gone, and 3.mid, which is now a FIFO and not in
    // the mask. It delivers 4.mid with its present size of 100, not the 1 it had when the folder
    // was read.
    ASSERT_EQ(findnext(rec), 0);
    EXPECT_EQ(rec.entry().name, "4.mid");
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
        // Closed at once, so that the number of files is not bounded by the limit on open
        // descriptors.
        close(fd);
    }
    findrecord rec;
    unsigned calls = 0;
    // calls is already 1 at the first comparison, so this counts the polls and does not ask to
    // stop.
    rec.stop = [&calls] { return ++calls == 0; };
    ASSERT_EQ(findfirst((d / "*.mid").c_str(), findnormal, rec), 0);
    EXPECT_EQ(calls, (files + 2) / findrecord::pollevery);
    // Starts at 1 for the entry findfirst has delivered.
    unsigned delivered = 1;
    while (findnext(rec) == 0)
        ++delivered;
    EXPECT_EQ(delivered, files);

    calls = 0;
    // Asks to stop at the second poll. findfirst then returns 1 as if nothing had matched, and the
    // entry left in rec by the enumeration above is cleared.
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
    EXPECT_EQ(calls, 0u);
}

// A folder read from its descriptor: the names as findfirst matches them
// and, when asked, the folders to walk into.
struct readcase {
    const char* pattern;
    // Whether folders are collected as well. The pattern filters the files alone: "nothere"
    // matches no file and still yields e.mid to walk into.
    bool folders;
    list files;
    list subfolders;
};

// Adds an open descriptor of the Find folder, through which the tests below reach its entries by
// name instead of by path.
class Read : public Find {
protected:
    void SetUp() override
    {
        // The folder must be filled before the tests read it, and the base class does that.
        Find::SetUp();
        fd = open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { close(fd); }
    // 0 and the two lists, or the result and what was read.
    int read(const char* pattern, bool folders, list& files, list& subfolders,
             const std::function<bool()>& stop = nullptr)
    {
        folderread r;
        const int result = readfolder(fd, pattern, folders, stop, r);
        files.clear();
        subfolders.clear();
        // The result holds positions, which name() turns into strings. They are copied out here
        // because r ends with this call; error and stopped are kept in the fixture for the same
        // reason.
        for (size_t at : r.files)
            files.push_back(r.name(at));
        for (size_t at : r.folders)
            subfolders.push_back(r.name(at));
        error = r.error;
        stopped = r.stopped;
        return result;
    }
    int fd = -1;
    int error = 0;
    bool stopped = false;
};

TEST_F(Read, FilesAsFindfirstMatchesThemAndTheFoldersToWalk)
{
    const readcase cases[] = {
        // Links and all are kept to be looked at as they are delivered; a
        // FIFO and a folder are known for what they are at once.
        {"*.mid", true, {"A.MID", "b.mid", "c.Mid", "g.mid", "h.mid", "i.mid"}, {"e.mid"}},
        {"*", false, {"A.MID", "b.mid", "c.Mid", "d.txt", "g.mid", "h.mid", "i.mid"}, {}},
        // No entry of that exact name: matched without regard to case.
        {"B.MID", false, {"b.mid"}, {}},
        // Spelt out, a hidden name is meant; a wildcard never reaches one,
        // nor is a hidden folder walked.
        {".hidden.mid", true, {".hidden.mid"}, {"e.mid"}},
        {".*", true, {}, {"e.mid"}},
        // The entry of that exact name is what it is, and alone.
        {"e.mid", true, {}, {"e.mid"}},
        {"f.mid", false, {}, {}},
        {"nothere", true, {}, {"e.mid"}},
    };
    list files, subfolders;
    for (const readcase& c : cases) {
        EXPECT_EQ(read(c.pattern, c.folders, files, subfolders), 0) << c.pattern;
        EXPECT_EQ(files, c.files) << c.pattern;
        EXPECT_EQ(subfolders, c.subfolders) << c.pattern;
    }
    // The same descriptor read again lists the folder again.
    ASSERT_EQ(read("*.mid", true, files, subfolders), 0);
    // Reading a folder moves the position of its descriptor. If readfolder did not start from the
    // beginning, this second read would come back empty.
    EXPECT_EQ(subfolders, list{"e.mid"});
    EXPECT_EQ(files.size(), 6u);
}

TEST_F(Read, EntriesLookedAtFromTheFolder)
{
    // A dangling link is found and described as findsystem, while a name that does not exist gives
    // 0 with errno set to ENOENT. Links to a file or a folder are described by their target.
    const struct {
        const char* name;
        int found;
        int64_t size;
        uint8_t attrib;
    } cases[] = {{"b.mid", 1, 10, 0},         {"g.mid", 1, 10, 0},
                 {"h.mid", 1, 0, findsystem}, {"i.mid", 1, 0, finddirectory},
                 {"f.mid", 1, 0, findsystem}, {"gone.mid", 0, 0, 0}};
    for (const auto& c : cases) {
        findentry e;
        // Cleared so that a value left by an earlier call cannot satisfy the check for ENOENT.
        errno = 0;
        EXPECT_EQ(lookupat(fd, c.name, e), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(e.size, c.size) << c.name;
            EXPECT_EQ(e.attrib, c.attrib) << c.name;
        } else {
            EXPECT_EQ(errno, ENOENT) << c.name;
        }
    }
}

TEST_F(Read, FoldersOpenedFromTheirParentOnly)
{
    struct stat st;
    ASSERT_EQ(stat(p("e.mid").c_str(), &st), 0);
    // Through i.mid with followlink set, the identity must be that of e.mid and not of the link.
    // Without it the link fails with ENOTDIR, the same error as a FIFO or a regular file.
    const struct {
        const char* name;
        bool followlink;
        int error;  // 0: opened, as e.mid
    } cases[] = {{"e.mid", false, 0},       {"i.mid", true, 0},        {"i.mid", false, ENOTDIR},
                 {"f.mid", false, ENOTDIR}, {"b.mid", false, ENOTDIR}, {"gone", false, ENOENT}};
    for (const auto& c : cases) {
        folderid id;
        errno = 0;
        const int sub = openfolder(fd, c.name, c.followlink, id);
        if (c.error == 0) {
            ASSERT_GE(sub, 0) << c.name;
            EXPECT_EQ(id.device, static_cast<uint64_t>(st.st_dev)) << c.name;
            EXPECT_EQ(id.inode, static_cast<uint64_t>(st.st_ino)) << c.name;
            close(sub);
        } else {
            EXPECT_EQ(sub, -1) << c.name;
            EXPECT_EQ(errno, c.error) << c.name;
        }
    }
}

TEST_F(Read, ALargeFolderCanBeAbandoned)
{
    for (unsigned i = 0; i < 2 * findrecord::pollevery; ++i)
        close(openat(fd, (std::to_string(100000 + i) + ".mid").c_str(), O_CREAT | O_WRONLY, 0644));
    unsigned calls = 0;
    list files, subfolders;
    // A stop and a failed read are told apart by the fields, not by the result alone: here it is 1
    // with stopped set and error still 0.
    EXPECT_EQ(read("*.mid", true, files, subfolders, [&calls] { return ++calls == 2; }), 1);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(calls, 2u);
    calls = 0;
    EXPECT_EQ(read("*.mid", true, files, subfolders, [&calls] { return ++calls == 0; }), 0);
    EXPECT_FALSE(stopped);
    // The 6 are the names that "*.mid" already collects from the fixture.
    EXPECT_EQ(files.size(), 2 * findrecord::pollevery + 6);
}

TEST(Openfolderpath, LongerThanTheSystemTakesIsOpenedPartByPart)
{
    tempdir d;
    const std::string chain = deepchain(d.path(), 20);
    // The chain alone exceeds PATH_MAX, so no single open call could take the path.
    ASSERT_GT(chain.size(), size_t{PATH_MAX});
    // With and without the closing slash; the calls after the loop append a name directly behind
    // it.
    for (const std::string& path : {d / chain, d / chain.substr(0, chain.size() - 1)}) {
        folderid id;
        const int fd = openfolderpath(path.c_str(), id);
        ASSERT_GE(fd, 0);
        // The folder at the bottom: deep.mid is in it.
        EXPECT_EQ(faccessat(fd, "deep.mid", F_OK, 0), 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(id.inode, static_cast<uint64_t>(st.st_ino));
        close(fd);
    }
    folderid id;
    EXPECT_EQ(openfolderpath((d / chain + "missing").c_str(), id), -1);
    EXPECT_EQ(errno, ENOENT);
    // deep.mid exists but is a file, so the walk gets to the last part and fails there with
    // ENOTDIR, not ENOENT.
    EXPECT_EQ(openfolderpath((d / chain + "deep.mid").c_str(), id), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(Find, EndOfEnumerationStaysAtTheEnd)
{
    findrecord rec;
    ASSERT_EQ(findfirst(p("d.*").c_str(), findnormal, rec), 0);
    EXPECT_EQ(findnext(rec), 1);
    // Asking again past the end is allowed: the result stays 1 and the record keeps the last
    // entry.
    EXPECT_EQ(findnext(rec), 1);
    EXPECT_EQ(rec.entry().name, "d.txt");
}

}  // namespace
