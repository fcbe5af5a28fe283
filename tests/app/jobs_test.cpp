// Several files checked at once (NOXTUNE_JOBS): standard output, standard
// error, the two sent into one file, and the exit status are byte for byte
// those of one file at a time; ESC through a pseudo-terminal ends the same
// files whatever the number of jobs.
#include "expect.h"
#include "noxtune.h"
#include "programs.h"
#include "support/pty.h"

#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <sys/stat.h>

namespace {

TEST(JobCount, NumbersFromTheEnvironmentElseTheAffinityMask)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const unsigned cpus = static_cast<unsigned>(CPU_COUNT(&all));
    const struct {
        const char* value;  // null: unset
        unsigned jobs;
    } cases[] = {{nullptr, cpus},
                 {"1", 1},
                 {"3", 3},
                 {"007", 7},
                 {"256", 256},
                 {"257", maxjobs},
                 {"99999999999999", maxjobs},
                 {"0", cpus},
                 {"", cpus},
                 {"lots", cpus},
                 {"-2", cpus},
                 {"2x", cpus},
                 {" 2", cpus}};
    for (const auto& c : cases) {
        if (c.value == nullptr)
            unsetenv("NOXTUNE_JOBS");
        else
            setenv("NOXTUNE_JOBS", c.value, 1);
        EXPECT_EQ(jobcount(), c.jobs) << (c.value ? c.value : "unset");
    }
    // What taskset allows, not what the machine has.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    unsetenv("NOXTUNE_JOBS");
    EXPECT_EQ(jobcount(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// Every note with an invalid value: one warning each, far more lines than a
// file checked ahead may keep before it waits for its turn.
bytes manywarnings(int notes)
{
    bytes events;
    for (int i = 0; i < notes; ++i)
        events = events + bytes{0x00, 0x90, 0x80, 100};
    return smf(events + eot);
}

std::string numbered(const char* prefix, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d.mid", prefix, i);
    return name;
}

// A folder of every kind of file and outcome, built once for the suite.
class Jobs : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        d = new tempdir;
        bin = new tempdir;
        // Enough verdict lines to fill standard output's buffer many times,
        // so that the two streams interleave inside one file.
        for (int i = 0; i < 300; ++i)
            d->file("mix/" + numbered("b", i), truncatedmidi());
        for (int i = 0; i < 40; ++i)
            d->file("mix/" + numbered("c", i), cleanmidi());
        for (int i = 0; i < 10; ++i) {
            d->file("mix/" + numbered("n", i), i % 2 ? textfile() : bytes{});
            d->file("mix/" + numbered("w", i),
                    i % 2 ? twotrackformat0()
                          : smf({0x00, 0x90, 0x80, 100, 0x00, 0xFF, 0x2F, 0x00}));
        }
        for (int i = 0; i < 4; ++i)
            d->file("mix/" + numbered("m", i), manywarnings(3000));
        for (int i = 0; i < 3; ++i) {
            d->file("mix/" + numbered("u", i), cleanmidi());
            chmod((*d / ("mix/" + numbered("u", i))).c_str(), 0);
        }
        mkfifo((*d / "mix/f000.mid").c_str(), 0644);
        mkfifo((*d / "mix/f001.mid").c_str(), 0644);
        d->dir("mix/dir.mid");
        symlink("gone.mid", (*d / "mix/dangling.mid").c_str());
        symlink("c000.mid", (*d / "mix/link.mid").c_str());
        d->file("mix/.hidden.mid", truncatedmidi());
        for (const char* name : {"mix/what?.mid", "mix/whatX.mid", "mix/a.mid", "mix/A.MID"})
            d->file(name, truncatedmidi());
        d->file("mix/x\x1b[31mred\x07.mid", truncatedmidi());
    }
    static void TearDownTestSuite()
    {
        delete d;
        delete bin;
        d = bin = nullptr;
    }

    // The run: as uid 65534 where root can be that user (through a copy of
    // the program it can reach), so that the unreadable files are
    // unreadable; root reads them as clean files, which still gives the same
    // output for every number of jobs.
    static runoptions options(const std::string& jobs)
    {
        runoptions o;
        o.cwd = d->path();
        o.env = {jobs};
        o.unprivileged = asnobody;
        return o;
    }
    static std::string program(const std::string& built)
    {
        const std::string copy = copyprogram(built, bin->path());
        asnobody = !copy.empty() && unprivilegedblocker(copy, d->path()).empty();
        return asnobody ? copy : built;
    }

    static bool asnobody;
    static tempdir* d;
    static tempdir* bin;
};

tempdir* Jobs::d = nullptr;
tempdir* Jobs::bin = nullptr;
bool Jobs::asnobody = false;

const std::vector<std::string> patterns = {
    "mix/*.mid", "-x", "mix/b0*.MID", "missing/*.mid", "mix/f000.mid", "mix/dir.mid",
    // Names as the shell expands them, each given in full.
    "mix/what?.mid", "mix/whatX.mid", "mix/a.mid", "mix/A.MID", "mix/c001.mid", "mix/u000.mid",
    "mix/m001.mid", "mix/.hidden.mid", "mix/w003.mid", "mix/*.mid"};

// Settings of NOXTUNE_JOBS compared with "1"; not numbers count as unset.
const std::vector<std::string> settings = {"NOXTUNE_JOBS",    "NOXTUNE_JOBS=2", "NOXTUNE_JOBS=3",
                                           "NOXTUNE_JOBS=64", "NOXTUNE_JOBS=0", "NOXTUNE_JOBS=lots",
                                           "NOXTUNE_JOBS="};

TEST_F(Jobs, EachStreamIsThatOfOneAtATime)
{
    for (const std::string& built : {progress, listing}) {
        const std::string nox = program(built);
        const runresult one = run(commandline(nox, patterns), options("NOXTUNE_JOBS=1"));
        // The reference is a real scan: every kind of outcome is in it.
        EXPECT_EQ(one.status, 0);
        EXPECT_NE(one.out.find("mix/b299.mid: not a valid midi file\n"), std::string::npos);
        EXPECT_NE(one.out.find("mix/what?.mid: not a valid midi file\n"), std::string::npos);
        EXPECT_NE(one.err.find(warning("wrong midi type")), std::string::npos);
        EXPECT_NE(one.err.find(warning("invalid note value used")), std::string::npos);
        if (asnobody || geteuid() != 0) {
            EXPECT_NE(one.err.find("cannot open mix/u000.mid\n"), std::string::npos);
        }
        for (const std::string& setting : settings) {
            SCOPED_TRACE(built + " " + setting);
            const runresult many = run(commandline(nox, patterns), options(setting));
            EXPECT_TRUE(many.out == one.out) << "standard output differs";
            EXPECT_TRUE(many.err == one.err) << "standard error differs";
            EXPECT_EQ(many.status, one.status);
        }
    }
}

// The keeper's reports too: the oddities, the reasons, the groups of
// copies and the progress that a report leaves out are those of one job.
TEST_F(Jobs, TheKeepersReportsAreThoseOfOneAtATime)
{
    const std::string nox = program(progress);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--strict", "--why", "--duplicates", "--status"},
          {"--strict", "--json", "--duplicates"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), patterns.begin(), patterns.end());
        const runresult one = run(commandline(nox, args), this->options("NOXTUNE_JOBS=1"));
        EXPECT_NE(one.out.find(options[1] == "--why" ? "Same bytes (" : "{\"duplicates\":"),
                  std::string::npos);
        for (const std::string setting : {"NOXTUNE_JOBS", "NOXTUNE_JOBS=3"}) {
            SCOPED_TRACE(options[1] + " " + setting);
            const runresult many = run(commandline(nox, args), this->options(setting));
            EXPECT_TRUE(many.out == one.out) << "standard output differs";
            EXPECT_TRUE(many.err == one.err) << "standard error differs";
            EXPECT_EQ(many.status, one.status);
        }
    }
}

// Both streams into one file, as `> log 2>&1` does: standard output is
// fully buffered there and standard error is not, so the bytes interleave
// where the buffer fills, which only the same calls in the same order repeat.
runresult intoonefile(const std::string& program, const std::vector<std::string>& args,
                      runoptions o, const std::string& log)
{
    const int fd = open(log.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    runresult r;
    if (fd < 0)
        return r;
    o.stdoutfd = fd;
    o.stderrfd = fd;
    r = run(commandline(program, args), o);
    char buf[65536];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(log.c_str());
    return r;
}

TEST_F(Jobs, BothStreamsInOneFileAreThoseOfOneAtATime)
{
    tempdir logs;
    for (const std::string& built : {progress, listing}) {
        const std::string nox = program(built);
        const runresult one = intoonefile(nox, patterns, options("NOXTUNE_JOBS=1"), logs / "one");
        const runresult apart = run(commandline(nox, patterns), options("NOXTUNE_JOBS=1"));
        ASSERT_EQ(one.out.size(), apart.out.size() + apart.err.size());
        // Interleaved indeed: neither stream comes whole before the other.
        EXPECT_NE(one.out, apart.out + apart.err);
        EXPECT_NE(one.out, apart.err + apart.out);
        for (const std::string& setting : settings) {
            SCOPED_TRACE(built + " " + setting);
            const runresult many = intoonefile(nox, patterns, options(setting), logs / "many");
            EXPECT_TRUE(many.out == one.out) << "the log differs";
            EXPECT_EQ(many.status, one.status);
        }
    }
}

struct keycase {
    const char* name;
    std::string keys;
    std::vector<std::string> patterns;
    std::vector<std::string> checked;  // clean files: scanning and checking each
    std::vector<std::string> scanned;  // no header: scanning only
};

void PrintTo(const keycase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> range(const char* folder, int from, int to)
{
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i)
        out.push_back(std::string(folder) + "/" + numbered("", i));
    return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class JobKeys : public testing::TestWithParam<keycase> {
protected:
    static void SetUpTestSuite()
    {
        d = new tempdir;
        for (int i = 1; i <= 20; ++i)
            d->file("A/" + numbered("", i), cleanmidi());
        for (int i = 1; i <= 2; ++i)
            d->file("B/" + numbered("", i), cleanmidi());
        // A folder larger than one poll of the enumeration.
        d->dir("L");
        for (int i = 1; i <= 5000; ++i) {
            const int fd = open((*d / ("L/" + numbered("", i))).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0)
                close(fd);
        }
    }
    static void TearDownTestSuite()
    {
        delete d;
        d = nullptr;
    }
    static tempdir* d;
};

tempdir* JobKeys::d = nullptr;

TEST_P(JobKeys, EscapeEndsTheSameFilesForEveryNumberOfJobs)
{
    const keycase& c = GetParam();
    std::string err;
    for (const std::string& n : c.scanned)
        err += scanning(n);
    for (const std::string& n : c.checked)
        err += scanning(n) + checking(n);
    err += clearing + abandoned(c.keys);
    const unsigned analyzed = static_cast<unsigned>(c.checked.size() + c.scanned.size());
    const unsigned clean = static_cast<unsigned>(c.checked.size());
    for (const char* jobs : {"NOXTUNE_JOBS=1", "NOXTUNE_JOBS=3", "NOXTUNE_JOBS"}) {
        SCOPED_TRACE(jobs);
        terminal t;
        ASSERT_GE(t.slave, 0);
        ASSERT_TRUE(t.type(c.keys));
        runoptions o;
        o.cwd = d->path();
        o.env = {jobs};
        const runresult r = runwithkeys(commandline(progress, c.patterns), t, o);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, summary(analyzed, clean, 0));
        EXPECT_EQ(r.status, 0);
    }
}

const std::vector<std::string> ab = {"A/*.mid", "B/*.mid"};

INSTANTIATE_TEST_SUITE_P(
    Noxtune, JobKeys,
    testing::Values(
        keycase{"none", "", ab, range("A", 1, 20) + range("B", 1, 2), {}},
        // The files of A checked ahead are dropped unseen.
        keycase{"escape", "\x1b", ab, range("A", 1, 1) + range("B", 1, 2), {}},
        keycase{"otherkey", "x", ab, range("A", 1, 20) + range("B", 1, 2), {}},
        keycase{"escapesecond", "x\x1b", ab, range("A", 1, 2) + range("B", 1, 2), {}},
        keycase{"twoescapes", "\x1b\x1b", ab, range("A", 1, 1) + range("B", 1, 1), {}},
        // Read after the last file of A: nothing of A left to skip.
        keycase{"afterlast",
                std::string(19, 'x') + "\x1b",
                ab,
                range("A", 1, 20) + range("B", 1, 2),
                {}},
        keycase{"insecond",
                std::string(20, 'x') + "\x1b",
                ab,
                range("A", 1, 20) + range("B", 1, 1),
                {}},
        // ESC while a large folder is still being read: none of it is checked.
        keycase{"duringlargefolder", "\x1b", {"L/*.mid", "B/*.mid"}, range("B", 1, 2), {}},
        // That read looks at one key: x, then ESC after L's first file.
        keycase{"afterlargefolder",
                "x\x1b",
                {"L/*.mid", "B/*.mid"},
                range("B", 1, 2),
                range("L", 1, 1)}),
    [](const testing::TestParamInfo<keycase>& info) { return std::string(info.param.name); });

}  // namespace
