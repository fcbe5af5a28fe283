// Keyboard polling over termios and poll().
#include "keyboard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/process.h"

namespace tonkit::platform {

namespace {

// The signal handlers run on whichever thread the signal reaches, while the
// main thread may be in any call of this file: every change of the
// terminal's mode happens under one lock. Its holder has all the signals
// below blocked (the handlers through their masks, the calls of this file
// through pthread_sigmask), so a handler never waits for the thread it
// interrupted, and one on another thread waits for one terminal call at
// most. Lock-free atomics are safe in a handler.
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free atomics");
std::atomic<int> busy{0};
std::atomic<int> opened{0};   // between keyboardopen and keyboardclose
std::atomic<int> applied{0};  // the terminal is in raw mode
struct termios saved;         // the settings found when raw mode was applied
struct termios rawset;        // the settings raw mode put in their place

// The signals handled: every one whose default action ends the process
// (the terminal is restored, then the signal takes that action), then the
// two of job control. Fixed at the first keyboardopen.
std::vector<int> handled;
std::vector<struct sigaction> former;
std::vector<int> installed;
std::terminate_handler formerterminate = nullptr;
int atexitdone = 0;

sigset_t oursignals()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : handled)
        sigaddset(&s, sig);
    return s;
}

void lock()
{
    while (busy.exchange(1, std::memory_order_acquire) != 0)
        poll(nullptr, 0, 1);
}
void unlock() { busy.store(0, std::memory_order_release); }

// The lock, taken outside a handler.
class guard {
public:
    guard()
    {
        const sigset_t s = oursignals();
        pthread_sigmask(SIG_BLOCK, &s, &old_);
        lock();
    }
    ~guard()
    {
        unlock();
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

private:
    sigset_t old_;
};

// Only the foreground process group may change its terminal: from the
// background, tcsetattr would stop the process (SIGTTOU) and change the
// settings under the job that has the terminal. A terminal that is not the
// controlling one has no foreground and stops no one.
bool ours()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground >= 0 ? foreground == getpgrp() : errno == ENOTTY;
}

// Output into a pipe, a FIFO or a socket goes to another program, which may
// be reading the same terminal: a pager (`noxtune ... | less`) started while
// raw mode is on saves raw mode as the one to put back when it quits, and
// leaves the terminal without echo or line editing, whatever is restored
// here. Such a program is in the same process group, so the foreground test
// cannot tell it apart; its terminal is left to it, keys and all.
bool outputshared()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st;
        if (fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
            return true;
    }
    return false;
}

// Under the lock. The settings are taken when raw mode goes on, so what
// comes back is what the terminal had then, also after a stop during which
// the shell or the user changed them.
void apply()
{
    if (!ours())
        return;
    if (!applied) {
        struct termios now;
        if (tcgetattr(STDIN_FILENO, &now) != 0)
            return;
        saved = now;
    }
    struct termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: a key typed ahead is a key pressed.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0 && tcgetattr(STDIN_FILENO, &rawset) == 0)
        applied = 1;
}

bool samesettings(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Under the lock. From the background nothing can be done without a stop;
// the mode then stays marked, so that coming back to the foreground keeps
// the settings found first. Settings that are no longer the ones raw mode
// set belong to whoever changed them (a pager reading the same terminal,
// started after us): they stay, and ours are forgotten.
void restore()
{
    if (!applied || !ours())
        return;
    struct termios now;
    if (tcgetattr(STDIN_FILENO, &now) == 0 && !samesettings(now, rawset)) {
        applied = 0;
        return;
    }
    if (tcsetattr(STDIN_FILENO, TCSANOW, &saved) == 0)
        applied = 0;
}

// Only async-signal-safe calls in the handlers; errno is the interrupted
// code's.
void onend(int sig)
{
    const int e = errno;
    lock();
    restore();
    unlock();
    // SA_RESETHAND put the default action back; the signal, blocked until
    // the handler returns, then takes it.
    raise(sig);
    errno = e;
}

// Ctrl-Z: the terminal back, then the stop the default action makes.
void onstop(int)
{
    const int e = errno;
    lock();
    restore();
    unlock();
    struct sigaction bydefault {
    }, mine;
    bydefault.sa_handler = SIG_DFL;
    sigemptyset(&bydefault.sa_mask);
    sigaction(SIGTSTP, &bydefault, &mine);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);  // stopped here until SIGCONT
    pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    lock();
    if (opened)
        sigaction(SIGTSTP, &mine, nullptr);
    unlock();
    errno = e;
}

// After a stop (and on `bg`, where apply finds the terminal not ours).
void oncontinue(int)
{
    const int e = errno;
    lock();
    if (opened)
        apply();
    unlock();
    errno = e;
}

// An uncaught exception (std::bad_alloc among them) on any thread; the
// former handler reports it and aborts.
void onterminate()
{
    {
        guard g;
        restore();
    }
    if (formerterminate != nullptr)
        formerterminate();
    std::abort();
}

}  // namespace

void keyboardopen()
{
    if (opened || !isatty(STDIN_FILENO) || outputshared())
        return;
    if (handled.empty()) {
        handled = endingsignals();
        handled.push_back(SIGTSTP);
        handled.push_back(SIGCONT);
        former.resize(handled.size());
        installed.assign(handled.size(), 0);
    }
    {
        guard g;
        opened = 1;
        apply();
        for (size_t i = 0; i < handled.size(); ++i) {
            const int sig = handled[i];
            installed[i] = 0;
            if (sigaction(sig, nullptr, &former[i]) != 0 || former[i].sa_handler != SIG_DFL)
                continue;  // an ignored signal (nohup) or a caller's handler stays
            struct sigaction sa {};
            sa.sa_mask = oursignals();
            if (sig == SIGTSTP || sig == SIGCONT) {
                sa.sa_handler = sig == SIGTSTP ? onstop : oncontinue;
                // A stop must not break the write or read it interrupts.
                sa.sa_flags = SA_RESTART;
            } else {
                sa.sa_handler = onend;
                sa.sa_flags = SA_RESETHAND;
            }
            installed[i] = sigaction(sig, &sa, nullptr) == 0;
        }
        formerterminate = std::set_terminate(onterminate);
    }
    if (!atexitdone) {
        atexitdone = 1;
        std::atexit(keyboardclose);
    }
}

void keyboardclose()
{
    if (!opened)
        return;
    guard g;
    opened = 0;
    restore();
    for (size_t i = 0; i < handled.size(); ++i) {
        if (installed[i])
            sigaction(handled[i], &former[i], nullptr);
        installed[i] = 0;
    }
    if (std::get_terminate() == onterminate)
        std::set_terminate(formerterminate);
}

namespace {

// A terminal sends a key's sequence in one write, so its bytes are there at
// once, or within a few milliseconds over a slow line.
constexpr int sequencewait = 25;

// A byte read after an ESC that turned out to be a key of its own (a second
// ESC): the next readkey gives it. Only the thread that reads keys uses it.
int pending = -1;

// The next byte within sequencewait, or -1.
int sequencebyte()
{
    struct pollfd p {
        STDIN_FILENO, POLLIN, 0
    };
    unsigned char c;
    if (poll(&p, 1, sequencewait) == 1 && (p.revents & POLLIN) && read(STDIN_FILENO, &c, 1) == 1)
        return c;
    return -1;
}

}  // namespace

int keywaiting()
{
    if (pending >= 0)
        return 1;
    // A read from the background would stop the process (SIGTTIN).
    if (!applied || !ours())
        return 0;
    struct pollfd p {
        STDIN_FILENO, POLLIN, 0
    };
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

int readkey()
{
    if (pending >= 0) {
        const int c = pending;
        pending = -1;
        return c;
    }
    if (!keywaiting())
        return -1;
    unsigned char c;
    if (read(STDIN_FILENO, &c, 1) != 1)
        return -1;
    if (c != keyescape)
        return c;
    // An arrow sends ESC [ C: taken for ESC, it would abandon the work and
    // leave "[C" for the shell. Only an ESC with nothing behind it is ESC.
    const int next = sequencebyte();
    if (next < 0)
        return keyescape;
    if (next == keyescape) {
        pending = next;  // two ESC keys
        return keyescape;
    }
    if (next == '[') {
        // ESC [, parameter and intermediate bytes, one final byte 40-7E
        // (arrows, function keys, Home, End, ...). Bounded: a stream of
        // parameter bytes cannot keep the reader here.
        for (int i = 0; i < 32; ++i) {
            const int b = sequencebyte();
            if (b < 0 || (b >= 0x40 && b <= 0x7E))
                break;
        }
    } else if (next == 'O') {
        sequencebyte();  // ESC O x: the same keys in application mode
    }
    // Anything else after ESC is Alt with that key.
    return keysequence;
}

}  // namespace tonkit::platform
