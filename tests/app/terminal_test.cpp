// The keyboard: ESC through a pseudo-terminal, the terminal's settings
// restored on every way out and around job control, piped input left alone.
#include "expect.h"
#include "programs.h"
#include "support/pty.h"

#include "platform/keyboard.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>

using namespace tonkit::platform;

namespace {

using clock = std::chrono::steady_clock;
constexpr auto patience = std::chrono::seconds(20);

bool samesettings(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The signal's short name; the real-time signals have none.
std::string signame(int sig)
{
    const char* name = sigabbrev_np(sig);
    return name != nullptr ? name : "signal " + std::to_string(sig);
}

std::string describe(int status)
{
    if (WIFSTOPPED(status))
        return "stopped " + signame(WSTOPSIG(status));
    if (WIFSIGNALED(status))
        return "killed " + signame(WTERMSIG(status));
    return "exited " + std::to_string(WEXITSTATUS(status));
}

// A job-control shell in miniature: the leader of a session on the
// terminal runs one job in a process group of its own, in the foreground
// or the background, takes the terminal back when the job stops, and moves
// it as fg and bg do. The job's standard output and error are pipes.
class shell {
public:
    struct options {
        bool background = false;
        int errpipesize = 0;       // 0: the default capacity
        bool closedout = false;    // standard output a pipe no one reads
        std::vector<int> ignored;  // signals the job starts with ignored (nohup)
    };

    shell(const terminal& t, const std::function<void()>& job, const options& o)
    {
        int cmd[2], events[2], out[2], err[2];
        if (pipe(cmd) != 0 || pipe(events) != 0 || pipe(out) != 0 || pipe(err) != 0)
            return;
        if (o.errpipesize > 0)
            fcntl(err[1], F_SETPIPE_SZ, o.errpipesize);
        leader_ = fork();
        if (leader_ == 0) {
            close(cmd[1]);
            close(events[0]);
            close(out[0]);
            close(err[0]);
            lead(t.slave, job, o, cmd[0], events[1], out[1], err[1]);
        }
        close(cmd[0]);
        close(events[1]);
        close(out[1]);
        close(err[1]);
        cmd_ = cmd[1];
        events_ = events[0];
        errfd_ = err[0];
        if (o.closedout)
            close(out[0]);
        else
            outfd_ = out[0];
        int pid = -1;
        if (leader_ > 0 && readfull(events_, &pid, sizeof pid))
            job_ = pid;
    }
    ~shell()
    {
        if (job_ > 0)
            kill(-job_, SIGKILL);
        for (int fd : {cmd_, events_, outfd_, errfd_})
            if (fd >= 0)
                close(fd);
        if (leader_ > 0)
            waitpid(leader_, nullptr, 0);
    }
    shell(const shell&) = delete;
    shell& operator=(const shell&) = delete;

    pid_t job() const { return job_; }
    void fg() const { command('f'); }
    void bg() const { command('b'); }

    // The next change of the job's state, or "" when none comes in time.
    std::string next()
    {
        struct pollfd p {
            events_, POLLIN, 0
        };
        int status = 0;
        if (poll(&p, 1, 20000) != 1 || !readfull(events_, &status, sizeof status))
            return "";
        if (!WIFSTOPPED(status))
            job_ = -1;
        return describe(status);
    }
    // Waits until the first bytes of standard error are waiting (the job
    // has passed keyboardopen) or the job changes state.
    bool started() const
    {
        struct pollfd p[2] = {{errfd_, POLLIN, 0}, {events_, POLLIN, 0}};
        return poll(p, 2, 20000) > 0 && (p[0].revents & POLLIN) && !(p[1].revents & POLLIN);
    }
    // Reads standard output and error to their end and returns how the job
    // ended, unless it stops first: then returns that.
    std::string finish()
    {
        std::string end;
        while (outfd_ >= 0 || errfd_ >= 0) {
            // Once the job has ended, only the pipes are left to their end.
            struct pollfd p[3] = {
                {end.empty() ? events_ : -1, POLLIN, 0}, {outfd_, POLLIN, 0}, {errfd_, POLLIN, 0}};
            if (poll(p, 3, 20000) <= 0)
                return "";
            if (p[0].revents & POLLIN) {
                end = next();
                if (end.empty() || end.rfind("stopped", 0) == 0)
                    return end;
            }
            if (p[1].revents & (POLLIN | POLLHUP))
                take(outfd_, out);
            if (p[2].revents & (POLLIN | POLLHUP))
                take(errfd_, err);
        }
        return end.empty() ? next() : end;
    }

    std::string out, err;

private:
    // Appends what fd holds to sink; at its end, closes it.
    static void take(int& fd, std::string& sink)
    {
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            sink.append(buf, static_cast<size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }
    static bool readfull(int fd, void* data, size_t size)
    {
        return read(fd, data, size) == static_cast<ssize_t>(size);
    }
    void command(char c) const
    {
        const ssize_t n = write(cmd_, &c, 1);
        (void)n;
    }

    // The leader's whole life, in the forked process.
    [[noreturn]] static void lead(int slave, const std::function<void()>& job, const options& o,
                                  int cmd, int events, int out, int err)
    {
        if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)
            _exit(120);
        // As a shell does, so that it may hand the terminal over.
        signal(SIGTTOU, SIG_IGN);
        int go[2];
        if (pipe(go) != 0)
            _exit(121);
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            char c;
            if (read(go[0], &c, 1) != 1)
                _exit(122);
            // Every signal at its default, as a job-control shell starts a
            // job, whatever the test itself was started with.
            for (int sig = 1; sig < NSIG; ++sig)
                signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : o.ignored)
                signal(sig, SIG_IGN);
            const struct rlimit nocore = {0, 0};
            setrlimit(RLIMIT_CORE, &nocore);
            dup2(slave, 0);
            dup2(out, 1);
            dup2(err, 2);
            for (int fd = 3; fd < 256; ++fd)
                close(fd);
            job();
            _exit(0);
        }
        close(out);
        close(err);
        setpgid(pid, pid);
        if (!o.background)
            tcsetpgrp(slave, pid);
        if (write(events, &pid, sizeof pid) != sizeof pid || write(go[1], "g", 1) != 1)
            _exit(123);
        for (;;) {
            struct pollfd p {
                cmd, POLLIN, 0
            };
            if (poll(&p, 1, 5) == 1) {
                char c = 0;
                if (read(cmd, &c, 1) != 1)
                    kill(-pid, SIGKILL);  // the test has gone
                if (c == 'f')
                    tcsetpgrp(slave, pid);
                if (c == 'f' || c == 'b')
                    kill(-pid, SIGCONT);
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG | WUNTRACED) == pid) {
                tcsetpgrp(slave, getpgrp());
                if (write(events, &status, sizeof status) != sizeof status || !WIFSTOPPED(status))
                    _exit(0);
            }
        }
    }

    pid_t leader_ = -1;
    pid_t job_ = -1;
    int cmd_ = -1, events_ = -1, outfd_ = -1, errfd_ = -1;
};

// Waits until the terminal is in raw mode (want) or back (!want).
bool waitraw(const terminal& t, bool want)
{
    const auto until = clock::now() + patience;
    while (t.raw() != want && clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return t.raw() == want;
}

// noxtune over the given patterns in dir.
std::function<void()> noxtune(const std::string& dir, const std::vector<std::string>& args)
{
    return [dir, args] {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv = {const_cast<char*>(progress.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(progress.c_str(), argv.data());
        _exit(127);
    };
}

unsigned analyzed(const std::string& out)
{
    const std::string label = "Analyzed: ..............";
    const size_t at = out.find(label);
    return at == std::string::npos
               ? 0
               : static_cast<unsigned>(std::stoul(out.substr(at + label.size())));
}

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

// The terminal here is not the program's controlling one: it is still used.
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
    const runresult r = run({progress, "A/*.mid", "B/*.mid"}, o);
    EXPECT_EQ(r.err, checked(c.checked) + abandoned(c.keys));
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
        keycase{"afterlast", "xx\x1b", {"A/1.mid", "A/2.mid", "A/3.mid", "B/1.mid", "B/2.mid"}},
        // A key that sends a sequence is one key, never ESC: the ESC typed
        // behind the arrow is the key read after the second file.
        keycase{"arrow", "\x1b[C", {"A/1.mid", "A/2.mid", "A/3.mid", "B/1.mid", "B/2.mid"}},
        keycase{"arrowthenescape", "\x1b[D\x1b", {"A/1.mid", "A/2.mid", "B/1.mid", "B/2.mid"}},
        keycase{"functionkeys",
                "\x1bOP\x1b[15~\x1b\x1b",
                {"A/1.mid", "A/2.mid", "A/3.mid", "B/1.mid"}},
        keycase{"alt", "\x1bx\x1b", {"A/1.mid", "A/2.mid", "B/1.mid", "B/2.mid"}}),
    [](const testing::TestParamInfo<keycase>& info) { return std::string(info.param.name); });

// A fresh terminal and 300 damaged files to scan as a job on it. The
// scan's progress goes into a pipe no one reads until finish(), so the scan
// waits in a write for whatever the test does meanwhile.
class Job : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(t.slave, 0);
        before = t.settings();
        for (int i = 0; i < 300; ++i)
            d.file(std::to_string(1000 + i) + ".mid", truncatedmidi());
    }
    std::unique_ptr<shell> start(shell::options o = {},
                                 const std::function<void()>& probe = nullptr)
    {
        if (!o.closedout)
            o.errpipesize = 4096;
        return std::make_unique<shell>(t, probe ? probe : noxtune(d.path(), {"*.mid"}), o);
    }
    // As `noxtune '*.mid' > out 2>&1 &`: scanning, the terminal left as it was.
    std::unique_ptr<shell> startinbackground()
    {
        shell::options o;
        o.background = true;
        auto s = start(o);
        EXPECT_TRUE(s->job() > 0 && s->started()) << s->next();
        EXPECT_TRUE(untouched());
        return s;
    }
    bool untouched() const { return samesettings(t.settings(), before); }
    // ESC ends the scan early; the run ends as usual.
    void escapeends(shell& s) const
    {
        ASSERT_TRUE(t.press("\x1b"));
        EXPECT_EQ(s.finish(), "exited 0");
        EXPECT_LT(analyzed(s.out), 300u) << s.out;
    }

    tempdir d;
    terminal t;
    struct termios before {};
};

// Exits 99 unless the keyboard took the terminal.
void tookthekeyboard()
{
    struct termios t;
    if (tcgetattr(0, &t) != 0 || (t.c_lflag & ICANON))
        _exit(99);
}

struct waycase {
    const char* name;
    int endsignal;                // what the job must die of
    std::function<void()> probe;  // null: noxtune
    std::string keys = {};        // typed once raw mode is on
    int sent = 0;                 // sent once raw mode is on
    bool closedout = false;
};

void PrintTo(const waycase& c, std::ostream* os) { *os << c.name; }

class WaysOut : public Job, public testing::WithParamInterface<waycase> {};

TEST_P(WaysOut, TerminalSettingsComeBack)
{
    const waycase& c = GetParam();
    shell::options o;
    o.closedout = c.closedout;
    const auto s = start(o, c.probe);
    ASSERT_GT(s->job(), 0);
    if (!c.keys.empty() || c.sent != 0) {
        ASSERT_TRUE(waitraw(t, true)) << "the run never took the keyboard";
        ASSERT_TRUE(t.press(c.keys));
        if (c.sent != 0)
            kill(s->job(), c.sent);
    }
    EXPECT_EQ(s->finish(), "killed " + signame(c.endsignal));
    EXPECT_TRUE(untouched()) << "lflag " << std::hex << t.lflag();
}

INSTANTIATE_TEST_SUITE_P(
    Keyboard, WaysOut,
    testing::Values(waycase{"ctrlc", SIGINT, nullptr, "\x03"},
                    waycase{"ctrlbackslash", SIGQUIT, nullptr, "\x1c"},
                    waycase{"term", SIGTERM, nullptr, "", SIGTERM},
                    waycase{"hangup", SIGHUP, nullptr, "", SIGHUP},
                    // Every signal whose default action ends the process.
                    waycase{"trap", SIGTRAP, nullptr, "", SIGTRAP},
                    waycase{"profiling", SIGPROF, nullptr, "", SIGPROF},
                    waycase{"power", SIGPWR, nullptr, "", SIGPWR},
                    waycase{"stackfault", SIGSTKFLT, nullptr, "", SIGSTKFLT},
                    waycase{"alarm", SIGALRM, nullptr, "", SIGALRM},
                    waycase{"io", SIGIO, nullptr, "", SIGIO},
                    waycase{"realtimefirst", SIGRTMIN, nullptr, "", SIGRTMIN},
                    waycase{"realtimelast", SIGRTMAX, nullptr, "", SIGRTMAX},
                    // As `noxtune '*.mid' | head -1` once head has gone.
                    waycase{"closedpipe", SIGPIPE, nullptr, "", 0, true},
                    waycase{"abort", SIGABRT,
                            [] {
                                keyboardopen();
                                tookthekeyboard();
                                std::abort();
                            }},
                    // With SIGABRT ignored the abort handler is never installed: the
                    // terminate handler alone gives the terminal back.
                    waycase{"uncaughtbadalloconaworker", SIGABRT,
                            [] {
                                signal(SIGABRT, SIG_IGN);
                                keyboardopen();
                                tookthekeyboard();
                                std::thread([] { throw std::bad_alloc(); }).join();
                            }},
                    // The handler runs on a worker thread, not the one that opened the
                    // keyboard.
                    waycase{"signalonaworker", SIGTERM,
                            [] {
                                std::thread worker([] {
                                    for (;;)
                                        pause();
                                });
                                sigset_t all;
                                sigfillset(&all);
                                pthread_sigmask(SIG_BLOCK, &all, nullptr);
                                keyboardopen();
                                tookthekeyboard();
                                for (;;)
                                    pause();
                            },
                            "", SIGTERM},
                    waycase{"crash", SIGSEGV,
                            [] {
                                keyboardopen();
                                tookthekeyboard();
                                raise(SIGSEGV);
                            }}),
    [](const testing::TestParamInfo<waycase>& info) { return std::string(info.param.name); });

TEST_F(Job, CtrlZGivesTheTerminalBackAndFgTakesItAgain)
{
    const auto s = start();
    ASSERT_GT(s->job(), 0);
    ASSERT_TRUE(waitraw(t, true));
    ASSERT_TRUE(t.press("\x1a"));
    ASSERT_EQ(s->next(), "stopped TSTP");
    EXPECT_TRUE(untouched());
    s->fg();
    ASSERT_TRUE(waitraw(t, true)) << "raw mode not applied again";
    escapeends(*s);
    EXPECT_TRUE(untouched());
}

TEST_F(Job, InTheBackgroundNeitherStopsNorTouchesTheTerminal)
{
    const auto s = startinbackground();
    s->bg();
    EXPECT_EQ(s->finish(), "exited 0");
    EXPECT_EQ(analyzed(s->out), 300u) << s->out;
    EXPECT_TRUE(untouched());
}

TEST_F(Job, StartedInTheBackgroundTakesTheKeysOnceInTheForeground)
{
    const auto s = startinbackground();
    s->fg();
    ASSERT_TRUE(waitraw(t, true)) << "the keyboard not taken in the foreground";
    escapeends(*s);
    EXPECT_TRUE(untouched());
}

// As under nohup: a signal ignored at the start stays ignored.
TEST_F(Job, IgnoredSignalStaysIgnored)
{
    shell::options o;
    o.ignored = {SIGHUP};
    const auto s = start(o);
    ASSERT_GT(s->job(), 0);
    ASSERT_TRUE(waitraw(t, true));
    kill(s->job(), SIGHUP);
    EXPECT_EQ(s->finish(), "exited 0");
    EXPECT_EQ(analyzed(s->out), 300u);
    EXPECT_TRUE(untouched());
}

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
    const runresult r = run({progress, "A/*.mid", "B/*.mid"}, o);
    EXPECT_EQ(r.err, checked({"A/1.mid", "A/2.mid", "A/3.mid", "B/1.mid", "B/2.mid"}));
    char buf[64];
    const ssize_t n = read(p[0], buf, sizeof buf);
    close(p[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), keys);
}

// A program started after noxtune on the same terminal (a pager reading
// its output: `noxtune ... | less`) sets the terminal its own way; when
// noxtune ends, those settings stay, and the pager's keys keep working.
TEST_F(Job, SettingsChangedSinceRawModeAreLeftAlone)
{
    const auto s = start();
    ASSERT_GT(s->job(), 0);
    ASSERT_TRUE(waitraw(t, true));
    struct termios pager = t.settings();
    pager.c_lflag &= ~(ICANON | ECHO);
    pager.c_cc[VMIN] = 1;  // as less sets it; noxtune's raw mode has 0
    pager.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(t.slave, TCSANOW, &pager), 0);
    escapeends(*s);
    EXPECT_TRUE(samesettings(t.settings(), pager)) << "lflag " << std::hex << t.lflag();
}

}  // namespace
