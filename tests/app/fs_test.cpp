// The scanner and the reader under odd file-system conditions: entries that
// are not plain files, files that change while they are read, names no
// terminal would choose, and paths near the system's limits.
#include "support/run.h"
#include "support/tempdir.h"

#include "noxtune.h"

#include <tonkit/tonkit.h>

#include <gtest/gtest.h>

#include "platform/findfile.h"

#include <atomic>
#include <climits>
#include <filesystem>
#include <sys/wait.h>
#include <functional>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

// Standard output and error go to /dev/null while it lives (the scanner's
// lines are not what these tests look at); the test's own messages come
// after it.
class silenced {
public:
    silenced()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~silenced()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedout_, 1);
        dup2(savederr_, 2);
        close(savedout_);
        close(savederr_);
    }
    silenced(const silenced&) = delete;
    silenced& operator=(const silenced&) = delete;

private:
    const int savedout_ = dup(1);
    const int savederr_ = dup(2);
};

const bytes validfile = smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00} + eot);
const bytes brokenfile = mthd(0, 1, 96) + bytes{'M', 'T', 'r', 'k', 0, 0, 0, 20, 0x00, 0x90};

// noxtune with a time limit: a scan that blocks shows as status 124.
runresult noxtune(const std::vector<std::string>& args, const std::string& cwd = ".")
{
    std::vector<std::string> command = {"/usr/bin/timeout", "20", NOXTUNE_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    runoptions options;
    options.cwd = cwd;
    return run(command, options);
}

std::string analyzed(unsigned n)
{
    return "    Analyzed: ..............     " + std::to_string(n) + "\n";
}

TEST(Filesystem, DirectoriesFifosAndLinksToThemAreSkipped)
{
    tempdir dir;
    ASSERT_EQ(mkdir((dir / "folder.mid").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.mid").c_str(), 0644), 0);
    ASSERT_EQ(symlink((dir / "pipe.mid").c_str(), (dir / "link.mid").c_str()), 0);
    writefile(dir / "good.mid", validfile);

    const runresult r = noxtune({dir / "*.mid"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(analyzed(1)), std::string::npos) << r.out;
    for (const char* name : {"folder", "pipe", "link"}) {
        EXPECT_EQ(r.out.find(name), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(name), std::string::npos) << r.err;
    }
    // Named without wildcards, a FIFO is still not opened (opening one for
    // reading would wait for a writer).
    const runresult direct = noxtune({dir / "pipe.mid", dir / "link.mid"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_NE(direct.out.find(analyzed(0)), std::string::npos) << direct.out;
}

TEST(Filesystem, OddNamesArePrintedAsTheyAre)
{
    tempdir dir;
    const std::vector<std::string> names = {
        "with space.mid", "new\nline.mid",     "\xff\xfe latin\xe9.mid",
        "tab\there.mid",  "percent %s %n.mid", std::string(250, 'n') + ".mid"};
    for (const std::string& n : names)
        writefile(dir / n, brokenfile);
    const runresult r = noxtune({dir / "*.mid"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& n : names)
        EXPECT_NE(r.out.find(dir / n + ": not a valid midi file\n"), std::string::npos) << n;
    EXPECT_NE(r.out.find(analyzed(static_cast<unsigned>(names.size()))), std::string::npos);
}

// checkfile(path) in a child process with a time limit: what it printed
// (both streams) and how many counters it moved. A check that waits shows
// as the child killed by SIGALRM.
struct childcheck {
    std::string printed;
    int counted = -1;
    int signal = 0;
};

childcheck checkinchild(const std::string& path)
{
    childcheck r;
    int p[2];
    if (pipe(p) != 0)
        return r;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], 1);
        dup2(p[1], 2);
        alarm(10);
        const uint32_t before = cleanfiles + noheaderfiles + errorfiles + infectedfiles;
        checkfile(path.c_str());
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(static_cast<int>(cleanfiles + noheaderfiles + errorfiles + infectedfiles - before));
    }
    close(p[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        r.printed.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        r.counted = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    return r;
}

TEST(Filesystem, CheckingWhatIsNoLongerARegularFileNeverWaits)
{
    tempdir dir;
    ASSERT_EQ(mkfifo((dir / "lonely.mid").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir / "held.mid").c_str(), 0644), 0);
    // A writer that keeps its end open and never writes: a reader that got
    // past the open would wait in its first read.
    const int writer = open((dir / "held.mid").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(symlink((dir / "lonely.mid").c_str(), (dir / "link.mid").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "folder.mid").c_str(), 0755), 0);
    for (const std::string& path : {dir / "lonely.mid", dir / "held.mid", dir / "link.mid",
                                    dir / "folder.mid", std::string("/dev/null")}) {
        const childcheck r = checkinchild(path);
        EXPECT_EQ(r.signal, 0) << path << ": the check waited";
        EXPECT_EQ(r.printed, "cannot open " + path + "\n");
        EXPECT_EQ(r.counted, 0) << path;
    }
    close(writer);

    // The scan's own sequence: the folder read while the name was a
    // regular file, swapped for a FIFO before its check.
    writefile(dir / "swapped.mid", validfile);
    findrecord rec;
    ASSERT_EQ(findfirst((dir / "swapped.mid").c_str(), findnormal, rec), 0);
    ASSERT_EQ(unlink((dir / "swapped.mid").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "swapped.mid").c_str(), 0644), 0);
    const childcheck swapped = checkinchild(dir / rec.name());
    EXPECT_EQ(swapped.signal, 0);
    EXPECT_EQ(swapped.printed, "cannot open " + (dir / "swapped.mid") + "\n");
    EXPECT_EQ(swapped.counted, 0);
}

TEST(Filesystem, CheckedFilesAreClosed)
{
    tempdir dir;
    writefile(dir / "good.mid", validfile);
    writefile(dir / "broken.mid", brokenfile);
    const auto openfiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const childcheck good = checkinchild(dir / "good.mid");
    EXPECT_EQ(good.counted, 1);
    EXPECT_EQ(good.printed, "scanning " + (dir / "good.mid") + std::string(30, ' ') + "\r" +
                                "checking " + (dir / "good.mid") + std::string(30, ' ') + "\r");
    std::fflush(stdout);
    std::fflush(stderr);
    long before = 0, after = 0;
    {
        const silenced quiet;
        before = openfiles();
        for (int i = 0; i < 50; ++i) {
            checkfile((dir / "good.mid").c_str());
            checkfile((dir / "broken.mid").c_str());
            checkfile((dir / "absent.mid").c_str());
        }
        after = openfiles();
    }
    EXPECT_EQ(after, before);
}

TEST(Filesystem, VeryLongPathsNeitherOverflowNorCrash)
{
    tempdir dir;
    // 15 levels stay below the 4096-byte path limit, 20 go past it.
    const std::string fits = deepchain(dir.path(), 15, brokenfile);
    const runresult r = noxtune({fits + "*.mid"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(fits + "deep.mid: not a valid midi file\n"), std::string::npos);

    tempdir other;
    const std::string toolong = deepchain(other.path(), 20, brokenfile);
    ASSERT_GT(toolong.size(), 4096u);
    for (const std::string& pattern : {toolong + "*.mid", toolong + "deep.mid"}) {
        const runresult r2 = noxtune({pattern}, other.path());
        // Found or not, the scan ends normally.
        EXPECT_EQ(r2.status, 0) << r2.err.substr(0, 200);
        EXPECT_EQ(r2.signal, 0);
    }
}

// A tree deeper than any path the system takes is walked to its bottom and
// back, with a few descriptors: far fewer than the folders on the way down.
TEST(Filesystem, TreesDeeperThanAnyPathAreWalkedWithFewDescriptors)
{
    tempdir dir;
    writefile(dir / "a.mid", brokenfile);
    const std::string chain = deepchain(dir.path(), 2100, brokenfile);
    ASSERT_GT(chain.size(), size_t{PATH_MAX});
    dir.file("zz/after.mid", brokenfile);
    const std::string verdicts = "a.mid: not a valid midi file\n" + chain +
                                 "deep.mid: not a valid midi file\n"
                                 "zz/after.mid: not a valid midi file\n";
    for (const char* jobs : {"NOXTUNE_JOBS=1", "NOXTUNE_JOBS=4"}) {
        SCOPED_TRACE(jobs);
        runoptions o;
        o.cwd = dir.path();
        o.env = {jobs};
        const runresult r = run({"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"",
                                 NOXTUNE_PROGRAM, "-r", "--status", "*.mid"},
                                o);
        EXPECT_EQ(r.out.substr(0, verdicts.size()), verdicts);
        EXPECT_NE(r.out.find(analyzed(3)), std::string::npos);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("cannot"), std::string::npos);
    }
    // A path longer than the system takes, as the pattern (one argument
    // holds at most 128 KiB): its folder is opened one part at a time.
    tempdir other;
    const std::string longpath = deepchain(other.path(), 20, brokenfile);
    ASSERT_GT(longpath.size(), size_t{PATH_MAX});
    for (const std::string& pattern : {longpath + "*.mid", longpath + "deep.mid"}) {
        const runresult named = noxtune({pattern}, other.path());
        EXPECT_EQ(named.out.substr(0, named.out.find('\n') + 1),
                  longpath + "deep.mid: not a valid midi file\n");
    }
}

// A reader that changes its own file in the middle of the parse.
class meddler : public midireader {
public:
    meddler(const char* path, uint8_t mode, std::function<void()> act)
        : midireader(path, nullptr, mode), act_(std::move(act))
    {}
    int errors = 0;
    void error(const char*) override { ++errors; }
    void warning(const char*) override {}
    void progress(int16_t p) override
    {
        if (p >= 10 && act_) {
            act_();
            act_ = nullptr;
        }
    }

private:
    std::function<void()> act_;
};

// Many notes, so the parse crosses many windows and reports progress often.
bytes bigfile()
{
    bytes events;
    for (int i = 0; i < 20000; ++i)
        events = events + bytes{0x01, 0x90, 0x3C, 0x64};
    return smf(events + eot);
}

TEST(Filesystem, FileThatShrinksOrGoesWhileReadGetsAResult)
{
    const bytes content = bigfile();
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        {
            tempfile f(content);
            const std::string path = f.path();
            meddler r(f.path(), mode, [&path] { ASSERT_EQ(truncate(path.c_str(), 20000), 0); });
            EXPECT_EQ(r.readmidi(), 0);
            EXPECT_GE(r.errors, 1);
        }
        {
            tempfile f(content);
            const std::string path = f.path();
            meddler r(f.path(), mode, [&path] { ASSERT_EQ(truncate(path.c_str(), 0), 0); });
            EXPECT_EQ(r.readmidi(), 0);
        }
        {
            // The open file outlives its name.
            tempfile f(content);
            const std::string path = f.path();
            meddler r(f.path(), mode, [&path] { ASSERT_EQ(unlink(path.c_str()), 0); });
            EXPECT_EQ(r.readmidi(), 1);
        }
        {
            // Grows: what was measured at open is what is read.
            tempfile f(content);
            const std::string path = f.path();
            meddler r(f.path(), mode, [&path] {
                FILE* g = std::fopen(path.c_str(), "ab");
                ASSERT_NE(g, nullptr);
                std::fputs("trailing bytes", g);
                std::fclose(g);
            });
            EXPECT_EQ(r.readmidi(), 1);
        }
    }
}

TEST(Filesystem, CheckfileUnderAFileThatKeepsChanging)
{
    const bytes content = bigfile();
    tempfile f(content);
    const std::string path = f.path();
    std::atomic<bool> done{false};
    // Another process would do the same: cut, rewrite, remove, recreate.
    std::thread changer([&] {
        for (unsigned i = 0; !done; ++i) {
            switch (i % 4) {
            case 0: truncate(path.c_str(), static_cast<off_t>(i * 7919 % content.size())); break;
            case 1: f.write(content); break;
            case 2: unlink(path.c_str()); break;
            default:
                f.write(bytes(content.begin(), content.begin() + static_cast<long>(i % 5000)));
                break;
            }
            std::this_thread::yield();
        }
    });
    // Only the counts matter here: the scanner's lines go to /dev/null.
    std::fflush(stdout);
    std::fflush(stderr);
    uint32_t most = 0;  // verdicts of one check, at most
    {
        const silenced quiet;
        for (int i = 0; i < 300; ++i) {
            const uint32_t before = cleanfiles + noheaderfiles + errorfiles + infectedfiles;
            checkfile(path.c_str());
            const uint32_t after = cleanfiles + noheaderfiles + errorfiles + infectedfiles;
            most = std::max(most, after - before);
        }
    }
    // One verdict, or none when the file could not be opened.
    EXPECT_LE(most, 1u);
    done = true;
    changer.join();
    EXPECT_EQ(infectedfiles, 0u);
}

}  // namespace
