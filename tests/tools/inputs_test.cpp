// Inputs the programs cannot hold or must not trust: a stream that never
// ends, a file beyond 2 GiB, a listing without line ends, a header that
// announces more tracks than 16 signed bits hold, and listing bytes that
// would drive a terminal.
#include "programs.h"

#include <functional>
#include <stdexcept>
#include <thread>

namespace {

bytes song() { return smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00} + eot); }

// Runs command with standard input a pipe that has had junk bytes written
// to it and is kept open: the program must answer without waiting for the
// pipe's end. A program that has not ended after ten seconds is stopped by
// timeout, which then exits with status 124.
runresult runonopenpipe(const std::vector<std::string>& command, size_t junk)
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    std::vector<std::string> timed = {"/usr/bin/timeout", "10"};
    timed.insert(timed.end(), command.begin(), command.end());
    runoptions o;
    o.stdinfd = in[0];
    runchild c = start(timed, o);
    ::close(in[0]);
    const std::string zeros(junk, '\0');
    const ssize_t written = ::write(in[1], zeros.data(), zeros.size());
    runresult r = finish(c);
    ::close(in[1]);
    if (written != static_cast<ssize_t>(zeros.size()))
        throw std::runtime_error("a short write into the pipe");
    return r;
}

// The first 2045 bytes settle whether a reader finds a header: a stream
// without one in them is read no further (/dev/zero held 2 GiB before the
// answer came).
TEST(Inputs, AStreamWithoutAHeaderIsAnsweredFromItsStart)
{
    tempdir dir;
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{MIDIDUMP, "-"}, "mididump: standard input: missing midi header MThd\n"},
        {{MIDICOPY, "-", dir / "out.mid"}, "midicopy: standard input: missing midi header MThd\n"},
    };
    for (const auto& c : cases) {
        const runresult r = runonopenpipe(c.args, 4096);
        EXPECT_EQ(r.status, 1) << c.args[0] << " never answered";
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
    EXPECT_FALSE(exists(dir / "out.mid"));
}

// A stream is read on while a header may still be found in it: at 2041
// (the last offset a reader's windows reach) it is. mididump holds a file
// whole and so finds a header anywhere in it; from a stream the header
// must lie within that range, as it must for midicopy and noxtune.
TEST(Inputs, AHeaderWithinTheSearchRangeIsFoundInAStream)
{
    tempdir dir;
    for (const size_t offset : {size_t{0}, size_t{2041}, size_t{3000}}) {
        writefile(dir / "in.mid", bytes(offset, 'x') + song());
        const runresult piped =
            run({"/bin/sh", "-c", std::string("cat \"$1\" | ") + MIDIDUMP + " -", "sh",
                 dir / "in.mid"});
        EXPECT_EQ(piped.status, offset < 3000 ? 0 : 1) << offset << ": " << piped.err;
        EXPECT_EQ(piped.out.find("noteon") != std::string::npos, offset < 3000) << offset;
        const runresult file = run({MIDIDUMP, dir / "in.mid"});
        EXPECT_EQ(file.status, 0) << offset << ": " << file.err;
    }
}

// More than 2 GiB - 1 bytes (a sparse file that begins with a whole MIDI
// file): refused with the reason, never dumped or copied in part.
TEST(Inputs, AFileBeyond2GiBIsRefusedUnread)
{
    tempdir dir;
    writefile(dir / "huge.mid", song());
    if (truncate((dir / "huge.mid").c_str(), off_t{3} << 30) != 0)
        GTEST_SKIP() << "no sparse file of 3 GiB in " << dir.path();
    const std::string reason = "it holds more than 2 GiB - 1 bytes, beyond what the library reads";
    const runresult dumped = run({MIDIDUMP, dir / "huge.mid"});
    EXPECT_EQ(dumped.status, 1);
    EXPECT_EQ(dumped.out, "");
    EXPECT_NE(dumped.err.find(reason), std::string::npos) << dumped.err;
    const runresult copied = run({MIDICOPY, dir / "huge.mid", dir / "out.mid"});
    EXPECT_EQ(copied.status, 1);
    EXPECT_NE(copied.err.find(reason), std::string::npos) << copied.err;
    EXPECT_FALSE(exists(dir / "out.mid"));
}

// A listing line is bounded: /dev/zero (one endless line) ends with a
// message instead of filling the memory.
TEST(Inputs, AListingLineIsBounded)
{
    tempdir dir;
    const inputfile zeros("/dev/zero");
    runoptions zero;
    zero.stdinfd = zeros.fd();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    zero.memory = rlim_t{2} << 30;  // without the bound, a failure rather than a swamped machine
#endif
    const runresult r = run({MIDIUNDUMP, "-", dir / "out.mid"}, zero);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "midiundump: standard input: line 1: longer than 256 MiB; not a listing\n");
    EXPECT_FALSE(exists(dir / "out.mid"));
    // The longest line allowed is read (and here found to be no header).
    const std::string longest = "#" + std::string((size_t{256} << 20) - 1, 'x') + "\n";
    writetext(dir / "long.txt", longest + "header format=0 tracks=0 division=96\n");
    const runresult ok = run({MIDIUNDUMP, dir / "long.txt", dir / "out.mid"});
    EXPECT_EQ(ok.status, 0) << ok.err;
}

// Writes all of text to fd; false when the reader has gone.
bool writeall(int fd, const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Runs command with standard input a pipe that a thread of this test fills
// with lines lines made by line(i), as a program upstream would.
runresult runfedby(const std::vector<std::string>& command, size_t lines,
                   const std::function<std::string(size_t)>& line, runoptions o = {})
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    o.stdinfd = in[0];
    runchild c = start(command, o);
    ::close(in[0]);
    // A program that stops reading makes a write fail, not end this test;
    // the programs it starts get SIGPIPE as it was.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    std::thread feeder([&] {
        for (size_t i = 0; i < lines; ++i) {
            const std::string text = line(i);
            if (!writeall(in[1], text))
                break;  // the program stopped reading
        }
        ::close(in[1]);
    });
    runresult r = finish(c);
    feeder.join();
    sigaction(SIGPIPE, &before, nullptr);
    return r;
}

// midiundump writes the file as the listing comes: its memory does not grow
// with the listing, whether the tracks come one after the other or mixed
// (the later tracks then wait in a temporary file). 80000 texts of 1000
// bytes, 80 MB, held as events, would not fit in 64 MiB of address space.
TEST(Inputs, AListingThroughAPipeIsWrittenInBoundedMemory)
{
    const size_t count = 80000;
    const std::string text(1000, 'x');
    tempdir dir;
    for (int tracks : {1, 2}) {
        runoptions o;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        o.memory = rlim_t{64} << 20;
#endif
        const runresult r = runfedby(
            {MIDIUNDUMP, "-", dir / "out.mid"}, count + 1,
            [&](size_t i) {
                if (i == 0)
                    return "header format=1 tracks=" + std::to_string(tracks) + " division=96\n";
                return std::to_string(i) + " 0 " + std::to_string(1 + i % tracks) +
                       " text type=01 text \"" + text + "\"\n";
            },
            o);
        ASSERT_EQ(r.status, 0) << tracks << " tracks: " << r.err;
        // Each event: a delta time (1, or 2 within each of two tracks), FF
        // 01, a length of two bytes, the text.
        const std::string file = readtext(dir / "out.mid");
        ASSERT_EQ(file.size(), 14 + 8 * static_cast<size_t>(tracks) + count * 1005) << tracks;
        const std::string last = static_cast<char>(tracks) + std::string("\xFF\x01\x87\x68") + text;
        EXPECT_TRUE(file.substr(file.size() - 1005) == last) << tracks;
    }
}

// The longest line is held in the room it needs, not in twice that, and
// read without copies of itself: a comment of 256 MiB within 480 MiB of
// address space, a system exclusive event of nearly 128 MiB (its line
// nearly 256 MiB) written within 960 MiB. Each comes through a pipe in
// pieces of 1 MiB.
TEST(Inputs, TheLongestLinesFitTheirRoom)
{
    const size_t mib = size_t{1} << 20;
    const size_t length = 128 * mib - 64;  // room for the line's other fields
    const size_t hex = 2 * length;
    const auto comment = [&](size_t i) {
        if (i == 0)
            return "#" + std::string(mib - 1, 'x');
        if (i == 256)
            return std::string("\nheader format=0 tracks=0 division=96\n");
        return std::string(mib, 'x');
    };
    const auto sysex = [&](size_t i) {
        if (i == 0)
            return "header format=0 tracks=1 division=96\n0 0 1 sysex length=" +
                   std::to_string(length) + " data=";
        const size_t from = (i - 1) * mib;
        std::string piece(std::min(mib, hex - from), '4');
        if (from + piece.size() == hex)
            piece.replace(piece.size() - 2, 2, "F7\n");
        return piece;
    };
    struct {
        const char* name;
        rlim_t memory;
        std::function<std::string(size_t)> piece;
        size_t pieces;
        size_t written;  // the file's size
    } cases[] = {
        {"a comment of 256 MiB", 480 * mib, comment, 257, 14},
        // The header, the chunk's head, then delta 0, F0, a length of four bytes.
        {"data of nearly 128 MiB", 960 * mib, sysex, 1 + (hex + mib - 1) / mib,
         14 + 8 + 1 + 1 + 4 + length},
    };
    tempdir dir;
    for (const auto& c : cases) {
        runoptions o;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        o.memory = c.memory;
#endif
        const runresult r = runfedby({MIDIUNDUMP, "-", dir / "out.mid"}, c.pieces, c.piece, o);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        struct stat st;
        ASSERT_EQ(stat((dir / "out.mid").c_str(), &st), 0);
        EXPECT_EQ(static_cast<size_t>(st.st_size), c.written) << c.name;
    }
}

// The later tracks wait in a temporary file: one that cannot be written is
// a failure, reported, and OUT stays as it was.
TEST(Inputs, AListingThatCannotBeHeldLeavesOutAsItWas)
{
    tempdir dir;
    writetext(dir / "out.mid", "old");
    const std::string text(1000, 'x');
    runoptions o;
    o.filesize = 1 << 20;  // the temporary file's first spill passes it
    const runresult r = runfedby(
        {MIDIUNDUMP, "-", dir / "out.mid"}, 10001,
        [&](size_t i) {
            if (i == 0)
                return std::string("header format=1 tracks=2 division=96\n");
            return std::to_string(i) + " 0 2 text type=01 text \"" + text + "\"\n";
        },
        o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "midiundump: " + dir / "out.mid" +
                         ": cannot hold the lines of the later tracks in a temporary file: File "
                         "too large; " +
                         dir / "out.mid" + " left unchanged\n");
    EXPECT_EQ(readtext(dir / "out.mid"), "old");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"out.mid"});
}

// Memory that runs out (a line of 200 MB within 128 MiB of address space) is
// a failure with a message, not an abort, and OUT stays as it was.
TEST(Inputs, MemoryThatRunsOutIsAFailureThatLeavesOutAsItWas)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#else
    const size_t mib = size_t{1} << 20;
    tempdir dir;
    writetext(dir / "out.mid", "old");
    runoptions o;
    o.memory = rlim_t{128} << 20;
    const runresult r = runfedby(
        {MIDIUNDUMP, "-", dir / "out.mid"}, 202,
        [&](size_t i) {
            if (i == 0)
                return std::string("header format=0 tracks=1 division=96\n0 0 1 text type=01 "
                                   "text \"");
            return i == 201 ? std::string("\"\n") : std::string(mib, 'x');
        },
        o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "midiundump: out of memory\n");
    EXPECT_EQ(readtext(dir / "out.mid"), "old");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"out.mid"});
#endif
}

// 40000 tracks: written by midiundump and copied by midicopy in full.
TEST(Inputs, TrackCountsAbove32767AreWrittenInFull)
{
    tempdir dir;
    writetext(dir / "in.txt", "header format=1 tracks=40000 division=96\n"
                              "0 0 40000 noteon ch=1 note=60 velocity=100\n");
    const runresult undumped = run({MIDIUNDUMP, dir / "in.txt", dir / "undumped.mid"});
    ASSERT_EQ(undumped.status, 0) << undumped.err;
    const runresult copied = run({MIDICOPY, dir / "undumped.mid", dir / "copied.mid"});
    ASSERT_EQ(copied.status, 0) << copied.err;
    for (const char* name : {"undumped.mid", "copied.mid"}) {
        const std::string file = readtext(dir / name);
        ASSERT_GE(file.size(), 14u);
        EXPECT_EQ(static_cast<uint8_t>(file[10]) << 8 | static_cast<uint8_t>(file[11]), 40000)
            << name;
    }
    // 14 bytes of header, 40000 chunk heads, the one event: the listing
    // ends no track, the copy ends every one.
    EXPECT_EQ(readtext(dir / "undumped.mid").size(), 14u + 40000u * 8 + 4);
    EXPECT_EQ(readtext(dir / "copied.mid").size(), 14u + 40000u * 12 + 4);
    const runresult dumped = run({MIDIDUMP, dir / "copied.mid"});
    EXPECT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(dumped.out.rfind("header format=1 tracks=40000 division=96 spellings=marked\n", 0),
              0u);
    EXPECT_NE(dumped.out.find(" 40000  noteon ch=1 note=60"), std::string::npos);
}

// The listing's bytes in a message reach a terminal escaped.
TEST(Inputs, ANumberThatIsNoneIsShownEscaped)
{
    tempdir dir;
    writetext(dir / "in.txt", "header format=\x1b]0;pwned\x07\x1b[2J tracks=1 division=96\n");
    const runresult r = runonterminal({MIDIUNDUMP, dir / "in.txt", dir / "out.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("format=\\x1b]0;pwned\\x07\\x1b[2J is not a number"), std::string::npos)
        << r.out;
}

}  // namespace
