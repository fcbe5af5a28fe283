// Where midicopy and midiundump put their result: what OUT is stays what it
// was (links, devices, FIFOs, modes, owners), refusals say why, the
// temporary file is used only through its descriptor and never left behind,
// and a write error is one message and a failure.
#include "programs.h"
#include "support/programcopy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <memory>
#include <thread>

namespace {

// A file as the writer spells it (the note ends with a silent note-on in
// running status), so that both programs write exactly these bytes.
bytes song()
{
    return mthd(1, 1, 96) +
           mtrk({0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
}

std::string songtext()
{
    const bytes b = song();
    return std::string(b.begin(), b.end());
}

// The listing of song(), for midiundump.
const char* const songlisting =
    "header format=1 tracks=1 division=96 spellings=marked\n"
    "         0          0   1  noteon ch=1 note=60 c4 velocity=100\n"
    "        96        500   1  noteoff ch=1 note=60 c4 velocity=0 spelling=running,noteon\n"
    "        96        500   1  endoftrack\n";

// Both writing programs, each given what it reads.
struct writerprogram {
    const char* path;
    std::string input;  // file name of what it reads, in the folder
    bytes content;
};

std::vector<writerprogram> writers()
{
    const std::string listing = songlisting;
    return {{MIDICOPY, "in.mid", song()},
            {MIDIUNDUMP, "in.txt", bytes(listing.begin(), listing.end())}};
}

// Both writing programs, each given what makes a result of many blocks:
// about 1 MB for midicopy, about 80 KB for midiundump.
std::vector<writerprogram> bigwriters()
{
    bytes events;
    const bytes note = {0x00, 0x90, 0x3C, 0x64, 0x01, 0x80, 0x3C, 0x00};
    for (int i = 0; i < 100000; ++i)
        events.insert(events.end(), note.begin(), note.end());
    events = events + bytes{0x00, 0xFF, 0x2F, 0x00};
    const bytes big = smf(events);
    std::string listing = "header format=0 tracks=1 division=96\n";
    for (int i = 0; i < 20000; ++i)
        listing += std::to_string(i) + " 0 1 noteon ch=1 note=60 velocity=100\n";
    return {{MIDICOPY, "in.mid", big},
            {MIDIUNDUMP, "in.txt", bytes(listing.begin(), listing.end())}};
}

std::vector<std::string> temporaries(const tempdir& dir)
{
    std::vector<std::string> found;
    for (const std::string& f : dir.files())
        if (f.rfind(".midicopy-", 0) == 0 || f.rfind(".midiundump-", 0) == 0)
            found.push_back(f);
    return found;
}

TEST(Output, ALinkStaysALinkAndItsTargetGetsTheResult)
{
    for (const writerprogram& p : writers()) {
        tempdir dir;
        writefile(dir / p.input, p.content);
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
        writetext(dir / "sub/target.mid", "old");
        ASSERT_EQ(symlink("sub/target.mid", (dir / "link.mid").c_str()), 0);
        ASSERT_EQ(symlink("sub/new.mid", (dir / "dangling.mid").c_str()), 0);
        // A chain of two links.
        ASSERT_EQ(symlink("link.mid", (dir / "chain.mid").c_str()), 0);

        for (const char* out : {"link.mid", "chain.mid", "dangling.mid"}) {
            const runresult r = run({p.path, dir / p.input, dir / out});
            EXPECT_EQ(r.status, 0) << p.path << " " << out << ": " << r.err;
            struct stat st;
            ASSERT_EQ(lstat((dir / out).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << out;
        }
        EXPECT_EQ(readtext(dir / "sub/target.mid"), songtext()) << p.path;
        EXPECT_EQ(readtext(dir / "sub/new.mid"), songtext()) << p.path;
        // Written beside the target, nothing left there or here.
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        EXPECT_EQ(dir.files().size(), 5u);
    }
}

TEST(Output, AnExistingFileKeepsItsModeAndOwner)
{
    for (const writerprogram& p : writers()) {
        tempdir dir;
        writefile(dir / p.input, p.content);
        for (const mode_t mode : {0640, 0600, 0444, 0755}) {
            const std::string out = dir / "out.mid";
            writetext(out, "old");
            ASSERT_EQ(chmod(out.c_str(), mode), 0);
            // Another owner where the test may give the file away.
            const bool chowned = geteuid() == 0 && chown(out.c_str(), 1234, 4321) == 0;
            if (mode == 0444 && geteuid() != 0)
                continue;  // refused: see the next test
            const runresult r = run({p.path, dir / p.input, out});
            EXPECT_EQ(r.status, 0) << p.path << ": " << r.err;
            struct stat st;
            ASSERT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode) << p.path;
            if (chowned) {
                EXPECT_EQ(st.st_uid, 1234u);
                EXPECT_EQ(st.st_gid, 4321u);
            }
            EXPECT_EQ(readtext(out), songtext());
        }
        // A new file gets the usual mode.
        const runresult r = run({p.path, dir / p.input, dir / "new.mid"});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat((dir / "new.mid").c_str(), &st), 0);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}

// A user who may not write OUT is refused, OUT unchanged. Root may write
// anything, so as root the programs run as the user nobody.
TEST(Output, AFileTheUserMayNotWriteIsRefused)
{
    tempdir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    runoptions as;
    as.unprivileged = true;
    for (const writerprogram& p : writers()) {
        writefile(dir / p.input, p.content);
        ASSERT_EQ(chmod((dir / p.input).c_str(), 0644), 0);
        writetext(dir / "out.mid", "old");
        ASSERT_EQ(chmod((dir / "out.mid").c_str(), 0444), 0);
        // Run from the test's folder: the build may lie in a private one.
        const std::string program = copyprogram(p.path, dir.path());
        ASSERT_FALSE(program.empty());
        const std::string blocker = unprivilegedblocker(program, dir.path());
        if (!blocker.empty())
            GTEST_SKIP() << blocker;
        const runresult r = run({program, dir / p.input, dir / "out.mid"}, as);
        EXPECT_EQ(r.status, 2) << p.path << ": " << r.err;
        EXPECT_NE(r.err.find("may not be written"), std::string::npos) << r.err;
        EXPECT_EQ(readtext(dir / "out.mid"), "old");
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

TEST(Output, WhatCannotBeReplacedIsRefusedWithItsReason)
{
    for (const writerprogram& p : writers()) {
        tempdir dir;
        writefile(dir / p.input, p.content);
        ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
        // A socket, bound here and left behind when closed.
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketpath = dir / "socket";
        ASSERT_LT(socketpath.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, socketpath.c_str());
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(sock);
        struct {
            std::string out;
            const char* reason;
        } cases[] = {
            {dir / "folder", "is a directory"},
            {dir / "socket", "is a socket"},
            {dir / p.input, "is the input file itself"},
        };
        for (const auto& c : cases) {
            const runresult r = run({p.path, dir / p.input, c.out});
            EXPECT_EQ(r.status, 2) << p.path << " " << c.out;
            EXPECT_NE(r.err.find(c.out + ": " + c.reason), std::string::npos) << r.err;
        }
        // A block device node (made here, never opened).
        if (mknod((dir / "disk").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0) {
            const runresult r = run({p.path, dir / p.input, dir / "disk"});
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("is a block device"), std::string::npos) << r.err;
            struct stat st;
            ASSERT_EQ(lstat((dir / "disk").c_str(), &st), 0);
            EXPECT_TRUE(S_ISBLK(st.st_mode));
        }
        struct stat st;
        ASSERT_EQ(lstat((dir / "socket").c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(readtext(dir / p.input), std::string(p.content.begin(), p.content.end()));
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

// A FIFO gets the whole result written into it, once that result is made
// and checked, and stays a FIFO.
TEST(Output, AFifoGetsTheBytesAndStaysAFifo)
{
    for (const writerprogram& p : writers()) {
        tempdir dir;
        writefile(dir / p.input, p.content);
        const std::string fifo = dir / "fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] { received = readtext(fifo); });
        const runresult r = run({p.path, dir / p.input, fifo});
        reader.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(received, songtext()) << p.path;
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

// Character device nodes, made in the test's folder with the numbers of
// the null device and the full device: the one takes the bytes, the other
// fails every write; both stay devices.
TEST(Output, ACharacterDeviceGetsTheBytesAndStaysADevice)
{
    tempdir dir;
    if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    const int probe = ::open((dir / "null").c_str(), O_WRONLY);
    if (probe < 0)
        GTEST_SKIP() << "device nodes do not work in " << dir.path() << " (nodev)";
    ::close(probe);
    for (const writerprogram& p : writers()) {
        writefile(dir / p.input, p.content);
        const runresult null = run({p.path, dir / p.input, dir / "null"});
        EXPECT_EQ(null.status, 0) << null.err;
        EXPECT_EQ(null.err, "");
        const runresult full = run({p.path, dir / p.input, dir / "full"});
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.err.find(dir / "full" + ": write error: No space left on device"),
                  std::string::npos)
            << full.err;
        EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
        for (const char* node : {"null", "full"}) {
            struct stat st;
            ASSERT_EQ(lstat((dir / node).c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << node;
        }
    }
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

TEST(Output, StandardOutputGetsTheBytesButNeverATerminal)
{
    for (const writerprogram& p : writers()) {
        tempdir dir;
        writefile(dir / p.input, p.content);
        const runresult r = run({p.path, dir / p.input, "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, songtext()) << p.path;
        // Standard input as the source, too.
        const inputfile in(dir / p.input);
        runoptions piped;
        piped.stdinfd = in.fd();
        const runresult both = run({p.path, "-", "-"}, piped);
        EXPECT_EQ(both.status, 0) << both.err;
        EXPECT_EQ(both.out, songtext()) << p.path;

        const runresult terminal = runonterminal({p.path, dir / p.input, "-"});
        EXPECT_EQ(terminal.status, 2);
        EXPECT_NE(terminal.out.find("standard output: is a terminal"), std::string::npos)
            << terminal.out;
        EXPECT_EQ(terminal.out.find("MThd"), std::string::npos);
    }
}

// Any terminal is refused, whatever names it: a pseudo-terminal's own name
// and /dev/tty, the controlling terminal (the program run in a session of
// its own with the pseudo-terminal as that). The terminal gets nothing.
TEST(Output, ATerminalIsRefusedByAnyName)
{
    for (const writerprogram& p : writers()) {
        tempdir dir;
        writefile(dir / p.input, p.content);
        terminal tty;
        ASSERT_GE(tty.slave, 0);
        const char* name = ttyname(tty.slave);
        ASSERT_NE(name, nullptr);
        const std::string program = std::string(p.path).substr(std::string(p.path).rfind('/') + 1);
        const runresult pts = run({p.path, dir / p.input, name});
        EXPECT_EQ(pts.status, 2) << p.path << " " << name << ": " << pts.err;
        EXPECT_EQ(pts.err,
                  program + ": " + name + ": is a terminal; refusing to write a MIDI file to it\n");
        if (access("/usr/bin/setsid", X_OK) == 0) {
            runoptions controlling;
            controlling.stdinfd = tty.slave;
            const runresult own =
                run({"/usr/bin/setsid", "--ctty", "--wait", p.path, dir / p.input, "/dev/tty"},
                    controlling);
            EXPECT_EQ(own.status, 2) << p.path << ": " << own.err;
            EXPECT_EQ(own.err, program + ": /dev/tty: is a terminal; refusing to write a MIDI file "
                                         "to it\n");
        }
        struct pollfd waiting = {tty.master, POLLIN, 0};
        EXPECT_EQ(poll(&waiting, 1, 0), 0) << "the terminal got output";
        if (access("/usr/bin/setsid", X_OK) != 0)
            GTEST_SKIP() << "no /usr/bin/setsid (Debian package util-linux) to run a program with "
                            "a controlling terminal";
    }
}

// A FIFO is never opened through a link, and what was opened decides:
// another user who swaps the FIFO for a link (in a sticky folder, to a FIFO
// of root's) while the result is made sends nothing there. A FIFO without
// a reader is opened at the end; one whose reader is there when it is
// looked at is held open from then on and gets the result. (The swap right
// after the look is the platform layer's test.)
TEST(Output, AFifoSwappedForALinkGetsNothingThrough)
{
    for (const writerprogram& p : writers()) {
        for (const bool hasreader : {false, true}) {
            tempdir dir;
            writefile(dir / p.input, p.content);
            const std::string fifo = dir / "fifo";
            const std::string victim = dir / "victim";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            ASSERT_EQ(mkfifo(victim.c_str(), 0600), 0);
            // The readers are there before the program starts and are read
            // once it is done.
            const fiforeader victimreader(victim);
            std::unique_ptr<fiforeader> reader;
            if (hasreader)
                reader = std::make_unique<fiforeader>(fifo);
            stoppedrun program({p.path, dir / p.input, fifo}, "created");
            ASSERT_TRUE(program.stopped()) << p.path << " " << hasreader;
            ASSERT_EQ(rename(fifo.c_str(), (dir / "gone").c_str()), 0);
            ASSERT_EQ(symlink(victim.c_str(), fifo.c_str()), 0);
            const runresult r = program.finish();
            EXPECT_EQ(victimreader.waiting(), "") << p.path << " " << hasreader;
            if (hasreader) {
                EXPECT_EQ(r.status, 0) << p.path << ": " << r.err;
                EXPECT_EQ(reader->waiting(), songtext()) << p.path;
            } else {
                EXPECT_EQ(r.status, 1) << p.path;
                EXPECT_NE(r.err.find(": cannot open " + fifo +
                                     ": Too many levels of symbolic links; " + fifo +
                                     " left unchanged\n"),
                          std::string::npos)
                    << r.err;
            }
        }
    }
}

// Where the result goes into the existing OUT (a hard-linked one here), a
// signal that would end the program waits until the last byte is in: OUT
// is old or new, never part of each, and the signal then ends the program.
TEST(Output, ASignalDuringTheWriteIntoOutLeavesItWhole)
{
    for (const writerprogram& p : bigwriters()) {
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
            tempdir dir;
            writefile(dir / p.input, p.content);
            const runresult made = run({p.path, dir / p.input, dir / "expected.mid"});
            ASSERT_EQ(made.status, 0) << made.err;
            const bytes expected = readfile(dir / "expected.mid");
            // Longer than the result, so that a part written shows.
            writetext(dir / "out.mid", std::string(expected.size() + 100000, 'x'));
            ASSERT_EQ(link((dir / "out.mid").c_str(), (dir / "other.mid").c_str()), 0);
            stoppedrun program({p.path, dir / p.input, dir / "out.mid"}, "inplace");
            ASSERT_TRUE(program.stopped()) << p.path;
            program.signal(sig);
            const runresult r = program.finish();
            EXPECT_EQ(r.signal, sig) << p.path << ": " << r.err;
            EXPECT_TRUE(readfile(dir / "out.mid") == expected) << p.path << " " << sig;
            EXPECT_EQ(readfile(dir / "other.mid").size(), expected.size());
        }
    }
}

// Where the file system has no nameless files, the temporary file has a
// name from the start; tests take that way with this variable.
const std::vector<std::string> namedtemp = {"TONKIT_EXAMPLES_TEST_NAMEDTEMP=1"};

// A named temporary file is written, read back and renamed through the
// descriptor it was created with. Another user who may write to the folder
// swaps its name for a link to a file of the victim's at each stage: the
// victim is never written, the program fails, and OUT stays as it was.
TEST(Output, ASwappedTemporaryFileNeverRedirectsTheResult)
{
    for (const writerprogram& p : writers()) {
        for (const char* stage : {"created", "written", "checked"}) {
            tempdir dir;
            writefile(dir / p.input, p.content);
            writetext(dir / "victim", "precious");
            writetext(dir / "out.mid", "old");
            stoppedrun program({p.path, dir / p.input, dir / "out.mid"}, stage, namedtemp);
            ASSERT_TRUE(program.stopped()) << p.path << " " << stage;
            const std::vector<std::string> temp = temporaries(dir);
            ASSERT_EQ(temp.size(), 1u) << stage;
            ASSERT_EQ(unlink((dir / temp[0]).c_str()), 0);
            ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / temp[0]).c_str()), 0);
            const runresult r = program.finish();
            EXPECT_EQ(r.status, 1) << p.path << " " << stage << ": " << r.err;
            EXPECT_NE(r.err.find("was replaced by another program"), std::string::npos) << r.err;
            EXPECT_EQ(readtext(dir / "victim"), "precious") << p.path << " " << stage;
            EXPECT_EQ(readtext(dir / "out.mid"), "old") << p.path << " " << stage;
        }
    }
}

// Every signal that ends a program and can be caught ends it as it would,
// and takes a named temporary file with it.
TEST(Output, ASignalRemovesANamedTemporaryFile)
{
    for (const writerprogram& p : writers()) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGTRAP, SIGPROF, SIGPWR,
                              SIGSTKFLT, SIGRTMIN + 2, SIGRTMAX}) {
            tempdir dir;
            writefile(dir / p.input, p.content);
            stoppedrun program({p.path, dir / p.input, dir / "out.mid"}, "written", namedtemp);
            ASSERT_TRUE(program.stopped());
            ASSERT_EQ(temporaries(dir).size(), 1u);
            program.signal(sig);
            const runresult r = program.finish();
            EXPECT_EQ(r.signal, sig) << p.path << ": " << r.err;
            EXPECT_EQ(dir.files(), std::vector<std::string>{p.input}) << p.path << " " << sig;
        }
    }
}

// The unfinished result has no name at all: at every stage the folder
// holds nothing of it, so that even SIGKILL leaves nothing behind, and a
// replaced OUT is untouched until the end.
TEST(Output, TheUnfinishedResultHasNoName)
{
    for (const writerprogram& p : writers()) {
        for (const char* stage : {"created", "written", "checked"}) {
            for (const char* out : {"new.mid", "old.mid"}) {
                tempdir dir;
                writefile(dir / p.input, p.content);
                writetext(dir / "old.mid", "old");
                const std::vector<std::string> before = dir.files();
                stoppedrun program({p.path, dir / p.input, dir / out}, stage);
                ASSERT_TRUE(program.stopped()) << p.path << " " << stage;
                EXPECT_EQ(dir.files(), before) << p.path << " " << stage << " " << out;
                program.signal(SIGKILL);
                EXPECT_EQ(program.finish().signal, SIGKILL);
                EXPECT_EQ(dir.files(), before) << p.path << " " << stage << " " << out;
                EXPECT_EQ(readtext(dir / "old.mid"), "old");
            }
        }
        // And once finished it has its name, for both.
        tempdir dir;
        writefile(dir / p.input, p.content);
        writetext(dir / "old.mid", "old");
        for (const char* out : {"new.mid", "old.mid"}) {
            const runresult r = run({p.path, dir / p.input, dir / out});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(readtext(dir / out), songtext()) << out;
        }
        EXPECT_EQ(dir.files(), (std::vector<std::string>{p.input, "new.mid", "old.mid"}));
    }
}

// A disk that fills up while the result is written (a file size limit makes
// one): the first failed write ends the program with one message, and
// nothing is left behind.
TEST(Output, AWriteErrorIsOneMessageAndAFailure)
{
    // Many windows beyond the limit.
    for (const writerprogram& p : bigwriters()) {
        tempdir dir;
        writefile(dir / p.input, p.content);
        writetext(dir / "out.mid", "old");
        runoptions limited;
        limited.filesize = 16384;
        const runresult r = run({p.path, dir / p.input, dir / "out.mid"}, limited);
        EXPECT_EQ(r.status, 1) << p.path;
        EXPECT_EQ(r.err, std::string(p.path).substr(std::string(p.path).rfind('/') + 1) + ": " +
                             (dir / "out.mid") + ": write error (maybe disk full); " +
                             (dir / "out.mid") + " left unchanged\n");
        EXPECT_EQ(readtext(dir / "out.mid"), "old");
        EXPECT_EQ(dir.files(), (std::vector<std::string>{p.input, "out.mid"}));
    }
}

// In a sticky folder everyone may write to (/tmp), another user's link
// is not followed unless it belongs to the folder's owner, as the system's
// protected_symlinks rule has it for an open: a planted link would
// otherwise send the result onto any file of the user's, or create one.
TEST(Output, ALinkOfAnotherUserInASharedFolderIsNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a link of another user can be made only as root";
    for (const writerprogram& p : writers()) {
        tempdir dir;
        writefile(dir / p.input, p.content);
        const std::string pub = dir / "pub";
        ASSERT_EQ(mkdir(pub.c_str(), 0755), 0);
        ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
        writetext(dir / "precious", "precious");
        ASSERT_EQ(symlink((dir / "precious").c_str(), (pub + "/song.mid").c_str()), 0);
        ASSERT_EQ(symlink((dir / "missing").c_str(), (pub + "/new.mid").c_str()), 0);
        // A link of the user's own leading to another user's link.
        ASSERT_EQ(symlink("song.mid", (pub + "/mine.mid").c_str()), 0);
        for (const char* link : {"song.mid", "new.mid"})
            ASSERT_EQ(lchown((pub + "/" + link).c_str(), 65534, 65534), 0);
        for (const char* out : {"song.mid", "new.mid", "mine.mid"}) {
            const runresult r = run({p.path, dir / p.input, pub + "/" + out});
            EXPECT_EQ(r.status, 2) << p.path << " " << out << ": " << r.err;
            EXPECT_NE(r.err.find("a link of another user in a sticky folder"), std::string::npos)
                << r.err;
        }
        EXPECT_EQ(readtext(dir / "precious"), "precious");
        EXPECT_FALSE(exists(dir / "missing"));

        // The same link of the folder's owner is followed, and so is one of
        // the user's own.
        ASSERT_EQ(lchown(pub.c_str(), 65534, 65534), 0);
        const runresult owners = run({p.path, dir / p.input, pub + "/mine.mid"});
        EXPECT_EQ(owners.status, 0) << owners.err;
        EXPECT_EQ(readtext(dir / "precious"), songtext());
        // Outside a sticky folder any link is followed.
        ASSERT_EQ(chmod(pub.c_str(), 0777), 0);
        ASSERT_EQ(lchown(pub.c_str(), 0, 0), 0);
        const runresult open = run({p.path, dir / p.input, pub + "/new.mid"});
        EXPECT_EQ(open.status, 0) << open.err;
        EXPECT_EQ(readtext(dir / "missing"), songtext());
    }
}

// A hard-linked OUT keeps its inode, so that every name of it gets the
// result; an OUT of another owner keeps its owner; a writable OUT in a
// folder that may not be written is written: as cp does, the checked
// result goes into the existing file where a rename would lose these.
TEST(Output, OutKeepsItsInodeLinksAndOwner)
{
    for (const writerprogram& p : writers()) {
        tempdir dir;
        writefile(dir / p.input, p.content);
        writetext(dir / "out.mid", "old");
        ASSERT_EQ(link((dir / "out.mid").c_str(), (dir / "other.mid").c_str()), 0);
        struct stat before, after;
        ASSERT_EQ(stat((dir / "out.mid").c_str(), &before), 0);
        const runresult r = run({p.path, dir / p.input, dir / "out.mid"});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(stat((dir / "out.mid").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << p.path;
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(readtext(dir / "other.mid"), songtext()) << p.path;
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "files of another owner can be made only as root";
    tempdir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string locked = dir / "locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    runoptions nobody;
    nobody.unprivileged = true;
    for (const writerprogram& p : writers()) {
        writefile(dir / p.input, p.content);
        ASSERT_EQ(chmod((dir / p.input).c_str(), 0644), 0);
        const std::string program = copyprogram(p.path, dir.path());
        ASSERT_FALSE(program.empty());
        const std::string blocker = unprivilegedblocker(program, dir.path());
        if (!blocker.empty())
            GTEST_SKIP() << blocker;
        for (const std::string& out : {dir / "root.mid", locked + "/root.mid"}) {
            ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
            writetext(out, "old");
            ASSERT_EQ(chmod(out.c_str(), 0666), 0);
            ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
            const runresult r = run({program, dir / p.input, out}, nobody);
            EXPECT_EQ(r.status, 0) << p.path << " " << out << ": " << r.err;
            struct stat st;
            ASSERT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u) << out;
            EXPECT_EQ(st.st_gid, 0u) << out;
            EXPECT_EQ(st.st_mode & 07777, 0666u) << out;
            EXPECT_EQ(readtext(out), songtext()) << p.path << " " << out;
        }
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

// /dev/stdout, /dev/fd/1 and /proc/self/fd/1 are standard output: written
// through the descriptor (the names cannot be opened afresh for a pipe's
// other end), refused on a terminal as "-" is, and refused where standard
// output was closed when the program started (the temporary file would get
// its number and the program would copy the file onto its own end).
TEST(Output, DescriptorNamesAreStandardOutput)
{
    for (const writerprogram& p : writers()) {
        tempdir dir;
        writefile(dir / p.input, p.content);
        for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "-"}) {
            // Standard output a pipe, as in `program ... | cat`.
            const runresult piped = run({p.path, dir / p.input, name});
            EXPECT_EQ(piped.status, 0) << p.path << " " << name << ": " << piped.err;
            EXPECT_EQ(piped.out, songtext()) << p.path << " " << name;
            const runresult terminal = runonterminal({p.path, dir / p.input, name});
            EXPECT_EQ(terminal.status, 2) << name;
            EXPECT_NE(terminal.out.find("is a terminal"), std::string::npos) << terminal.out;
            EXPECT_EQ(terminal.out.find("MThd"), std::string::npos);

            runoptions closed;
            closed.closed = {1};
            closed.filesize = 1 << 20;  // bounds the old copy onto itself
            const runresult r = run({p.path, dir / p.input, name}, closed);
            EXPECT_EQ(r.status, 2) << p.path << " " << name << ": " << r.err;
            EXPECT_NE(r.err.find(": is closed; refusing to write the result nowhere"),
                      std::string::npos)
                << r.err;
        }
        // Another descriptor, given by the shell.
        const runresult three = run({"/bin/sh", "-c", "\"$0\" \"$1\" /dev/fd/3 3>\"$2\"", p.path,
                                     dir / p.input, dir / "three"});
        EXPECT_EQ(three.status, 0) << three.err;
        EXPECT_EQ(readtext(dir / "three"), songtext());
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

// The programs that write only to standard output fail when it was
// closed, as their writes failed before it was opened on /dev/null.
TEST(Output, AClosedStandardOutputIsAFailure)
{
    tempdir dir;
    writefile(dir / "in.mid", song());
    runoptions closed;
    closed.closed = {1};
    const runresult dumped = run({MIDIDUMP, dir / "in.mid"}, closed);
    EXPECT_EQ(dumped.status, 1);
    EXPECT_EQ(dumped.err, "mididump: error writing the output: Bad file descriptor\n");
    if (std::string(NOXTUNE).empty())
        GTEST_SKIP() << "noxtune is not built";
    const runresult scanned = run({NOXTUNE, dir / "in.mid"}, closed);
    EXPECT_EQ(scanned.status, 1);
    EXPECT_NE(scanned.err.find("write error on standard output: Bad file descriptor\n"),
              std::string::npos)
        << scanned.err;
}

// Closed standard error: the warnings go nowhere, never into OUT.
TEST(Output, AClosedStandardErrorNeverLandsInOut)
{
    // Format 0 with two tracks: a warning for every read of the header.
    const bytes warned = mthd(0, 2, 96) + mtrk(eot) + mtrk(eot);
    tempdir dir;
    writefile(dir / "in.mid", warned);
    const runresult open = run({MIDICOPY, dir / "in.mid", dir / "open.mid"});
    ASSERT_EQ(open.status, 0) << open.err;
    ASSERT_NE(open.err.find("wrong midi type"), std::string::npos);
    // Standard input a pipe: read whole and closed, its copy's number 2
    // would be free for the temporary file.
    const runresult r =
        run({"/bin/sh", "-c", std::string("cat \"$1\" | ") + MIDICOPY + " - \"$2\" 2>&-", "sh",
             dir / "in.mid", dir / "closed.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readtext(dir / "closed.mid"), readtext(dir / "open.mid"));
}

// A file size limit with SIGXFSZ at its default, and a standard error
// whose reader has gone: the write fails as a write error instead of
// killing the program, and nothing is left behind.
TEST(Output, LimitsAndClosedPipesAreWriteErrors)
{
    bytes events;
    for (int i = 0; i < 20000; ++i)
        events = events + bytes{0x00, 0x90, 0x3C, 0x64, 0x01, 0x80, 0x3C, 0x00};
    const bytes big = smf(events + eot);
    for (const bool named : {false, true}) {
        tempdir dir;
        writefile(dir / "in.mid", big);
        writetext(dir / "out.mid", "old");
        runoptions limited;
        limited.filesize = 16384;
        limited.xfszignored = false;
        if (named)
            limited.env = namedtemp;
        const runresult r = run({MIDICOPY, dir / "in.mid", dir / "out.mid"}, limited);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("write error"), std::string::npos) << r.err;
        EXPECT_EQ(readtext(dir / "out.mid"), "old");
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"in.mid", "out.mid"})) << named;
    }
    for (const bool named : {false, true}) {
        tempdir dir;
        writefile(dir / "in.mid", mthd(0, 2, 96) + mtrk(eot) + mtrk(eot));  // warns
        runoptions piped;
        piped.errorpipeclosed = true;
        if (named)
            piped.env = namedtemp;
        const runresult r = run({MIDICOPY, dir / "in.mid", dir / "out.mid"}, piped);
        EXPECT_EQ(r.status, 0) << named;
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"in.mid", "out.mid"})) << named;
    }
}

// A folder name of 4084 characters: OUT's name still fits the system's
// limit, a temporary name beside it would not.
TEST(Output, ALongFolderNameIsNoObstacle)
{
    tempdir dir;
    writefile(dir / "in.mid", song());
    std::string folder = dir.path();
    while (folder.size() < 4084) {
        const size_t room = 4084 - folder.size() - 1;
        folder += "/" + std::string(std::min<size_t>(room, 200), 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder.size();
    }
    ASSERT_EQ(folder.size(), 4084u);
    for (const bool named : {false, true}) {
        runoptions o;
        if (named)
            o.env = namedtemp;
        for (const char* out : {"/new.mid", "/new.mid"}) {  // made, then replaced
            const runresult r = run({MIDICOPY, dir / "in.mid", folder + out}, o);
            EXPECT_EQ(r.status, 0) << named << ": " << r.err;
            EXPECT_EQ(readtext(folder + out), songtext());
        }
        ASSERT_EQ(unlink((folder + "/new.mid").c_str()), 0);
    }
}

// The tests' own folder: one that cannot be made fails the test, and
// removing it never follows a link out of it.
TEST(Output, TheTestFolderNeverTouchesWhatItDidNotMake)
{
    tempdir outer;
    writetext(outer / "keep", "mine");
    EXPECT_THROW(tempdir(outer / "missing"), std::runtime_error);
    EXPECT_EQ(outer.files(), std::vector<std::string>{"keep"});
    {
        tempdir inner(outer.path());
        ASSERT_EQ(symlink((outer / "keep").c_str(), (inner / "link").c_str()), 0);
        ASSERT_EQ(symlink(outer.path().c_str(), (inner / "folderlink").c_str()), 0);
    }
    EXPECT_EQ(outer.files(), std::vector<std::string>{"keep"});
    EXPECT_EQ(readtext(outer / "keep"), "mine");
}

}  // namespace
