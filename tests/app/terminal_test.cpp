// The keyboard: ESC through a pseudo-terminal, the terminal's settings
// restored on every way out and around job control, piped input left alone,
// and the terminal left alone when the output leads to another program (a
// real pager in tmux).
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
#include <sys/socket.h>
#include <sys/stat.h>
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
// it as fg and bg do. The job's standard output and error go each to a
// pseudo-terminal of its own, which the test reads as a user reads a
// window: output into a pipe would leave the keyboard alone.
class shell {
public:
    struct options {
        bool background = false;
        // Standard output and error pipes, standard output's with no reader
        // (`... | head -1` once head has gone).
        bool closedout = false;
        std::vector<int> ignored;  // signals the job starts with ignored (nohup)
    };

    shell(const terminal& t, const std::function<void()>& job, const options& o)
    {
        int cmd[2], events[2], out[2], err[2];
        if (pipe(cmd) != 0 || pipe(events) != 0 || !output(o.closedout, out) ||
            !output(o.closedout, err))
            return;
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
    // A way for the job's output to the test: ends[1] for the job,
    // ends[0] for the test. A pseudo-terminal holds about 20 KB unread; then
    // the job waits in its write.
    static bool output(bool pipes, int ends[2])
    {
        if (pipes)
            return pipe(ends) == 0;
        if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0)
            return false;
        struct termios asitis;
        tcgetattr(ends[1], &asitis);
        asitis.c_oflag &= ~OPOST;
        return tcsetattr(ends[1], TCSANOW, &asitis) == 0;
    }
    // Appends what fd holds to sink; at its end (a pseudo-terminal's: EIO
    // once the job and the leader have closed it), closes it.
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
    const runresult r = runwithkeys({progress, "A/*.mid", "B/*.mid"}, t, o);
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

// As many damaged files as give far more progress than a pseudo-terminal
// holds unread (about 100 bytes each).
constexpr unsigned jobfiles = 1000;

// A fresh terminal and jobfiles damaged files to scan as a job on it. The
// scan's progress goes to a pseudo-terminal no one reads until finish(), so
// the scan waits in a write for whatever the test does meanwhile.
class Job : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(t.slave, 0);
        before = t.settings();
        for (unsigned i = 0; i < jobfiles; ++i)
            d.file(std::to_string(1000 + i) + ".mid", truncatedmidi());
    }
    std::unique_ptr<shell> start(shell::options o = {},
                                 const std::function<void()>& probe = nullptr)
    {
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
        EXPECT_LT(analyzed(s.out), jobfiles) << s.out;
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
                    waycase{"pipe", SIGPIPE, nullptr, "", SIGPIPE},
                    // As `noxtune '*.mid' | head -1` once head has gone: output
                    // into a pipe, so the terminal was never taken.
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
    EXPECT_EQ(analyzed(s->out), jobfiles) << s->out;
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
    EXPECT_EQ(analyzed(s->out), jobfiles);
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

// A program that sets the terminal its own way while noxtune has it (one
// started on the same terminal from elsewhere) keeps its settings when
// noxtune ends, and its keys keep working.
TEST_F(Job, SettingsChangedSinceRawModeAreLeftAlone)
{
    const auto s = start();
    ASSERT_GT(s->job(), 0);
    ASSERT_TRUE(waitraw(t, true));
    struct termios theirs = t.settings();
    theirs.c_lflag &= ~(ICANON | ECHO);
    theirs.c_cc[VMIN] = 1;  // as less sets it; noxtune's raw mode has 0
    theirs.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(t.slave, TCSANOW, &theirs), 0);
    escapeends(*s);
    EXPECT_TRUE(samesettings(t.settings(), theirs)) << "lflag " << std::hex << t.lflag();
}

// Where a run's standard output or standard error goes.
enum sink { onterminal, onotherterminal, intofile, intonull, intopipe, intofifo, intosocket };

// The descriptor a run writes into for a sink, and the one that keeps it
// open for reading where there is one; both closed when it goes.
struct sinkend {
    sinkend(sink k, const terminal& t, const tempdir& d, const std::string& name)
    {
        int ends[2] = {-1, -1};
        switch (k) {
        case onterminal: ends[1] = dup(t.slave); break;
        case onotherterminal: openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr); break;
        case intofile: ends[1] = memfd_create(name.c_str(), MFD_CLOEXEC); break;
        case intonull: ends[1] = open("/dev/null", O_WRONLY | O_CLOEXEC); break;
        case intopipe: pipe2(ends, O_CLOEXEC); break;
        case intofifo:
            // Its reader first, without waiting for a writer; the writer
            // then blocks as a pipe's does.
            if (mkfifo((d / name).c_str(), 0600) == 0) {
                ends[0] = open((d / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ends[1] = open((d / name).c_str(), O_WRONLY | O_CLOEXEC);
            }
            break;
        case intosocket: socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends); break;
        }
        reader = ends[0];
        writer = ends[1];
    }
    ~sinkend()
    {
        for (int fd : {reader, writer})
            if (fd >= 0)
                close(fd);
    }
    sinkend(const sinkend&) = delete;
    sinkend& operator=(const sinkend&) = delete;

    int reader = -1, writer = -1;
};

struct outputcase {
    const char* name;
    sink out, err;
    bool keys;  // the keys are read, the terminal's mode changed meanwhile
};

void PrintTo(const outputcase& c, std::ostream* os) { *os << c.name; }

class Outputs : public testing::TestWithParam<outputcase> {};

// Output into a pipe, a FIFO or a socket goes to another program, which may
// read the same terminal (a pager); then the terminal is left alone, and the
// ESC typed stays unread.
TEST_P(Outputs, KeysAreReadOnlyWhenTheOutputGoesToNoOtherProgram)
{
    const outputcase& c = GetParam();
    tempdir d;
    twopatterns(d);
    terminal t;
    ASSERT_GE(t.slave, 0);
    const struct termios before = t.settings();
    ASSERT_TRUE(t.type("\x1b"));
    const sinkend out(c.out, t, d, "out"), err(c.err, t, d, "err");
    ASSERT_GE(out.writer, 0);
    ASSERT_GE(err.writer, 0);
    runoptions o;
    o.cwd = d.path();
    o.stdinfd = t.slave;
    o.stdoutfd = out.writer;
    o.stderrfd = err.writer;
    EXPECT_EQ(run({progress, "A/*.mid", "B/*.mid"}, o).status, 0);
    EXPECT_TRUE(samesettings(t.settings(), before)) << "lflag " << std::hex << t.lflag();
    EXPECT_EQ(t.unread(), c.keys ? "" : "\x1b");
}

INSTANTIATE_TEST_SUITE_P(Noxtune, Outputs,
                         testing::Values(
                             // The plain interactive run.
                             outputcase{"terminal", onterminal, onterminal, true},
                             // `noxtune ... > out 2> err`, `> /dev/null 2>&1`.
                             outputcase{"files", intofile, intofile, true},
                             outputcase{"nowhere", intonull, intonull, true},
                             outputcase{"otherterminal", onotherterminal, onterminal, true},
                             // `noxtune ... | less`, `... 2>&1 | tee log`, `... 2>&1 > out | less`.
                             outputcase{"outputpiped", intopipe, onterminal, false},
                             outputcase{"bothpiped", intopipe, intopipe, false},
                             outputcase{"errorpiped", intofile, intopipe, false},
                             outputcase{"fifo", intofifo, onterminal, false},
                             outputcase{"socket", intosocket, intonull, false}),
                         [](const testing::TestParamInfo<outputcase>& info) {
                             return std::string(info.param.name);
                         });

// The first program of that name in a folder of PATH, or "".
std::string onpath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    for (size_t at = 0; at < dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = dirs.substr(at, end - at);
        at = end + 1;
        // An empty or relative entry would be the test's own folder.
        if (!dir.empty() && dir[0] == '/' && access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    }
    return "";
}

// A tmux server of its own on a socket in a private folder, with one
// session of one 80 by 24 pane that runs command in that folder; the server
// goes with the object.
class tmuxsession {
public:
    tmuxsession(const std::string& tmux, const tempdir& d, const std::string& command)
        : tmux_(tmux), socket_(d / "tmux.socket")
    {
        const runresult r = ask(
            {"new-session", "-d", "-s", "pager", "-x", "80", "-y", "24", "-c", d.path(), command});
        started = r.status == 0;
        error = r.err;
    }
    ~tmuxsession() { ask({"kill-server"}); }
    tmuxsession(const tmuxsession&) = delete;
    tmuxsession& operator=(const tmuxsession&) = delete;

    bool keys(const std::string& k) const
    {
        return ask({"send-keys", "-t", "pager", k}).status == 0;
    }
    // What the pane shows, for a message.
    std::string screen() const { return ask({"capture-pane", "-p", "-t", "pager"}).out; }

    bool started = false;
    std::string error;

private:
    runresult ask(const std::vector<std::string>& words) const
    {
        std::vector<std::string> command = {tmux_, "-S", socket_, "-f", "/dev/null"};
        command.insert(command.end(), words.begin(), words.end());
        runoptions o;
        o.env = {"TMUX", "TMUX_PANE"};  // never the tmux this test may run in
        return run(command, o);
    }

    std::string tmux_, socket_;
};

bool appears(const std::string& path)
{
    const auto until = clock::now() + patience;
    while (!exists(path) && clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exists(path);
}

// Runs noxtune over files/*.mid, the pattern given as many times as its
// second argument says, into less, which starts half a second late; as many
// times as its first argument says, each from the settings the terminal had
// first. "before" holds those as `stty -a` shows them, "afterN" what run N
// left. "endedN" appears once run N's noxtune has ended (its exit status
// inside). noxtune's path is in "program".
const char pagerscript[] = R"(runs=$1
repeats=$2
noxtune=$(cat program) || exit 1
export LESS= LESSHISTFILE=-
unset LESSOPEN LESSCLOSE
set --
n=0
while [ "$n" -lt "$repeats" ]; do
    set -- "$@" 'files/*.mid'
    n=$((n + 1))
done
first=$(stty -g) || exit 1
stty -a > before.part && mv before.part before
i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    stty "$first"
    { "$noxtune" "$@"; echo $? > "ended$i.part"; mv "ended$i.part" "ended$i"; } |
        { sleep 0.5; less +G; }
    stty -a > "after$i.part" && mv "after$i.part" "after$i"
done
)";

// `noxtune ... | less` in a real terminal: a pager started while noxtune
// runs saves the terminal's mode as it finds it, and puts that back when it
// quits. Each run must leave the terminal as it was before.
TEST(Pager, LessLeavesTheTerminalAsItWasFound)
{
    const std::string tmux = onpath("tmux"), less = onpath("less");
    if (tmux.empty() || less.empty())
        GTEST_SKIP() << "needs tmux and less";
    tempdir d;
    constexpr int files = 150;
    for (int i = 0; i < files; ++i)
        d.file("files/" + std::to_string(1000 + i) + ".mid", truncatedmidi());
    // Twice what a pipe holds, in verdict lines ("files/1000.mid: not a
    // valid midi file"): noxtune is still running when less starts, and ends
    // only once less has read to the end (+G).
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int capacity = fcntl(ends[0], F_GETPIPE_SZ);
    close(ends[0]);
    close(ends[1]);
    ASSERT_GT(capacity, 0);
    const int repeats = 2 * capacity / (files * 38) + 1;
    writetext(d / "program", progress);
    writetext(d / "pager.sh", pagerscript);
    constexpr int runs = 10;
    const tmuxsession pane(tmux, d,
                           "sh pager.sh " + std::to_string(runs) + " " + std::to_string(repeats));
    ASSERT_TRUE(pane.started) << pane.error;
    int changed = 0;
    std::string first;  // the first change seen
    for (int run = 1; run <= runs; ++run) {
        const std::string n = std::to_string(run);
        ASSERT_TRUE(appears(d / ("ended" + n))) << "run " << n << " never ended:\n"
                                                << pane.screen();
        EXPECT_EQ(readtext(d / ("ended" + n)), "0\n") << "run " << n;
        ASSERT_TRUE(pane.keys("q"));
        ASSERT_TRUE(appears(d / ("after" + n))) << "less never quit in run " << n << ":\n"
                                                << pane.screen();
        const std::string before = readtext(d / "before"), after = readtext(d / ("after" + n));
        if (after != before && changed++ == 0)
            first = "run " + n + " left\n" + after + "where it found\n" + before;
    }
    EXPECT_EQ(changed, 0) << changed << " of " << runs << " runs changed the terminal; " << first;
}

}  // namespace
