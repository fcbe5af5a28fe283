// The scratch folders of the tests and the scratch files of the fuzz
// replays, among neighbours who may plant links or fill the disk: a folder
// that cannot be made fails the test, removal takes only what was made, and
// a replay writes through descriptors only.
#include "common.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <sys/wait.h>

namespace {

// Sets an environment variable for one scope.
class envsetting {
public:
    envsetting(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~envsetting()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(TempDir, FolderThatCannotBeMadeFailsTheTest)
{
    tempdir home;
    home.file("plainfile");
    home.dir("locked");
    chmod((home / "locked").c_str(), 0555);
    struct base {
        const char* name;
        std::string path;
    };
    std::vector<base> bases = {
        {"missing", home / "missing"},
        {"a file", home / "plainfile"},
        {"name too long", home / std::string(NAME_MAX + 1, 'n')},
    };
    // Root may write anywhere.
    if (geteuid() != 0)
        bases.push_back({"not writable", home / "locked"});
    for (const base& b : bases) {
        SCOPED_TRACE(b.name);
        EXPECT_THROW(tempdir t(b.path), std::system_error);
        const envsetting tmpdir("TMPDIR", b.path);
        EXPECT_THROW(tempdir t, std::system_error);
    }
    // Nothing was made beside the bases.
    EXPECT_EQ(entries(home.path()), (std::vector<std::string>{"locked", "plainfile"}));
}

TEST(TempDir, RemovesWhatItMadeAndNothingElse)
{
    tempdir outside;
    outside.file("theirs/file", {'x'});
    std::string path;
    {
        tempdir t;
        path = t.path();
        t.file("a/b/c.mid", {1, 2, 3});
        ASSERT_EQ(symlink((outside / "theirs").c_str(), (t / "linked folder").c_str()), 0);
        ASSERT_EQ(symlink((outside / "theirs/file").c_str(), (t / "a/linked file").c_str()), 0);
        ASSERT_EQ(mkfifo((t / "pipe").c_str(), 0644), 0);
        // Longer as a whole than the system accepts a path.
        ASSERT_GT(deepchain(t.path(), 20).size(), 4096u);
    }
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(readtext(outside / "theirs/file"), "x");

    // The folder made here was moved away and another one took its name:
    // the other one stays as it is, the moved one loses what it holds.
    auto t = std::make_unique<tempdir>();
    path = t->path();
    t->file("mine.mid");
    ASSERT_EQ(rename(path.c_str(), (outside / "moved").c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    writetext(path + "/theirs.mid", "keep");
    t.reset();
    EXPECT_EQ(readtext(path + "/theirs.mid"), "keep");
    EXPECT_TRUE(entries(outside / "moved").empty());
    unlink((path + "/theirs.mid").c_str());
    rmdir(path.c_str());
}

TEST(ScratchFile, LivesOnlyThroughItsDescriptor)
{
    tempdir tmp;
    const envsetting tmpdir("TMPDIR", tmp.path());
    fuzzing::scratchfile scratch("test");
    ASSERT_NE(scratch.file(), nullptr);
    // No name to swap for a link, none left behind.
    EXPECT_TRUE(entries(tmp.path()).empty());

    const std::string longer = "a longer first content", shorter = "short";
    for (const std::string& s : {longer, shorter}) {
        ASSERT_TRUE(scratch.write(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
        // Exactly the last content, through the stream and through the name
        // given to code that only takes names.
        EXPECT_EQ(filebytes(scratch.file()), bytes(s.begin(), s.end()));
        EXPECT_EQ(readtext(scratch.path()), s);
    }
}

std::vector<std::string> replays()
{
    std::vector<std::string> list;
    const std::string all = TONKIT_FUZZ_REPLAYS;
    for (size_t start = 0; start < all.size();) {
        const size_t end = std::min(all.find(',', start), all.size());
        list.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

class Replay : public testing::TestWithParam<std::string> {};

// Replays used to write TMPDIR/tonkit-fuzz-<pid>-<purpose> by name. A link
// planted at each such name of the replay's own process must stay a link to
// a file that stays unchanged.
TEST_P(Replay, PlantedLinksAreNotFollowed)
{
    const std::string program = GetParam();
    tempdir home;
    home.file("victim", {'k', 'e', 'e', 'p'});
    home.dir("tmp");
    const std::vector<std::string> purposes = {"check.mid", "copy-in.mid", "copy-out.mid",
                                               "merge.mid", "reader.mid"};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The replay keeps this process id across exec.
        for (const std::string& p : purposes) {
            const std::string name =
                home / ("tmp/tonkit-fuzz-" + std::to_string(getpid()) + "-" + p);
            if (symlink((home / "victim").c_str(), name.c_str()) != 0)
                _exit(120);
        }
        setenv("TMPDIR", (home / "tmp").c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), TONKIT_SAMPLES, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readtext(home / "victim"), "keep");
    std::vector<std::string> planted;
    for (const std::string& p : purposes)
        planted.push_back("tonkit-fuzz-" + std::to_string(pid) + "-" + p);
    std::sort(planted.begin(), planted.end());
    EXPECT_EQ(entries(home / "tmp"), planted);
}

INSTANTIATE_TEST_SUITE_P(
    Fuzz, Replay, testing::ValuesIn(replays()),
    [](const testing::TestParamInfo<std::string>& info) {
        std::string n = std::filesystem::path(info.param).filename().string();
        n.erase(std::remove_if(n.begin(), n.end(),
                               [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
                n.end());
        return n;
    });

}  // namespace
