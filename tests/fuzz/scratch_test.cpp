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
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/wait.h>

namespace {

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string contents(FILE* f)
{
    std::string s;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        s += static_cast<char>(c);
    return s;
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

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
    chmod(home.at("locked").c_str(), 0555);
    struct base {
        const char* name;
        std::string path;
    };
    std::vector<base> bases = {
        {"missing", home.at("missing")},
        {"a file", home.at("plainfile")},
        {"name too long", home.at(std::string(NAME_MAX + 1, 'n'))},
    };
    // Root may write anywhere.
    if (geteuid() != 0)
        bases.push_back({"not writable", home.at("locked")});
    for (const base& b : bases) {
        SCOPED_TRACE(b.name);
        EXPECT_THROW(tempdir t(b.path), std::system_error);
        const envsetting tmpdir("TMPDIR", b.path);
        EXPECT_THROW(tempdir t, std::system_error);
    }
    // Nothing was made beside the bases.
    EXPECT_EQ(entries(home.path()), (std::vector<std::string>{"locked", "plainfile"}));
}

// dir/chain: folders with names of 250 bytes, depth deep, a file at the
// bottom. Grown from the top by renames, so that no path named is long (the
// whole one is longer than the system accepts).
void deepchain(const tempdir& dir, int depth)
{
    dir.file("chain/deep.mid");
    const std::string part(250, 'd');
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdir(dir.at("next").c_str(), 0755), 0);
        ASSERT_EQ(rename(dir.at("chain").c_str(), dir.at("next/" + part).c_str()), 0);
        ASSERT_EQ(rename(dir.at("next").c_str(), dir.at("chain").c_str()), 0);
    }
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
        ASSERT_EQ(symlink(outside.at("theirs").c_str(), t.at("linked folder").c_str()), 0);
        ASSERT_EQ(symlink(outside.at("theirs/file").c_str(), t.at("a/linked file").c_str()), 0);
        ASSERT_EQ(mkfifo(t.at("pipe").c_str(), 0644), 0);
        deepchain(t, 20);
    }
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(contents(outside.at("theirs/file")), "x");

    // The folder made here was moved away and another one took its name:
    // the other one stays as it is, the moved one loses what it holds.
    auto t = std::make_unique<tempdir>();
    path = t->path();
    t->file("mine.mid");
    ASSERT_EQ(rename(path.c_str(), outside.at("moved").c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    std::ofstream(path + "/theirs.mid") << "keep";
    t.reset();
    EXPECT_EQ(contents(path + "/theirs.mid"), "keep");
    EXPECT_TRUE(entries(outside.at("moved")).empty());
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
        EXPECT_EQ(contents(scratch.file()), s);
        EXPECT_EQ(contents(scratch.path()), s);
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
            const std::string name = home.at("tmp/tonkit-fuzz-" + std::to_string(getpid()) + "-" + p);
            if (symlink(home.at("victim").c_str(), name.c_str()) != 0)
                _exit(120);
        }
        setenv("TMPDIR", home.at("tmp").c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), TONKIT_SAMPLES, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(contents(home.at("victim")), "keep");
    std::vector<std::string> planted;
    for (const std::string& p : purposes)
        planted.push_back("tonkit-fuzz-" + std::to_string(pid) + "-" + p);
    std::sort(planted.begin(), planted.end());
    EXPECT_EQ(entries(home.at("tmp")), planted);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, testing::ValuesIn(replays()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string n = std::filesystem::path(info.param).filename().string();
                             n.erase(std::remove_if(n.begin(), n.end(),
                                                    [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
                                     n.end());
                             return n;
                         });

}  // namespace
