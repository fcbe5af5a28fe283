// The keyboard: ESC through a pseudo-terminal, the terminal's settings
// restored on every way out, piped input left alone.
#include "expect.h"
#include "run.h"
#include "support/tempdir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <thread>

namespace {

const std::string progress = NOXTUNE_PROGRESS_PROGRAM;

struct terminal {
    int master = -1;
    int slave = -1;
    terminal()
    {
        // A fresh pseudo-terminal starts canonical with echo, like a console.
        openpty(&master, &slave, nullptr, nullptr, nullptr);
    }
    ~terminal()
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
    tcflag_t lflag() const
    {
        struct termios t;
        return tcgetattr(slave, &t) == 0 ? t.c_lflag : 0;
    }
    // Types keys and waits for their echo: then they wait in the terminal.
    bool type(const std::string& keys) const
    {
        if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            return false;
        size_t echoed = 0;
        while (echoed < keys.size()) {
            struct pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return false;
            char buf[64];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                return false;
            echoed += static_cast<size_t>(n);
        }
        return true;
    }
};

// Two patterns of clean files: A/1..3 and B/1..2.
void twopatterns(const tempdir& d)
{
    for (const char* name : {"A/1.mid", "A/2.mid", "A/3.mid", "B/1.mid", "B/2.mid"})
        d.file(name, cleanmidi());
}

std::string checked(const std::vector<std::string>& names)
{
    std::string err;
    for (const std::string& n : names)
        err += scanning(n) + checking(n);
    return err + clearing;
}

struct keycase {
    const char* name;
    std::string keys;
    std::vector<std::string> checked;
};

void PrintTo(const keycase& c, std::ostream* os) { *os << c.name; }

class Keys : public testing::TestWithParam<keycase> {};

TEST_P(Keys, EscapeEndsOnlyTheCurrentPattern)
{
    const keycase& c = GetParam();
    tempdir d;
    twopatterns(d);
    terminal t;
    ASSERT_GE(t.slave, 0);
    ASSERT_TRUE(t.type(c.keys));
    runoptions o;
    o.cwd = d.path();
    o.stdinfd = t.slave;
    const runresult r = run(progress, {"A/*.mid", "B/*.mid"}, o);
    EXPECT_EQ(r.err, checked(c.checked));
    const unsigned n = static_cast<unsigned>(c.checked.size());
    EXPECT_EQ(r.out, summary(n, n, 0));
    EXPECT_EQ(r.status, 0);
    // Back to canonical mode with echo once the run is over.
    EXPECT_EQ(t.lflag() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

INSTANTIATE_TEST_SUITE_P(
    Noxtune, Keys,
    testing::Values(
        keycase{"none", "", {"A/1.mid", "A/2.mid", "A/3.mid", "B/1.mid", "B/2.mid"}},
        keycase{"escape", "\x1b", {"A/1.mid", "B/1.mid", "B/2.mid"}},
        keycase{"otherkey", "x", {"A/1.mid", "A/2.mid", "A/3.mid", "B/1.mid", "B/2.mid"}},
        // One key per file: the ESC behind the x is read after the second file.
        keycase{"escapesecond", "x\x1b", {"A/1.mid", "A/2.mid", "B/1.mid", "B/2.mid"}},
        keycase{"twoescapes", "\x1b\x1b", {"A/1.mid", "B/1.mid"}},
        // Read after the last match of A: nothing is left of A to skip.
        keycase{"afterlast", "xx\x1b", {"A/1.mid", "A/2.mid", "A/3.mid", "B/1.mid", "B/2.mid"}}),
    [](const testing::TestParamInfo<keycase>& info) { return std::string(info.param.name); });

class Signals : public testing::TestWithParam<int> {};

TEST_P(Signals, TerminalRestoredBeforeTheSignalEndsTheRun)
{
    const int sig = GetParam();
    tempdir d;
    // Enough progress output to fill a small pipe: the run then waits in a
    // write until the signal comes, however fast the machine.
    for (int i = 0; i < 300; ++i)
        d.file(std::to_string(1000 + i) + ".mid", {});
    terminal t;
    ASSERT_GE(t.slave, 0);
    runoptions o;
    o.cwd = d.path();
    o.stdinfd = t.slave;
    o.pipesize = 4096;
    runchild c = start(progress, {"*.mid"}, o);
    ASSERT_GT(c.pid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((t.lflag() & ICANON) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(t.lflag() & (ICANON | ECHO), 0u) << "the run never took the keyboard";
    kill(c.pid, sig);
    const runresult r = finish(c);
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(t.lflag() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

INSTANTIATE_TEST_SUITE_P(Noxtune, Signals, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST(Noxtune, PipedInputIsNeverRead)
{
    tempdir d;
    twopatterns(d);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string keys = "\x1b\x1bkeys";
    ASSERT_EQ(write(p[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(p[1]);
    runoptions o;
    o.cwd = d.path();
    o.stdinfd = p[0];
    const runresult r = run(progress, {"A/*.mid", "B/*.mid"}, o);
    EXPECT_EQ(r.err, checked({"A/1.mid", "A/2.mid", "A/3.mid", "B/1.mid", "B/2.mid"}));
    char buf[64];
    const ssize_t n = read(p[0], buf, sizeof buf);
    close(p[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), keys);
}

}  // namespace
