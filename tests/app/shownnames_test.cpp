// Names from the disk never drive the terminal: on a pseudo-terminal every
// control character of a name arrives as a visible escape, UTF-8 letters
// as they are; into a pipe every name arrives byte for byte.
#include "expect.h"
#include "programs.h"
#include "support/pty.h"

#include "platform/shownname.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

const std::vector<std::string> names = {
    "plain.mid",
    "a\x1b[2Jb\x1b]0;pwned\x07.mid",  // clears the screen, retitles the window
    "bad\x1b[31mred.mid",             // turns later output red
    "bell\x07.mid",
    "new\nline.mid",
    "tab\there.mid",
    "cr\rand\bbackspace.mid",
    "latin\xe9.mid",  // not UTF-8
    "\x9b"
    "2J.mid",  // a lone CSI byte
    "c1\xc2\x9b"
    "2J.mid",  // CSI as a UTF-8 C1 control
    "caf\xc3\xa9 \xc3\x9c"
    "ber \xe2\x99\xab.mid",  // letters and a note sign stay
};

// The names in the order the scan delivers them (bytes, unsigned).
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Runs command and reads the screen while it runs (a full terminal would
// stop it); the pipes not sent to the screen are collected as usual. The
// screen passes output through unchanged (terminal::asitis, no \n to \r\n),
// so that what arrives is exactly what was written.
runresult watch(const std::vector<std::string>& command, const runoptions& o, const terminal& s,
                std::string& shown)
{
    runchild c = start(command, o);
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        for (;;) {
            // Once the program has ended, what it wrote waits in the
            // terminal: read until nothing is left.
            const bool last = ended;
            struct pollfd p {
                s.master, POLLIN, 0
            };
            if (poll(&p, 1, last ? 0 : 50) == 1 && (p.revents & POLLIN)) {
                char buf[4096];
                const ssize_t n = read(s.master, buf, sizeof buf);
                if (n <= 0)
                    break;
                shown.append(buf, static_cast<size_t>(n));
            } else if (last) {
                break;
            }
        }
    });
    const runresult r = finish(c);
    ended = true;
    reader.join();
    return r;
}

// No byte of text can drive a terminal: printable ASCII, the line ends the
// program itself writes, and UTF-8 sequences other than the C1 controls.
std::string firstcontrol(const std::string& text)
{
    const auto continuation = [&](size_t at) {
        return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80                 ? 1
                              : c >= 0xC2 && c <= 0xDF ? 2
                              : c >= 0xE0 && c <= 0xEF ? 3
                              : c >= 0xF0 && c <= 0xF4 ? 4
                                                       : 0;
        bool ok = length == 1 ? (c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F)) : length > 0;
        for (size_t k = 1; ok && k < length; ++k)
            ok = continuation(i + k);
        if (ok && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            ok = false;  // U+0080..U+009F
        if (!ok)
            return "byte " + std::to_string(c) + " at " + std::to_string(i);
        i += length;
    }
    return "";
}

std::string verdicts(const std::vector<std::string>& shownnames)
{
    std::string out;
    for (const std::string& n : shownnames)
        out += n + ": not a valid midi file\n";
    return out;
}

std::vector<std::string> escaped(const std::vector<std::string>& v)
{
    std::vector<std::string> out;
    for (const std::string& n : v)
        out.push_back(escapedname(n.c_str()));
    return out;
}

class ShownNames : public testing::Test {
protected:
    void SetUp() override
    {
        for (const std::string& n : names)
            d.file(n, truncatedmidi());
    }
    runoptions options(const char* jobs) const
    {
        runoptions o;
        o.cwd = d.path();
        o.env = {jobs};
        return o;
    }
    tempdir d;
};

TEST_F(ShownNames, OnATerminalEveryControlCharacterIsEscaped)
{
    const std::vector<std::string> shown = escaped(sorted(names));
    std::string expected;
    for (const std::string& n : shown)
        expected += scanning(n) + checking(n) + n + ": not a valid midi file\n";
    const unsigned n = static_cast<unsigned>(names.size());
    expected += clearing + summary(n, n, n);
    for (const char* jobs : {"NOXTUNE_JOBS=1", "NOXTUNE_JOBS"}) {
        SCOPED_TRACE(jobs);
        const terminal s(terminal::asitis);
        ASSERT_GE(s.slave, 0);
        runoptions o = options(jobs);
        o.stdoutfd = s.slave;
        o.stderrfd = s.slave;
        std::string screenbytes;
        const runresult r = watch({progress, "*.mid"}, o, s, screenbytes);
        EXPECT_EQ(r.status, 0);
        // Each progress line on a terminal begins with a count (Progress.*).
        EXPECT_EQ(uncounted(screenbytes), expected);
        EXPECT_EQ(firstcontrol(screenbytes), "");
        // Letters in UTF-8 arrive as they are.
        EXPECT_NE(screenbytes.find("caf\xc3\xa9 \xc3\x9c"
                                   "ber \xe2\x99\xab.mid"),
                  std::string::npos);
    }
}

TEST_F(ShownNames, EachStreamIsDecidedOnItsOwn)
{
    // Verdicts to the terminal are escaped; progress into a pipe is not.
    const terminal s(terminal::asitis);
    ASSERT_GE(s.slave, 0);
    runoptions o = options("NOXTUNE_JOBS");
    o.stdoutfd = s.slave;
    std::string screenbytes;
    const runresult r = watch({progress, "*.mid"}, o, s, screenbytes);
    const unsigned n = static_cast<unsigned>(names.size());
    EXPECT_EQ(screenbytes, verdicts(escaped(sorted(names))) + summary(n, n, n));
    std::string err;
    for (const std::string& name : sorted(names))
        err += scanning(name) + checking(name);
    EXPECT_EQ(r.err, err + clearing);
}

TEST_F(ShownNames, IntoPipesNamesAreByteForByte)
{
    std::string err;
    for (const std::string& name : sorted(names))
        err += scanning(name) + checking(name);
    const unsigned n = static_cast<unsigned>(names.size());
    for (const char* jobs : {"NOXTUNE_JOBS=1", "NOXTUNE_JOBS"}) {
        SCOPED_TRACE(jobs);
        const runresult r = run({progress, "*.mid"}, options(jobs));
        EXPECT_EQ(r.out, verdicts(sorted(names)) + summary(n, n, n));
        EXPECT_EQ(r.err, err + clearing);
    }
}

TEST(ListedNames, CleanFilesListedOnATerminalAreEscaped)
{
    tempdir d;
    for (const std::string& n : names)
        d.file(n, cleanmidi());
    const terminal s(terminal::asitis);
    ASSERT_GE(s.slave, 0);
    runoptions o;
    o.cwd = d.path();
    o.stdoutfd = s.slave;
    o.stderrfd = s.slave;
    std::string screenbytes;
    const runresult r = watch({listing, "*.mid"}, o, s, screenbytes);
    std::string expected;
    for (const std::string& n : escaped(sorted(names)))
        expected += n + ": contains no viruses\n";
    const unsigned n = static_cast<unsigned>(names.size());
    EXPECT_EQ(screenbytes, expected + summary(n, n, 0));
    EXPECT_EQ(r.status, 0);
}

TEST(ListedNames, CannotOpenOnATerminalIsEscaped)
{
    tempdir d;
    const std::string name = "locked\x1b[2J\x07.mid";
    d.file(name, cleanmidi());
    chmod((d / name).c_str(), 0);
    // Root opens any file: run as nobody, through a copy it can reach.
    tempdir bin;
    const std::string program = copyprogram(listing, bin.path());
    ASSERT_FALSE(program.empty());
    const std::string blocker = unprivilegedblocker(program, d.path());
    if (!blocker.empty())
        GTEST_SKIP() << blocker;
    const terminal s(terminal::asitis);
    ASSERT_GE(s.slave, 0);
    runoptions o;
    o.cwd = d.path();
    o.unprivileged = true;
    o.stdoutfd = s.slave;
    o.stderrfd = s.slave;
    std::string screenbytes;
    watch({program, "*.mid"}, o, s, screenbytes);
    EXPECT_EQ(screenbytes, "cannot open locked\\x1b[2J\\x07.mid\n" + summary(0, 0, 0));
    // Into a pipe, the name as it is.
    o.stdoutfd = o.stderrfd = -1;
    EXPECT_EQ(run({program, "*.mid"}, o).err, "cannot open " + name + "\n");
}

// A file name the shell expanded from * may begin with '-': noxtune then
// reports it as an invalid option, escaped like every other name.
TEST(ListedNames, InvalidOptionOnATerminalIsEscaped)
{
    const terminal s(terminal::asitis);
    ASSERT_GE(s.slave, 0);
    tempdir d;
    runoptions o;
    o.cwd = d.path();
    o.stderrfd = s.slave;
    std::string screenbytes;
    const std::string option = "-\x1b]0;owned\x07\x1b[2J.mid";
    const runresult r = watch({progress, option}, o, s, screenbytes);
    EXPECT_EQ(screenbytes, "invalid option -\\x1b]0;owned\\x07\\x1b[2J.mid\n");
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.status, 1);
    // Into a pipe, as it is.
    o.stderrfd = -1;
    EXPECT_EQ(run({progress, option}, o).err, "invalid option " + option + "\n");
}

// A warning written after a progress line on a terminal erases the rest of
// that line first, so no tail of a name stays beside it; into a pipe the
// bytes stay as they are. With --why the warnings name their file, and the
// name is escaped for the terminal like every other.
TEST(Warnings, OnATerminalTheProgressLineIsClearedFirst)
{
    tempdir d;
    const std::string name = "wrong\x1b]0;x\x07type.mid";
    d.file(name, twotrackformat0());
    const std::string shown = escapedname(name.c_str());
    const std::string erase = "\x1b[K";
    const terminal s(terminal::asitis);
    ASSERT_GE(s.slave, 0);
    runoptions o;
    o.cwd = d.path();
    o.stderrfd = s.slave;
    std::string screenbytes;
    const runresult r = watch({progress, "*.mid"}, o, s, screenbytes);
    EXPECT_EQ(uncounted(screenbytes), scanning(shown) + erase + warning("wrong midi type") +
                                          checking(shown) + erase + warning("wrong midi type") +
                                          clearing);
    EXPECT_EQ(r.out, summary(1, 1, 0));

    screenbytes.clear();
    watch({progress, "--why", "*.mid"}, o, s, screenbytes);
    EXPECT_EQ(uncounted(screenbytes), scanning(shown) + checking(shown) + erase + shown +
                                          ": warning: wrong midi type\n" + clearing);
    // The listing build shows no progress: nothing to clear.
    screenbytes.clear();
    watch({listing, "*.mid"}, o, s, screenbytes);
    EXPECT_EQ(screenbytes, warning("wrong midi type") + warning("wrong midi type"));

    o.stderrfd = -1;
    EXPECT_EQ(run({progress, "*.mid"}, o).err, scanning(name) + warning("wrong midi type") +
                                                   checking(name) + warning("wrong midi type") +
                                                   clearing);
}

}  // namespace

namespace {

// On a terminal each progress line begins with the files done and those
// found so far ("+" while more may come); into a pipe it is as it always was.
TEST(Progress, OnATerminalTheLineCountsTheFiles)
{
    tempdir d;
    for (const char* name : {"a.mid", "b.mid", "c.mid"})
        d.file(name, cleanmidi());
    const auto lines = [](const std::vector<std::string>& counts) {
        std::string out;
        const char* names[] = {"a.mid", "b.mid", "c.mid"};
        for (size_t i = 0; i < counts.size(); ++i)
            out += counts[i] + scanning(names[i]) + counts[i] + checking(names[i]);
        return out + clearing;
    };
    struct {
        const char* jobs;
        std::vector<std::string> args;
        std::vector<std::string> counts;
    } cases[] = {
        // One at a time, the next file is found only when it is checked.
        {"NOXTUNE_JOBS=1", {"*.mid"}, {"[0/1+] ", "[1/2+] ", "[2/3+] "}},
        // Files checked ahead are found ahead: here all of them at once.
        {"NOXTUNE_JOBS=4", {"*.mid"}, {"[0/3] ", "[1/3] ", "[2/3] "}},
        // A report shows it too when standard error is a terminal.
        {"NOXTUNE_JOBS=4", {"--json", "*.mid"}, {"[0/3] ", "[1/3] ", "[2/3] "}},
        {"NOXTUNE_JOBS=1", {"--why", "*.mid"}, {"[0/1+] ", "[1/2+] ", "[2/3+] "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.jobs) + " " + c.args.front());
        const terminal s(terminal::asitis);
        ASSERT_GE(s.slave, 0);
        runoptions o;
        o.cwd = d.path();
        o.env = {c.jobs};
        o.stderrfd = s.slave;
        std::string screenbytes;
        const runresult r = watch(commandline(progress, c.args), o, s, screenbytes);
        EXPECT_EQ(screenbytes, lines(c.counts));
        EXPECT_EQ(r.status, 0);
        // Into a pipe, no count: the lines as they always were, or none.
        o.stderrfd = -1;
        const runresult piped = run(commandline(progress, c.args), o);
        EXPECT_EQ(piped.err, c.args.size() == 1 ? lines({"", "", ""}) : "");
    }
}

}  // namespace
