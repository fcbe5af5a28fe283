// The options users ask for by name: --why, --json, -r, --status, --help
// and --version.
#include "expect.h"
#include "programs.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines of text that start with prefix.
std::vector<std::string> lineswith(const std::string& text, const std::string& prefix)
{
    // Splits text at '\n' and compares only what follows the last '\r' in each line, since
    // progress lines end in '\r' and a message may be written right after one.
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Text without a final '\n' still yields its last line; end + 1 then passes text.size()
        // and ends the loop.
        if (end == std::string::npos)
            end = text.size();
        // rfind searches backwards past the start of this line, so a '\r' of an earlier line can
        // turn up; the start >= at test below discards it. For "x\rF.MID: a\n" start is 1 and the
        // line is taken from index 2.
        const size_t start = text.rfind('\r', end);  // after a progress line
        const size_t from = start != std::string::npos && start >= at ? start + 1 : at;
        if (text.compare(from, prefix.size(), prefix) == 0)
            out.push_back(text.substr(from, end - from));
        at = end + 1;
    }
    return out;
}

// A track whose delta of 2^24 ticks ends it with a note still unread.
bytes cutbypause()
{
    // The note-on at delta 0 is read and the pause before the note-off is not passed, so the
    // "cutbypause" case expects the track to end at tick 0.
    return smf(bytes{0x00, 0x90, 60, 100} + varlen(1u << 24) + bytes{0x80, 60, 0} + eot);
}

// Three notes of an invalid value, one of an invalid velocity.
bytes badnotes()
{
    // The data bytes 0x80, 0x81 and 0x82 are notes 128 to 130 and 0x90 is velocity 144, all above
    // the MIDI limit of 127. That gives the counts 3 and 1 in the "warnings" case.
    return smf(bytes{0x00, 0x90, 0x80, 1,    0x00, 0x90, 0x81, 1,    0x00, 0x90,
                     0x82, 1,    0x00, 0x90, 60,   0x90, 0x00, 0x80, 60,   0} +
               eot);
}

// One file content and all that both builds must report about it. The reason appears twice, alone
// for the --why line and again inside json, so a change of wording has to be made in both.
struct whycase {
    const char* name;
    bytes content;
    std::string reason;  // "" for a clean file: no line
    // Whole lines of standard error in the order written, each with its "F.MID: warning: " start
    // and any count.
    std::vector<std::string> warnings;
    std::string json;  // the object, without its path
    int status;        // with --status
};

// GoogleTest finds this by its name and argument type; without it a failing case would be shown as
// a dump of the struct's raw bytes.
void PrintTo(const whycase& c, std::ostream* os) { *os << c.name; }

class Why : public testing::TestWithParam<whycase> {};

TEST_P(Why, OneLineForEveryFileNotClean)
{
    const whycase& c = GetParam();
    tempdir d;
    d.file("F.MID", c.content);
    for (const std::string& program : {progress, listing}) {
        SCOPED_TRACE(program);
        const runresult r = scan(d, {"--why", "--status", "*.mid"}, program);
        const std::string line = c.reason.empty() ? "" : "F.MID: " + c.reason + "\n";
        EXPECT_EQ(r.out.substr(0, r.out.find("File(s)")), line);
        EXPECT_EQ(lineswith(r.err, "F.MID: warning: "), c.warnings);
        EXPECT_EQ(lineswith(r.err, "warning: "), std::vector<std::string>{});
        EXPECT_EQ(r.status, c.status);

        const runresult j = scan(d, {"--json", "*.mid"}, program);
        EXPECT_EQ(withoutfacts(j.out.substr(0, j.out.find('\n') + 1)),
                  "{\"path\":\"F.MID\"," + c.json + "}\n");
        EXPECT_EQ(j.status, 0);
    }
}

// The expected status follows the verdict: 0 for clean, 1 for notvalid and partial, 2 for
// noheader. Warnings alone leave a file clean with status 0. Format, tracks and division are
// expected only where the header could be read. In "shortheader" the length field says 4, below
// the 6 required; in "cutheader" it says 6 but one byte follows. The lambda at the end turns name
// into the test's name, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Noxtune, Why,
    testing::Values(
        whycase{"clean",
                cleanmidi(),
                "",
                {},
                "\"verdict\":\"clean\",\"format\":0,\"tracks\":1,\"division\":96,\"warnings\":[]",
                0},
        whycase{
            "empty",
            {},
            "no midi header: empty file",
            {},
            "\"verdict\":\"noheader\",\"reason\":\"no midi header: empty file\",\"warnings\":[]",
            2},
        whycase{"text",
                textfile(),
                "no midi header: text, no MThd tag",
                {},
                "\"verdict\":\"noheader\",\"reason\":\"no midi header: text, no MThd "
                "tag\",\"warnings\":[]",
                2},
        whycase{"binary",
                bytes{'R', 'I', 'F', 'F', 0, 0, 0x80, 0xFF},
                "no midi header: no MThd tag (begins 52 49 46 46)",
                {},
                "\"verdict\":\"noheader\",\"reason\":\"no midi header: no MThd tag (begins 52 49 "
                "46 46)\",\"warnings\":[]",
                2},
        whycase{"unknownformat",
                mthd(27905, 1, 96) + mtrk(noteevents()),
                "no midi header: unknown format 27905",
                {},
                "\"verdict\":\"noheader\",\"reason\":\"no midi header: unknown format "
                "27905\",\"warnings\":[]",
                2},
        whycase{"shortheader",
                bytes{'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1},
                "no midi header: header chunk shorter than 6 bytes",
                {},
                "\"verdict\":\"noheader\",\"reason\":\"no midi header: header chunk shorter than "
                "6 bytes\",\"warnings\":[]",
                2},
        whycase{"cutheader",
                bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0},
                "no midi header: the file ends inside the header",
                {},
                "\"verdict\":\"noheader\",\"reason\":\"no midi header: the file ends inside the "
                "header\",\"warnings\":[]",
                2},
        whycase{"truncated",
                truncatedmidi(),
                "not valid: unexpected end of file in track 1 at byte 28",
                {},
                "\"verdict\":\"notvalid\",\"reason\":\"not valid: unexpected end of file in track "
                "1 at byte 28\",\"message\":\"unexpected end of file\",\"track\":1,\"offset\":28,"
                "\"format\":0,\"tracks\":1,\"division\":96,\"warnings\":[]",
                1},
        whycase{"missingtrack",
                mthd(1, 2, 96) + mtrk(noteevents()) + bytes{'X', 'T', 'r', 'k', 0, 0, 0, 0},
                "not valid: missing midi track MTrk in track 2 at byte 34",
                {},
                "\"verdict\":\"notvalid\",\"reason\":\"not valid: missing midi track MTrk in "
                "track 2 at byte 34\",\"message\":\"missing midi track MTrk\",\"track\":2,"
                "\"offset\":34,\"format\":1,\"tracks\":2,\"division\":96,\"warnings\":[]",
                1},
        whycase{"cutbypause",
                cutbypause(),
                "checked only in part: a large pause ends track 1 at tick 0, the rest of it was "
                "not read",
                {"F.MID: warning: Unrealistic large pause found"},
                "\"verdict\":\"partial\",\"reason\":\"checked only in part: a large pause ends "
                "track 1 at tick 0, the rest of it was not read\",\"track\":1,\"tick\":0,"
                "\"format\":0,\"tracks\":1,\"division\":96,\"warnings\":[{\"message\":"
                "\"Unrealistic large pause found\",\"count\":1}]",
                1},
        // Warnings once per message with a count; the header's, read twice
        // for a plain run, count once.
        whycase{"warnings",
                badnotes(),
                "",
                {"F.MID: warning: invalid note value used (3 times)",
                 "F.MID: warning: invalid note velocity used"},
                "\"verdict\":\"clean\",\"format\":0,\"tracks\":1,\"division\":96,\"warnings\":[{"
                "\"message\":\"invalid note value used\",\"count\":3},{\"message\":\"invalid "
                "note velocity used\",\"count\":1}]",
                0},
        whycase{"wrongtype",
                twotrackformat0(),
                "",
                {"F.MID: warning: wrong midi type"},
                "\"verdict\":\"clean\",\"format\":0,\"tracks\":2,\"division\":96,\"warnings\":[{"
                "\"message\":\"wrong midi type\",\"count\":1}]",
                0}),
    [](const testing::TestParamInfo<whycase>& info) { return std::string(info.param.name); });

TEST(Why, SummaryAndCountsStayAsTheyAre)
{
    tempdir d;
    d.file("a.mid", cleanmidi());
    d.file("b.mid", truncatedmidi());
    d.file("c.mid", textfile());
    const runresult plain = scan(d, {"*.mid"});
    const runresult why = scan(d, {"--why", "*.mid"});
    // After the counts, how many files gave each reason.
    EXPECT_EQ(why.out, "b.mid: not valid: unexpected end of file in track 1 at byte 28\n"
                       "c.mid: no midi header: text, no MThd tag\n" +
                           summary(3, 2, 1) +
                           reasons({{1, "not valid: unexpected end of file"},
                                    {1, "no midi header: text, no MThd tag"}}));
    EXPECT_EQ(plain.out, "b.mid: not a valid midi file\n" + summary(3, 2, 1));
    // Into a pipe the report writes no progress; the plain form still does.
    EXPECT_EQ(why.err, "");
    EXPECT_EQ(plain.err, scanning("a.mid") + checking("a.mid") + scanning("b.mid") +
                             checking("b.mid") + scanning("c.mid") + clearing);
    EXPECT_EQ(why.status, 0);
}

// The summary by reason counts kinds: a byte or a number of the file's own
// makes no line of its own.
TEST(Why, ReasonsAreCountedByKind)
{
    tempdir d;
    d.file("a.mid", smf(bytes{0x00, 0x3C} + eot));
    d.file("b.mid", smf(bytes{0x00, 0x40} + eot));
    d.file("c.mid", mthd(3, 1, 96) + mtrk(noteevents()));
    d.file("d.mid", mthd(7, 1, 96) + mtrk(noteevents()));
    d.file("e.mid", smf(bytes{0x00, 0xF4} + eot));
    d.file("f.mid", bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0});
    d.file("g.mid", bytes{0x7F, 'E', 'L', 'F', 0, 0});
    const runresult r = scan(d, {"--why", "*.mid"});
    EXPECT_EQ(r.out.substr(r.out.find("Reasons:")),
              reasons({{2, "not valid: illegal midi command"},
                       {2, "no midi header: unknown format"},
                       {2, "no midi header: no MThd tag"},
                       {1, "not valid: unexpected command byte F4"}}));
}

TEST(Why, CannotOpenSaysWhy)
{
    tempdir d;
    d.file("locked.mid", cleanmidi());
    ASSERT_EQ(chmod((d / "locked.mid").c_str(), 0), 0);
    // Root reads any file whatever its mode: run as nobody, from a copy of
    // the program that nobody can reach.
    tempdir bin;
    const std::string program = copyprogram(progress, bin.path());
    ASSERT_FALSE(program.empty());
    const std::string blocker = unprivilegedblocker(program, d.path());
    if (!blocker.empty())
        GTEST_SKIP() << blocker;
    runoptions o;
    o.cwd = d.path();
    o.unprivileged = true;
    const runresult r = run({program, "--why", "--status", "*.mid"}, o);
    EXPECT_EQ(r.out, "locked.mid: cannot open: Permission denied\n" + summary(0, 0, 0) +
                         reasons({{1, "cannot open: Permission denied"}}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 2);
    const runresult j = run({program, "--json", "*.mid"}, o);
    EXPECT_EQ(j.out.substr(0, j.out.find('\n')),
              "{\"path\":\"locked.mid\",\"verdict\":\"cannotopen\",\"reason\":\"cannot open: "
              "Permission denied\",\"warnings\":[]}");
}

// The summary line of --json with these counts of files not opened and
// folders not read, and nothing else.
// reasons is the summary's count by reason, as JSON.
std::string jsonsummary(unsigned cannotopen, unsigned cannotread, unsigned clean = 0,
                        const std::string& reasons = "{}")
{
    return "{\"summary\":{\"analyzed\":" + std::to_string(clean) +
           ",\"scanned\":" + std::to_string(clean) +
           ",\"errors\":0,\"infected\":0,\"clean\":" + std::to_string(clean) +
           ",\"partial\":0,\"noheader\":0,\"cannotopen\":" + std::to_string(cannotopen) +
           ",\"cannotread\":" + std::to_string(cannotread) +
           ",\"abandoned\":0,\"reasons\":" + reasons + "}}\n";
}

struct missingcase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;  // before the clearing line
    int status;
};

void PrintTo(const missingcase& c, std::ostream* os) { *os << c.name; }

class Missing : public testing::TestWithParam<missingcase> {};

// A plain run passes over a pattern that matches nothing; a report accounts
// for a name given without wildcards that is not there.
TEST_P(Missing, NameNotThere)
{
    const missingcase& c = GetParam();
    tempdir d;
    d.file("a.mid", cleanmidi());
    d.file("sub/b.mid", cleanmidi());
    d.dir("folder");
    const runresult r = scan(d, c.args);
    EXPECT_EQ(r.out, c.out);
    // A report into a pipe writes no progress, so no line to clear it.
    const bool report = std::find(c.args.begin(), c.args.end(), "--why") != c.args.end() ||
                        std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
    EXPECT_EQ(r.err, c.err + (report ? "" : clearing));
    EXPECT_EQ(r.status, c.status);
}

const std::string noentry = "No such file or directory";

INSTANTIATE_TEST_SUITE_P(
    Noxtune, Missing,
    testing::Values(
        missingcase{"plain", {"missing.mid"}, summary(0, 0, 0), "", 0},
        missingcase{"status",
                    {"--status", "missing.mid"},
                    summary(0, 0, 0),
                    "cannot open missing.mid: " + noentry + "\n",
                    2},
        missingcase{"why",
                    {"--why", "missing.mid"},
                    "missing.mid: cannot open: " + noentry + "\n" + summary(0, 0, 0) +
                        reasons({{1, "cannot open: " + noentry}}),
                    "",
                    0},
        missingcase{"whystatusnofolder",
                    {"--why", "--status", "nodir/a.mid"},
                    "nodir/a.mid: cannot open: " + noentry + "\n" + summary(0, 0, 0) +
                        reasons({{1, "cannot open: " + noentry}}),
                    "",
                    2},
        missingcase{"json",
                    {"--json", "missing.mid"},
                    "{\"path\":\"missing.mid\",\"verdict\":\"cannotopen\",\"reason\":\"cannot "
                    "open: " +
                        noentry + "\",\"warnings\":[]}\n" +
                        jsonsummary(1, 0, 0, "{\"cannot open: " + noentry + "\":1}"),
                    "",
                    0},
        // Beside a file found: that file, then the name.
        missingcase{"statusafterfile",
                    {"--status", "a.mid", "missing.mid"},
                    summary(1, 1, 0),
                    scanning("a.mid") + checking("a.mid") + "cannot open missing.mid: " + noentry +
                        "\n",
                    2},
        missingcase{"recursive",
                    {"--status", "-r", "missing"},
                    summary(0, 0, 0),
                    "cannot open missing: " + noentry + "\n",
                    2},
        // A pattern with wildcards may match nothing; a name that is there
        // but no file, or that names files below or in other cases, is no
        // typo.
        missingcase{"wildcards", {"--status", "--why", "miss*.mid"}, summary(0, 0, 0), "", 0},
        missingcase{"folder", {"--status", "folder"}, summary(0, 0, 0), "", 0},
        missingcase{"below",
                    {"--status", "-r", "b.mid"},
                    summary(1, 1, 0),
                    scanning("sub/b.mid") + checking("sub/b.mid"),
                    0},
        missingcase{"othercase",
                    {"--status", "A.MID"},
                    summary(1, 1, 0),
                    scanning("a.mid") + checking("a.mid"),
                    0}),
    [](const testing::TestParamInfo<missingcase>& info) { return std::string(info.param.name); });

// The track of an error is the reader's, 1 to 65535: it does not wrap past
// 32767 on its way to the report.
TEST(Why, TrackNumbersAbove32767)
{
    const bytes track = mtrk(noteevents());
    const bytes cut = bytes(track.begin(), track.end() - 5);  // as in truncatedmidi()
    for (const unsigned tracks : {1u, 32768u, 40000u, 65535u}) {
        SCOPED_TRACE(tracks);
        bytes file = mthd(1, static_cast<uint16_t>(tracks), 96);
        file.reserve(file.size() + tracks * track.size());
        for (unsigned i = 1; i < tracks; ++i)
            file.insert(file.end(), track.begin(), track.end());
        file = file + cut;
        tempdir d;
        d.file("F.MID", file);
        // Where a file of one such track runs out (28), that many tracks on.
        const std::string offset = std::to_string(28 + (tracks - 1) * track.size());
        const std::string n = std::to_string(tracks);
        const runresult why = scan(d, {"--why", "F.MID"});
        EXPECT_EQ(why.out.substr(0, why.out.find('\n') + 1),
                  "F.MID: not valid: unexpected end of file in track " + n + " at byte " + offset +
                      "\n");
        const runresult json = scan(d, {"--json", "F.MID"});
        EXPECT_NE(json.out.find("\"track\":" + n + ",\"offset\":" + offset + ","), std::string::npos)
            << json.out.substr(0, 300);
    }
}

// A folder nobody may read (locked), and one whose names may be listed
// but not looked into (listonly), beside files that are read. The modes
// hold for the owner too, so a test not run as root shows them as well;
// they are given back at the end, for the folder to be removed.
class Unreadable : public testing::Test {
protected:
    void SetUp() override
    {
        d.file("a.mid", cleanmidi());
        d.file("listonly/c.mid", cleanmidi());
        d.file("locked/b.mid", cleanmidi());
        d.file("z/ok.mid", cleanmidi());
        ASSERT_EQ(chmod((d / "locked").c_str(), 0), 0);
        ASSERT_EQ(chmod((d / "listonly").c_str(), 0444), 0);
        program = copyprogram(progress, bin.path());
        ASSERT_FALSE(program.empty());
        blocker = unprivilegedblocker(program, d.path());
    }
    void TearDown() override
    {
        chmod((d / "locked").c_str(), 0755);
        chmod((d / "listonly").c_str(), 0755);
    }
    // Root reads any folder whatever its mode: run as nobody, from a copy
    // of the program that nobody can reach.
    runresult run(const std::vector<std::string>& args) const
    {
        runoptions o;
        o.cwd = d.path();
        o.unprivileged = true;
        return ::run(commandline(program, args), o);
    }
    tempdir d;
    tempdir bin;
    std::string program;
    std::string blocker;
};

TEST_F(Unreadable, FoldersAreToldInEveryForm)
{
    if (!blocker.empty())
        GTEST_SKIP() << blocker;
    const std::string denied = "Permission denied";
    // The walk's order: a.mid, then the folders in name order.
    const runresult why = run({"--why", "--status", "-r", "*.mid"});
    EXPECT_EQ(why.out,
              "listonly/c.mid: cannot open: " + denied + "\nlocked: cannot read folder: " + denied +
                  "\n" + summary(2, 2, 0) +
                  reasons({{1, "cannot open: " + denied}, {1, "cannot read folder: " + denied}}));
    EXPECT_EQ(why.status, 2);

    const runresult json = run({"--json", "-r", "*.mid"});
    std::string objects;
    for (size_t at = 0, end; (end = json.out.find('\n', at)) != std::string::npos; at = end + 1)
        objects += withoutfacts(json.out.substr(at, end - at)) + "\n";
    EXPECT_EQ(objects,
              "{\"path\":\"a.mid\",\"verdict\":\"clean\",\"format\":0,\"tracks\":1,"
              "\"division\":96,\"warnings\":[]}\n"
              "{\"path\":\"listonly/c.mid\",\"verdict\":\"cannotopen\",\"reason\":\"cannot open: " +
                  denied +
                  "\",\"warnings\":[]}\n"
                  "{\"path\":\"locked\",\"verdict\":\"cannotread\",\"reason\":\"cannot read "
                  "folder: " +
                  denied +
                  "\",\"warnings\":[]}\n"
                  "{\"path\":\"z/ok.mid\",\"verdict\":\"clean\",\"format\":0,\"tracks\":1,"
                  "\"division\":96,\"warnings\":[]}\n" +
                  jsonsummary(1, 1, 2,
                              "{\"cannot open: " + denied + "\":1,\"cannot read folder: " + denied +
                                  "\":1}"));

    // The plain form: a line on standard error, the summary as ever, and
    // with --status the reasons and 2.
    const std::string checked = scanning("a.mid") + checking("a.mid");
    const std::string last = scanning("z/ok.mid") + checking("z/ok.mid") + clearing;
    const runresult plain = run({"-r", "*.mid"});
    EXPECT_EQ(plain.err, checked + "cannot open listonly/c.mid\ncannot read folder locked: " +
                             denied + "\n" + last);
    EXPECT_EQ(plain.out, summary(2, 2, 0));
    EXPECT_EQ(plain.status, 0);
    const runresult status = run({"--status", "-r", "*.mid"});
    EXPECT_EQ(status.err, checked + "cannot open listonly/c.mid: " + denied +
                              "\ncannot read folder locked: " + denied + "\n" + last);
    EXPECT_EQ(status.status, 2);

    // The folder as the pattern, with or without -r, and a name in it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--status", "-r", "locked"},
          {"--status", "locked/*.mid"},
          {"--status", "locked/b.mid"}}) {
        const runresult r = run(args);
        EXPECT_EQ(r.err, "cannot read folder locked: " + denied + "\n" + clearing) << args.back();
        EXPECT_EQ(r.status, 2) << args.back();
    }
}

TEST(Json, SummaryIsTheLastLine)
{
    tempdir d;
    d.file("a.mid", cleanmidi());
    d.file("b.mid", truncatedmidi());
    d.file("c.mid", cutbypause());
    d.file("d.mid", {});
    const runresult r = scan(d, {"--json", "*.mid"});
    EXPECT_EQ(
        r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
        "{\"summary\":{\"analyzed\":4,\"scanned\":3,\"errors\":1,\"infected\":0,\"clean\":1,"
        "\"partial\":1,\"noheader\":1,\"cannotopen\":0,\"cannotread\":0,\"abandoned\":0,"
        "\"reasons\":{\"not valid: unexpected end of file\":1,\"checked only in part: a large "
        "pause ends a track\":1,\"no midi header: empty file\":1}}}\n");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5);
    EXPECT_EQ(r.err.find("warning"), std::string::npos);
}

TEST(Json, NamesAreEscapedAndBytesSurvive)
{
    tempdir d;
    // A quote, a backslash, a tab, a C1 control, a letter, and bytes that
    // are not UTF-8.
    d.file("q\"b\\t\tc\xc2\x85u\xc3\xa9x\xff\xc3(.mid", cleanmidi());
    const runresult r = scan(d, {"--json", "*.mid"});
    EXPECT_EQ(r.out.substr(0, r.out.find(',')),
              "{\"path\":\"q\\\"b\\\\t\\u0009c\\u0085u\xc3\xa9x\\udcff\\udcc3(.mid\"");
}

TEST(Recursive, EveryFileBelowOnceInWalkOrder)
{
    tempdir d;
    // Every file is invalid, so each one visited prints a line and a file wrongly taken or taken
    // twice shows up. The folder m/c.mid matches the pattern itself but must be entered, not read
    // as a file.
    for (const char* name : {"b.mid", "a.mid", "z/1.mid", "z/y/2.mid", "m/3.mid", "m/c.mid/4.mid",
                             ".h/5.mid", "z/.6.mid", "outside/7.mid"})
        d.file(name, truncatedmidi());
    // Does not match *.mid, so it appears only when the folder z is itself the pattern.
    d.file("z/notes.txt", truncatedmidi());
    // The target is relative to the link's own folder. Following it would report outside/7.mid a
    // second time.
    ASSERT_EQ(symlink("../outside", (d / "m/link").c_str()), 0);
    // Points back to z, so a walk that followed links would go round in a loop.
    ASSERT_EQ(symlink("..", (d / "z/y/up").c_str()), 0);
    // Opening a fifo to read waits for a writer, and none comes here; the scan must pass over it
    // although its name matches.
    ASSERT_EQ(mkfifo((d / "m/fifo.mid").c_str(), 0644), 0);
    // The files .h/5.mid and z/.6.mid are left out, as a wildcard does not match names that begin
    // with a dot.
    const std::vector<std::string> order = {"a.mid",         "b.mid",   "m/3.mid",  "m/c.mid/4.mid",
                                            "outside/7.mid", "z/1.mid", "z/y/2.mid"};
    std::string out;
    for (const std::string& n : order)
        out += n + ": not a valid midi file\n";
    for (const char* option : {"-r", "--recursive"}) {
        const runresult r = scan(d, {option, "*.mid"});
        EXPECT_EQ(r.out, out + summary(7, 7, 7));
        EXPECT_EQ(r.status, 0);
    }
    // A folder as the pattern means every file in it, and below.
    const runresult z = scan(d, {"-r", "z", "m/"});
    // Folders come in the order given, z before m, and the slash in "m/" is not doubled in the
    // names. The dot file, the link and the fifo stay out here too.
    EXPECT_EQ(z.out, "z/1.mid: not a valid midi file\nz/notes.txt: not a valid midi file\n"
                     "z/y/2.mid: not a valid midi file\nm/3.mid: not a valid midi file\n"
                     "m/c.mid/4.mid: not a valid midi file\n" +
                         summary(5, 5, 5));
    // Without -r a folder is no pattern, as ever.
    EXPECT_EQ(scan(d, {"z"}).out, summary(0, 0, 0));
    // A dot name spelt out is taken as meant, in every folder.
    EXPECT_EQ(scan(d, {"-r", ".6.mid"}).out,
              "z/.6.mid: not a valid midi file\n" + summary(1, 1, 1));
}

TEST(Status, SaysWhatWasFound)
{
    tempdir d;
    d.file("clean/a.mid", cleanmidi());
    d.file("broken/a.mid", cleanmidi());
    d.file("broken/b.mid", truncatedmidi());
    d.file("nohead/a.mid", truncatedmidi());
    d.file("nohead/b.txt", textfile());
    // The highest status found in a folder counts: broken holds a clean and an invalid file and
    // gives 1, nohead an invalid file and a text and gives 2. A pattern that matches nothing gives
    // 0.
    const struct {
        std::string pattern;
        int status;
    } cases[] = {{"clean/*", 0}, {"broken/*", 1}, {"nohead/*", 2}, {"missing/*", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(scan(d, {"--status", c.pattern}).status, c.status) << c.pattern;
        // Without it, the number of possibly infected files: 0.
        EXPECT_EQ(scan(d, {c.pattern}).status, 0) << c.pattern;
    }
    // Covers all three folders in one scan, so the 2 from nohead wins over the 0 and 1 of the
    // others.
    EXPECT_EQ(scan(d, {"--status", "-r", "*"}).status, 2);
}

TEST(Options, HelpAndVersionOnStandardOutput)
{
    tempdir d;
    const runresult help = scan(d, {"--help", "*.mid"});
    EXPECT_EQ(help.out.compare(0, 33, "usage: noxtune [options] pattern."), 0) << help.out;
    for (const char* option : {"--why", "--json", "--status", "--recursive", "--strict",
                               "--duplicates", "--files-from", "--null", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);
    const runresult version = scan(d, {"--version"});
    EXPECT_EQ(version.out,
              std::string(NOXTUNE_VERSIONTEXT) + ", built on " + TONKIT_VERSIONTEXT + "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
    // The old option keeps its meaning, and its text as it has always read:
    // the one test that holds the version text itself, not the build's.
    EXPECT_EQ(scan(d, {"-version"}).err, "noxtune v1.0 (Apr 04 1999)\n");
}

}  // namespace
