// midisong::save(path): what can fail is found before the path is touched,
// the new file is made beside it and takes its place only when whole, and
// what the path names stays what it was: a refused or failed save leaves
// the file there as it was, even the file the song was loaded from.
#include "support/files.h"
#include "support/pty.h"
#include "support/tempdir.h"

#include <tonkit/tonkit.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

using namespace tonkit;

namespace {

class quietsong : public midisong {
public:
    void error(const char*) override {}
    void warning(const char*) override {}
};

// A file of 1400 notes, about 11 KB: a song someone edits.
bytes keepfile()
{
    bytes events;
    for (int i = 0; i < 1400; ++i)
        events = events + bytes{0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0};
    return smf(events + eot);
}

mode_t currentumask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

TEST(SongSave, ARefusedEditLeavesTheFileItWasLoadedFrom)
{
    tempdir dir;
    const std::string keep = dir / "keep.mid";
    const bytes original = keepfile();
    writefile(keep, original);
    quietsong song;
    ASSERT_EQ(song.load(keep.c_str()), 1) << song.lasterror();
    // An event at tick 0 behind the last one: out of time order.
    song.track(0).append(midievent::noteon(0, 0, 64, 100));
    const size_t late = song.track(0).size() - 1;
    EXPECT_EQ(song.save(keep.c_str()), 0);
    EXPECT_EQ(song.lasterror(), keep + ": track 1 is not in time order at event " +
                                    std::to_string(late) + ": sort() it first; " + keep +
                                    " left unchanged");
    EXPECT_EQ(readfile(keep), original);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"keep.mid"});

    // Sorted, the same save replaces it.
    song.track(0).sort();
    EXPECT_EQ(song.save(keep.c_str()), 1) << song.lasterror();
    quietsong again;
    ASSERT_EQ(again.load(keep.c_str()), 1);
    EXPECT_EQ(again.track(0).size(), song.track(0).size());
    EXPECT_EQ(dir.files(), std::vector<std::string>{"keep.mid"});
}

// The lasterror() of a save run in a child process whose files may not
// grow beyond limit bytes, as on a disk that fills up (SIGXFSZ ignored:
// the write fails with EFBIG); "" when the save succeeded.
std::string saveinchild(const std::string& from, const std::string& to, rlim_t limit)
{
    int report[2];
    if (pipe(report) != 0)
        throw std::runtime_error("no pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(report[0]);
        quietsong song;
        std::string text = "cannot load " + from;
        if (song.load(from.c_str())) {
            // An edit: one more note at the end.
            song.track(0).insert(midievent::noteon(song.lengthticks(), 0, 64, 100));
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit fsize = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &fsize);
            text = song.save(to.c_str()) ? "" : song.lasterror();
        }
        const ssize_t n = ::write(report[1], text.data(), text.size());
        _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string text;
    char block[4096];
    ssize_t n;
    while ((n = ::read(report[0], block, sizeof block)) > 0)
        text.append(block, static_cast<size_t>(n));
    ::close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the saving child failed");
    return text;
}

// A write error while the song is written, the way the rename takes and the
// way into the file itself (a hard-linked one): the file is as it was.
TEST(SongSave, AWriteErrorLeavesTheFileItWasLoadedFrom)
{
    for (const bool linked : {false, true}) {
        tempdir dir;
        const std::string keep = dir / "keep.mid";
        const bytes original = keepfile();
        writefile(keep, original);
        if (linked) {
            ASSERT_EQ(link(keep.c_str(), (dir / "other.mid").c_str()), 0);
        }
        // The edited song is larger than the file: the limit lies between.
        const std::string error = saveinchild(keep, keep, 4096);
        EXPECT_EQ(readfile(keep), original) << linked;
        EXPECT_EQ(error, keep + ": write error (maybe disk full); " + keep + " left unchanged");
        EXPECT_EQ(dir.files().size(), linked ? 2u : 1u) << linked;
        // Without the limit the same save goes through.
        EXPECT_EQ(saveinchild(keep, keep, RLIM_INFINITY), "");
        EXPECT_GT(readfile(keep).size(), original.size());
        if (linked) {
            EXPECT_EQ(readfile(dir / "other.mid"), readfile(keep));
        }
    }
}

// What the path names stays what it was; what cannot take a MIDI file is
// refused with a message that names it.
struct destinationcase {
    const char* name;
    // Makes what the save goes to in dir; returns its path.
    std::function<std::string(const tempdir& dir)> make;
    int result;
    std::string message;  // lasterror() behind the path; "" for a save that succeeds
    // What must hold afterwards; file is the song's bytes.
    std::function<void(const tempdir& dir, const std::string& path, const bytes& file)> check;
};

TEST(SongSave, WhatThePathNamesStaysWhatItWas)
{
    const bytes file = keepfile();
    terminal tty;
    ASSERT_GE(tty.slave, 0);
    const char* slavename = ::ttyname(tty.slave);
    ASSERT_NE(slavename, nullptr);
    const std::string ttyname = slavename;
    const std::vector<destinationcase> cases = {
        {"a new file gets the name and the usual mode",
         [](const tempdir& d) { return d / "new.mid"; }, 1, "",
         [](const tempdir&, const std::string& path, const bytes& f) {
             EXPECT_EQ(readfile(path), f);
             struct stat st;
             ASSERT_EQ(stat(path.c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 0777, 0666 & ~currentumask());
         }},
        {"an existing file is replaced and keeps its mode",
         [](const tempdir& d) {
             writetext(d / "old.mid", "old");
             chmod((d / "old.mid").c_str(), 0604);
             return d / "old.mid";
         },
         1, "",
         [](const tempdir&, const std::string& path, const bytes& f) {
             EXPECT_EQ(readfile(path), f);
             struct stat st;
             ASSERT_EQ(stat(path.c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0604u);
         }},
        {"a hard-linked file is written into, and every name of it has the song",
         [](const tempdir& d) {
             writetext(d / "old.mid", "old");
             link((d / "old.mid").c_str(), (d / "other.mid").c_str());
             return d / "old.mid";
         },
         1, "",
         [](const tempdir& d, const std::string&, const bytes& f) {
             EXPECT_EQ(readfile(d / "other.mid"), f);
             struct stat a, b;
             ASSERT_EQ(stat((d / "old.mid").c_str(), &a), 0);
             ASSERT_EQ(stat((d / "other.mid").c_str(), &b), 0);
             EXPECT_EQ(a.st_ino, b.st_ino);
         }},
        {"a link stays a link and its target gets the song",
         [](const tempdir& d) {
             d.dir("sub");
             writetext(d / "sub/target.mid", "old");
             symlink("sub/target.mid", (d / "link.mid").c_str());
             return d / "link.mid";
         },
         1, "",
         [](const tempdir& d, const std::string& path, const bytes& f) {
             struct stat st;
             ASSERT_EQ(lstat(path.c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             EXPECT_EQ(readfile(d / "sub/target.mid"), f);
         }},
        {"the null device takes it", [](const tempdir&) { return std::string("/dev/null"); }, 1, "",
         nullptr},
        {"the full device is a write error",
         [](const tempdir&) { return std::string("/dev/full"); }, 0,
         ": write error: No space left on device", nullptr},
        {"a directory is refused",
         [](const tempdir& d) {
             d.dir("folder");
             return d / "folder";
         },
         0, ": is a directory", nullptr},
        {"a socket is refused",
         [](const tempdir& d) {
             const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = d / "socket";
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
             bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
             ::close(sock);
             return path;
         },
         0, ": is a socket; refusing to replace it",
         [](const tempdir&, const std::string& path, const bytes&) {
             struct stat st;
             ASSERT_EQ(lstat(path.c_str(), &st), 0);
             EXPECT_TRUE(S_ISSOCK(st.st_mode));
         }},
        {"a terminal is refused and gets nothing", [&](const tempdir&) { return ttyname; }, 0,
         ": is a terminal; refusing to write a MIDI file to it",
         [&](const tempdir&, const std::string&, const bytes&) {
             struct pollfd p = {tty.master, POLLIN, 0};
             EXPECT_EQ(poll(&p, 1, 0), 0);
         }},
    };
    for (const destinationcase& c : cases) {
        tempdir dir;
        const std::string path = c.make(dir);
        quietsong song;
        ASSERT_EQ(song.load(file.data(), file.size()), 1);
        EXPECT_EQ(song.save(path.c_str()), c.result) << c.name << ": " << song.lasterror();
        EXPECT_EQ(song.lasterror(), c.result == 1 ? "" : path + c.message) << c.name;
        if (c.check)
            c.check(dir, path, file);
        // Nothing is left beside it.
        for (const std::string& f : dir.files())
            EXPECT_NE(f.rfind(".tonkit-", 0), 0u) << c.name << ": " << f;
    }
}

// Names in the messages show control characters as escapes: the default
// error() prints them on standard error, which may be a terminal.
TEST(SongSave, MessagesNameThePathSafely)
{
    tempdir dir;
    dir.dir("a\x1b]0;owned\x07");
    quietsong song;
    song.addtrack();
    EXPECT_EQ(song.save((dir / "a\x1b]0;owned\x07").c_str()), 0);
    EXPECT_EQ(song.lasterror(), dir.path() + "/a\\x1b]0;owned\\x07: is a directory");
    EXPECT_EQ(song.save((dir / "missing/x.mid").c_str()), 0);
    EXPECT_EQ(song.lasterror(), "cannot create a file in " + dir.path() +
                                    "/missing: No such file or directory; " + dir.path() +
                                    "/missing/x.mid left unchanged");
}

// "-" is standard output only on the programs' command lines: to the
// library it is a file of that name.
TEST(SongSave, ADashIsAFileName)
{
    tempdir dir;
    const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(back, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    quietsong song;
    const bytes file = keepfile();
    ASSERT_EQ(song.load(file.data(), file.size()), 1);
    const int saved = song.save("-");
    const int returned = fchdir(back);
    ::close(back);
    ASSERT_EQ(returned, 0);
    EXPECT_EQ(saved, 1) << song.lasterror();
    EXPECT_EQ(readfile(dir / "-"), file);
}

}  // namespace
