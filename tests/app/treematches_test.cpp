// The walk of a pattern's folders by descriptor: deeper than the folders it
// keeps open, and with folders moved behind its back on its way back up.
#include "support/tempdir.h"

#include "treematches.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

long openfiles()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
}

// Below d, a chain of folders l00/l01/... deeper than the walk keeps open,
// with deep.mid at its bottom; beside it in l00/l01/l02 a folder m that
// comes after the chain, and z at the top, after everything.
class Walk : public testing::Test {
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < depth; ++i) {
            char part[8];
            std::snprintf(part, sizeof part, "l%02zu/", i);
            chain += part;
        }
        d.file(chain + "deep.mid");
        d.file("l00/l01/l02/m/later.mid");
        d.file("z/last.mid");
    }
    // Each match as its path below d, a folder not read with its reason.
    std::string shown(const match& m) const
    {
        const std::string below = m.path.substr(d.path().size() + 1);
        return m.folderror == 0 ? below
                                : below + " (not read: " + std::to_string(m.folderror) + ")";
    }
    static constexpr size_t depth = 2 * treematches::keptopen + 8;
    tempdir d;
    std::string chain;
    treematches w;
};

TEST_F(Walk, DeeperThanTheFoldersKeptOpen)
{
    const long before = openfiles();
    w.start((d / "*.mid").c_str(), true, nullptr);
    std::vector<std::string> seen;
    match m;
    ASSERT_TRUE(w.next(m));
    seen.push_back(shown(m));
    // At the bottom: the pattern's folder and the deepest ones, no more.
    EXPECT_LE(openfiles() - before, static_cast<long>(treematches::keptopen + 1));
    // The file is opened from its folder's descriptor.
    ASSERT_NE(m.folder, nullptr);
    EXPECT_EQ(faccessat(m.folder->fd(), m.path.c_str() + m.namestart, R_OK, 0), 0);
    while (w.next(m))
        seen.push_back(shown(m));
    EXPECT_EQ(seen, (std::vector<std::string>{chain + "deep.mid", "l00/l01/l02/m/later.mid",
                                              "z/last.mid"}));
    m = match();
    w.clear();
    EXPECT_EQ(openfiles(), before);
}

TEST_F(Walk, AFolderMovedAwayOnTheWayUpIsToldAndTheRestGoesOn)
{
    w.start((d / "*.mid").c_str(), true, nullptr);
    match m;
    ASSERT_TRUE(w.next(m));
    ASSERT_EQ(shown(m), chain + "deep.mid");
    // Behind the walk's back: l03 leaves l02, so that l02 is no longer
    // the ".." of the folder below it, and l01 is renamed and replaced by
    // a look-alike, so that the way down by name leads elsewhere. l02 and
    // what is left of it (m) are out of reach: l01 is told.
    ASSERT_EQ(std::rename((d / "l00/l01/l02/l03").c_str(), (d / "moved").c_str()), 0);
    ASSERT_EQ(std::rename((d / "l00/l01").c_str(), (d / "l00/renamed").c_str()), 0);
    d.dir("l00/l01/l02/m");
    std::vector<std::string> seen;
    while (w.next(m))
        seen.push_back(shown(m));
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "l00/l01 (not read: " + std::to_string(foldermoved) + ")", "z/last.mid"}));
}

TEST_F(Walk, AFolderMovedWithItsOwnFoldersIsFollowed)
{
    w.start((d / "*.mid").c_str(), true, nullptr);
    match m;
    ASSERT_TRUE(w.next(m));
    // l02 moves away whole: the folders below it still lead back up to it,
    // and m, still in it, is walked.
    ASSERT_EQ(std::rename((d / "l00/l01/l02").c_str(), (d / "moved").c_str()), 0);
    std::vector<std::string> seen;
    while (w.next(m))
        seen.push_back(shown(m));
    EXPECT_EQ(seen, (std::vector<std::string>{"l00/l01/l02/m/later.mid", "z/last.mid"}));
}

}  // namespace
