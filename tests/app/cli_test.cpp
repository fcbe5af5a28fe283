// noxtune run as a program: command line, verdicts, summary, exit status.
#include "expect.h"
#include "programs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One command line with the whole of both output streams and the exit status expected from it. The
// name becomes part of the test's name, where googletest takes letters, digits and underscores and
// wants no duplicates; hence "dash" for the argument "-".
struct optioncase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

// googletest finds this through the argument's type, so it has to stay in the same namespace as
// the struct. A failure then shows the case's name instead of its raw bytes.
void PrintTo(const optioncase& c, std::ostream* os) { *os << c.name; }

class Options : public testing::TestWithParam<optioncase> {};

TEST_P(Options, TextsAndStatus)
{
    const optioncase& c = GetParam();
    tempdir d;
    const runresult r = scan(d, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// The last option settles the outcome. In xthenv the complaint about -x is printed, but the -v
// behind it leaves status 0 and no usage text; in vthenx the same two options the other way round
// end with the usage text and 1. The messages on standard error keep the order of the arguments in
// both.
INSTANTIATE_TEST_SUITE_P(
    Noxtune, Options,
    testing::Values(optioncase{"none", {}, usage, "", 1}, optioncase{"v", {"-v"}, "", version, 0},
                    optioncase{"version", {"-version"}, "", version, 0},
                    // Only the first two characters count.
                    optioncase{"vx", {"-vx"}, "", version, 0},
                    optioncase{"twice", {"-v", "-ver"}, "", version + version, 0},
                    optioncase{"x", {"-x"}, usage, "invalid option -x\n", 1},
                    // Case counts.
                    optioncase{"V", {"-V"}, usage, "invalid option -V\n", 1},
                    optioncase{"dash", {"-"}, usage, "invalid option -\n", 1},
                    optioncase{"xthenv", {"-x", "-v"}, "", "invalid option -x\n" + version, 0},
                    optioncase{"vthenx", {"-v", "-x"}, usage, version + "invalid option -x\n", 1}),
    [](const testing::TestParamInfo<optioncase>& info) { return std::string(info.param.name); });

TEST(Noxtune, VersionThenPatternScans)
{
    tempdir d;
    d.file("a.mid", cleanmidi());
    const runresult r = scan(d, {"-version", "*.mid"});
    // The version text comes ahead of the progress lines, and the scan still runs to its summary:
    // an option in front of a pattern does not end the program.
    EXPECT_EQ(r.err, version + scanning("a.mid") + checking("a.mid") + clearing);
    EXPECT_EQ(r.out, summary(1, 1, 0));
    EXPECT_EQ(r.status, 0);
}

TEST(Noxtune, OptionAfterPatternIsPattern)
{
    tempdir d;
    d.file("a.mid", cleanmidi());
    d.file("-x", textfile());
    // -v names no file; -x names a text file, which is checked like any other.
    const runresult r = scan(d, {"*.mid", "-v", "-x"});
    // Options end at the first pattern, so neither the version text nor "invalid option" appears.
    // The text file gets a scanning line but no checking line, which is why the summary counts 2
    // files and 1 check.
    EXPECT_EQ(r.err, scanning("a.mid") + checking("a.mid") + scanning("-x") + clearing);
    EXPECT_EQ(r.out, summary(2, 1, 0));
    EXPECT_EQ(r.status, 0);
}

TEST(Noxtune, PatternMatchingNothing)
{
    tempdir d;
    d.file("a.txt", textfile());
    // Four ways to match nothing: a pattern that fits no name, a folder that does not exist, a
    // plain name that is not there, and an empty argument. None of them gives a message, the usage
    // text or a failing status.
    const runresult r = scan(d, {"*.mid", "missing/*.mid", "nothere.mid", ""});
    EXPECT_EQ(r.err, clearing);
    EXPECT_EQ(r.out, summary(0, 0, 0));
    EXPECT_EQ(r.status, 0);
}

TEST(Noxtune, SubdirectoryPatternKeepsDirectoryPart)
{
    tempdir d;
    d.file("SUB/NAME.MID", truncatedmidi());
    d.file("SUB/inner/OTHER.MID", truncatedmidi());
    // Both patterns reach the same file, one from the current folder and one by its full path, and
    // it is counted once for each. The verdicts repeat the folder part as it was given. OTHER.MID
    // lies one folder deeper and must not turn up, as * does not descend.
    const runresult r = scan(d, {"SUB/*.MID", d / "SUB/*.mid"});
    const std::string full = d / "SUB/NAME.MID";
    EXPECT_EQ(r.out, "SUB/NAME.MID: not a valid midi file\n" + full + ": not a valid midi file\n" +
                         summary(2, 2, 2));
    EXPECT_EQ(r.err, scanning("SUB/NAME.MID") + checking("SUB/NAME.MID") + scanning(full) +
                         checking(full) + clearing);
}

// One file's content and what a scan of it must print. The three numbers of the summary are, as
// the cases below use them, files scanned, files whose header led to a check, and files found not
// valid.
struct verdictcase {
    const char* name;
    bytes content;
    std::string out;  // verdict line for the file F.MID
    std::string err;  // for listclean off
    std::string summary;
};

void PrintTo(const verdictcase& c, std::ostream* os) { *os << c.name; }

class Verdicts : public testing::TestWithParam<verdictcase> {};

// The file is stored as F.MID but asked for as *.mid, so every case also depends on matching
// without regard to case. The clearing text is added here because it closes standard error in all
// of them.
TEST_P(Verdicts, OneFile)
{
    const verdictcase& c = GetParam();
    tempdir d;
    d.file("F.MID", c.content);
    const runresult r = scan(d, {"*.mid"});
    EXPECT_EQ(r.out, c.out + c.summary);
    EXPECT_EQ(r.err, c.err + clearing);
    EXPECT_EQ(r.status, 0);
}

const std::string f = "F.MID";

// The cases fall into three groups. Without an acceptable header a file is scanned but not
// checked: summary(1, 0, 0); shortheader, for one, announces 6 bytes and holds 1. With a good
// header but tracks cut short or absent it is not valid: (1, 1, 1); missingtrack announces 2
// tracks and has 1. The rest are clean: (1, 1, 0), even with 8 foreign bytes before the header, or
// with a note value of 0x80, one above the highest that MIDI allows.
INSTANTIATE_TEST_SUITE_P(
    Noxtune, Verdicts,
    testing::Values(
        verdictcase{"empty", {}, "", scanning(f), summary(1, 0, 0)},
        verdictcase{"text", textfile(), "", scanning(f), summary(1, 0, 0)},
        verdictcase{"badformat", mthd(3, 1, 96) + mtrk(noteevents()), "", scanning(f),
                    summary(1, 0, 0)},
        verdictcase{"shortheader", bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}, "", scanning(f),
                    summary(1, 0, 0)},
        verdictcase{"truncated", truncatedmidi(), f + ": not a valid midi file\n",
                    scanning(f) + checking(f), summary(1, 1, 1)},
        verdictcase{"missingtrack", mthd(1, 2, 96) + mtrk(noteevents()),
                    f + ": not a valid midi file\n", scanning(f) + checking(f), summary(1, 1, 1)},
        verdictcase{"clean", cleanmidi(), "", scanning(f) + checking(f), summary(1, 1, 0)},
        verdictcase{"leadingbytes", bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0} + cleanmidi(), "",
                    scanning(f) + checking(f), summary(1, 1, 0)},
        // The header is read twice, so its warning comes twice.
        verdictcase{"format0twotracks", twotrackformat0(), "",
                    scanning(f) + warning("wrong midi type") + checking(f) +
                        warning("wrong midi type"),
                    summary(1, 1, 0)},
        // Warnings are shown but leave the verdict alone.
        verdictcase{"badnote", smf({0x00, 0x90, 0x80, 100, 0x00, 0xFF, 0x2F, 0x00}), "",
                    scanning(f) + checking(f) + warning("invalid note value used"),
                    summary(1, 1, 0)}),
    [](const testing::TestParamInfo<verdictcase>& info) { return std::string(info.param.name); });

TEST(Noxtune, MixOfFilesAndSummary)
{
    tempdir d;
    d.file("a.mid", cleanmidi());
    d.file("b.mid", truncatedmidi());
    d.file("c.MID", {});
    d.file("d.mid", twotrackformat0());
    d.file("e.mid", truncatedmidi());
    d.file("f.txt", cleanmidi());
    d.file(".hidden.mid", cleanmidi());
    d.dir("dir.mid");
    // *.mid finds five files (a, b, c, d, e) and ?.mid the same five again; f.txt is checked for
    // its content whatever its ending. The hidden file and the folder dir.mid are left out. That
    // makes 5 + 1 + 5 = 11 scanned, 4 + 1 + 4 = 9 checked, as the empty c.MID has no header, and 2
    // + 0 + 2 = 4 not valid.
    const runresult r = scan(d, {"*.mid", "f.txt", "?.mid"});
    EXPECT_EQ(r.out, "b.mid: not a valid midi file\n"
                     "e.mid: not a valid midi file\n"
                     "b.mid: not a valid midi file\n"
                     "e.mid: not a valid midi file\n" +
                         summary(11, 9, 4));
    const std::string once = scanning("a.mid") + checking("a.mid") + scanning("b.mid") +
                             checking("b.mid") + scanning("c.MID") + scanning("d.mid") +
                             warning("wrong midi type") + checking("d.mid") +
                             warning("wrong midi type") + scanning("e.mid") + checking("e.mid");
    // The full sequence appears twice because files are not remembered from one pattern to the
    // next.
    EXPECT_EQ(r.err, once + scanning("f.txt") + checking("f.txt") + once + clearing);
    EXPECT_EQ(r.status, 0);
}

TEST(Noxtune, NameGivenInFullIsThatFileAlone)
{
    tempdir d;
    // The names are picked to collide: what?.mid is a file but also a pattern that fits whatX.mid,
    // and a.mid and A.MID differ in case alone. Taken as patterns, the four arguments of the first
    // scan below would give 2 + 2 + 2 + 1 = 7 verdicts instead of 4.
    for (const char* name : {"what?.mid", "whatX.mid", "a.mid", "A.MID"})
        d.file(name, truncatedmidi());
    // Every file here is truncated, so the same count stands for scanned, checked and not valid.
    const auto verdicts = [](const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& n : names)
            out += n + ": not a valid midi file\n";
        const unsigned n = static_cast<unsigned>(names.size());
        return out + summary(n, n, n);
    };
    // What the shell makes of ./*: each file given in full, each checked once.
    EXPECT_EQ(scan(d, {"./A.MID", "./a.mid", "./what?.mid", "./whatX.mid"}).out,
              verdicts({"./A.MID", "./a.mid", "./what?.mid", "./whatX.mid"}));
    EXPECT_EQ(scan(d, {"a.mid"}).out, verdicts({"a.mid"}));
    // No file of that exact name: matched without regard to case, as before.
    EXPECT_EQ(scan(d, {"A.mid"}).out, verdicts({"A.MID", "a.mid"}));
    EXPECT_EQ(scan(d, {"what*.mid"}).out, verdicts({"what?.mid", "whatX.mid"}));
}

TEST(Noxtune, ErrorsOfTheReaderAreSilent)
{
    tempdir d;
    d.file("bad.mid", smf({0x00, 0xF4, 0x00, 0xFF, 0x2F, 0x00}));
    // The track announces 0x7FFFFFFF bytes and the file ends right there, so the length must not
    // be believed.
    d.file("worse.mid", mthd(0, 1, 96) + bytes{'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF});
    const runresult r = scan(d, {"*.mid"});
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    // Just the end of the output is compared: both files have to count as not valid, whatever
    // lines come before the summary.
    EXPECT_EQ(r.out.substr(r.out.size() - summary(2, 2, 2).size()), summary(2, 2, 2));
}

TEST(Noxtune, FileThatCannotBeOpened)
{
    tempdir d;
    d.file("a.mid", cleanmidi());
    d.file("LOCKED.MID", cleanmidi());
    chmod((d / "LOCKED.MID").c_str(), 0);
    // Root reads any file whatever its mode; run as nobody to make the mode
    // count, from copies of the programs that nobody can reach.
    tempdir bin;
    runoptions o;
    o.cwd = d.path();
    o.unprivileged = true;
    // The two builds report differently: one shows progress on standard error, the other lists
    // clean files on standard output. The complaint about the locked file has to be the same in
    // both.
    for (const std::string& built : {progress, listing}) {
        const std::string program = copyprogram(built, bin.path());
        ASSERT_FALSE(program.empty()) << "cannot copy " << built;
        const std::string blocker = unprivilegedblocker(program, d.path());
        if (!blocker.empty())
            GTEST_SKIP() << blocker;
        const runresult r = run({program, "*.mid"}, o);
        if (built == progress) {
            // LOCKED.MID comes first since capitals sort before small letters in byte order. It is
            // left out of the summary altogether and does not change the exit status.
            EXPECT_EQ(r.err, "cannot open LOCKED.MID\n" + scanning("a.mid") + checking("a.mid") +
                                 clearing);
            EXPECT_EQ(r.out, summary(1, 1, 0));
        } else {
            EXPECT_EQ(r.err, "cannot open LOCKED.MID\n");
            EXPECT_EQ(r.out, "a.mid: contains no viruses\n" + summary(1, 1, 0));
        }
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Noxtune, SpecialFilesAreNotChecked)
{
    tempdir d;
    d.file("a.mid", cleanmidi());
    ASSERT_EQ(mkfifo((d / "fifo.mid").c_str(), 0644), 0);  // opening it would block
    ASSERT_EQ(symlink("a.mid", (d / "link.mid").c_str()), 0);
    ASSERT_EQ(symlink("gone.mid", (d / "dangling.mid").c_str()), 0);
    // A link to a regular file is checked under the link's own name. The FIFO and the dangling
    // link leave no trace, neither a message nor a count, so 2 of the 4 names remain.
    const runresult r = scan(d, {"*.mid"});
    EXPECT_EQ(r.err, scanning("a.mid") + checking("a.mid") + scanning("link.mid") +
                         checking("link.mid") + clearing);
    EXPECT_EQ(r.out, summary(2, 2, 0));
}

TEST(Noxtune, PathsLongerThan127Characters)
{
    tempdir d;
    // The whole name has 100 + 1 + 100 + 1 + 60 + 4 = 266 characters, while each part stays below
    // the usual limit of 255 for a single file name.
    const std::string dir = std::string(100, 'd') + "/" + std::string(100, 'e');
    const std::string name = dir + "/" + std::string(60, 'f') + ".mid";
    d.file(name, truncatedmidi());
    const runresult r = scan(d, {dir + "/*.mid"});
    EXPECT_EQ(r.out, name + ": not a valid midi file\n" + summary(1, 1, 1));
    EXPECT_EQ(r.err, scanning(name) + checking(name) + clearing);

    // Longer than the system takes for a path: nothing matches, nothing breaks.
    const runresult huge = scan(d, {std::string(5000, 'x') + "/*.mid"});
    EXPECT_EQ(huge.out, summary(0, 0, 0));
    EXPECT_EQ(huge.status, 0);
}

TEST(Noxtune, ListcleanListsCleanFilesWithoutProgress)
{
    tempdir d;
    d.file("a.mid", cleanmidi());
    d.file("b.mid", truncatedmidi());
    d.file("c.mid", {});
    d.file("d.mid", twotrackformat0());
    const runresult r = scan(d, {"*.mid"}, listing);
    // The empty c.mid is counted but gets no line, as it is neither clean nor broken. Warnings
    // still go to standard error in this build; the scanning, checking and clearing texts do not.
    EXPECT_EQ(r.out, "a.mid: contains no viruses\n"
                     "b.mid: not a valid midi file\n"
                     "d.mid: contains no viruses\n" +
                         summary(4, 3, 1));
    EXPECT_EQ(r.err, warning("wrong midi type") + warning("wrong midi type"));
    EXPECT_EQ(r.status, 0);

    tempdir one;
    one.file("a.mid", cleanmidi());
    const runresult single = scan(one, {"a.mid"}, listing);
    EXPECT_EQ(single.out, "a.mid: contains no viruses\n" + summary(1, 1, 0));
    EXPECT_EQ(single.err, "");
}

TEST(Noxtune, SamplesFolder)
{
    runoptions o;
    o.cwd = NOXTUNE_SOURCE_DIR;
    const runresult r = run({progress, "samples/*.mid"}, o);
    // These counts belong to the samples folder itself: adding or removing a .mid file there means
    // changing them.
    EXPECT_EQ(r.out, "samples/truncated.mid: not a valid midi file\n" + summary(5, 4, 1));
    EXPECT_EQ(r.status, 0);
}

// The header's track count is unsigned: 40000 tracks are looked for, so a
// file that holds one is not valid, and one that holds them all is clean.
TEST(Noxtune, TrackCountsAbove32767AreReadInFull)
{
    tempdir d;
    d.file("short.mid", mthd(1, 40000, 96) + mtrk(noteevents()));
    // Read as a signed 16-bit number, 40000 would be -25536. This file really holds all 40000
    // tracks, and the listing build is used below so that its clean verdict shows as a line and
    // not merely as silence.
    bytes all = mthd(1, 40000, 96);
    const bytes track = mtrk(noteevents());
    for (int i = 0; i < 40000; ++i)
        all.insert(all.end(), track.begin(), track.end());
    d.file("whole.mid", all);
    const runresult r = scan(d, {"*.mid"}, listing);
    EXPECT_EQ(r.out, "short.mid: not a valid midi file\nwhole.mid: contains no viruses\n" +
                         summary(2, 2, 1));
    EXPECT_EQ(r.status, 0);
}

// Verdicts that cannot be written are not a clean run.
TEST(Noxtune, AWriteErrorOnStandardOutputIsReported)
{
    tempdir d;
    d.file("bad.mid", truncatedmidi());
    runoptions o;
    o.cwd = d.path();
    // Opening /dev/full works, but each write to it fails with ENOSPC, which is the error text
    // looked for below.
    o.stdoutfd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(o.stdoutfd, 0);
    const runresult r = run({progress, "*.mid"}, o);
    close(o.stdoutfd);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("write error on standard output: No space left on device\n"),
              std::string::npos)
        << r.err;
}

// One of the two output streams goes to the full device and the other is still captured. With
// standard error lost there is no message left to look at, so those cases compare the status
// alone.
struct fullcase {
    const char* name;
    std::vector<std::string> args;
    bool outfull;  // standard output, else standard error, into /dev/full
    int status;
};

void PrintTo(const fullcase& c, std::ostream* os) { *os << c.name; }

class FullDevice : public testing::TestWithParam<fullcase> {};

// What could not be written is no success: --help, --version, verdicts
// and a report that did not reach standard output end with 1 and say so.
// The warnings of --why on standard error count too; otherwise standard
// error holds progress, and messages the status already tells of.
TEST_P(FullDevice, LostOutputIsNoSuccess)
{
    const fullcase& c = GetParam();
    tempdir d;
    // The warning matters for the whywarnings case: there has to be one for --why to lose on
    // standard error.
    d.file("a.mid", twotrackformat0());  // clean, with a warning
    runoptions o;
    o.cwd = d.path();
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full here";
    (c.outfull ? o.stdoutfd : o.stderrfd) = full;
    const runresult r = run(commandline(progress, c.args), o);
    close(full);
    EXPECT_EQ(r.status, c.status);
    if (c.outfull) {
        // When the message is absent, find() gives npos, and min() turns that into the text's
        // size: substr() then yields an empty string and the comparison fails, where npos itself
        // would make it throw. The message must also be the last thing on standard error, since
        // the rest of the text is compared.
        EXPECT_EQ(r.err.substr(std::min(r.err.size(), r.err.find("write error"))),
                  "write error on standard output: No space left on device\n");
    }
}

// File and pattern are the same in each scanning case, so the options and the lost stream make the
// difference. Without standard error, --why ends with 1, while --status, --json and a plain scan
// lose progress alone and end with 0.
INSTANTIATE_TEST_SUITE_P(
    Noxtune, FullDevice,
    testing::Values(fullcase{"help", {"--help"}, true, 1},
                    fullcase{"version", {"--version"}, true, 1},
                    fullcase{"plain", {"*.mid"}, true, 1},
                    fullcase{"why", {"--why", "*.mid"}, true, 1},
                    fullcase{"json", {"--json", "*.mid"}, true, 1},
                    fullcase{"whywarnings", {"--why", "*.mid"}, false, 1},
                    fullcase{"statusprogress", {"--status", "*.mid"}, false, 0},
                    fullcase{"jsonprogress", {"--json", "*.mid"}, false, 0},
                    fullcase{"plainprogress", {"*.mid"}, false, 0}),
    [](const testing::TestParamInfo<fullcase>& info) { return std::string(info.param.name); });

// A file beyond what 32-bit positions reach would be read in part and
// pass: it is refused unread (counted, no verdict: no header was read).
TEST(Noxtune, AFileBeyond2GiBIsNeverCalledClean)
{
    tempdir d;
    d.file("huge.mid", cleanmidi());
    // Growing the file leaves a valid MIDI file at its start, so reading just that part would call
    // it clean. 3 GiB is 3221225472 bytes, above the 2147483647 a signed 32-bit position can hold;
    // the shift is done in off_t because it would overflow an int.
    if (truncate((d / "huge.mid").c_str(), off_t{3} << 30) != 0)
        GTEST_SKIP() << "no sparse file of 3 GiB here";
    const runresult r = scan(d, {"*.mid"}, listing);
    EXPECT_EQ(r.out, summary(1, 0, 0));
}

}  // namespace
