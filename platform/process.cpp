/*
 * Puts /dev/null on the closed descriptors among 0, 1 and 2 and records each in a table, so a
 * query made before that pass answers false. Separately, builds one list of process-ending
 * signals, from which the keyboard code installs its handlers.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace tonkit::platform {

namespace {

bool wasclosed[3] = {false, false, false};

}  // namespace

void openstandardfds()
{
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is fd itself: the lower ones are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // A different number is moved onto fd and the spare closed; if either call fails, _exit
        // ends the process without running atexit handlers.
        if (opened != fd) {
            if (opened < 0 || dup2(opened, fd) != fd)
                _exit(127);
            ::close(opened);
        }
        wasclosed[fd] = true;
    }
}

bool standardfdwasclosed(int fd) { return fd >= 0 && fd < 3 && wasclosed[fd]; }

const std::vector<int>& endingsignals()
{
    static const std::vector<int> list = [] {
        std::vector<int> s = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGSTKFLT
        s.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
        s.push_back(SIGPWR);
#endif
#if defined(SIGPOLL) && SIGPOLL != SIGIO
        // Where both names share one number, the second branch adds it, so it is listed once.
        s.push_back(SIGPOLL);
#elif defined(SIGIO)
        s.push_back(SIGIO);
#endif
#ifdef SIGEMT
        s.push_back(SIGEMT);
#endif
#ifdef SIGLOST
        s.push_back(SIGLOST);
#endif
#ifdef SIGRTMIN
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
            s.push_back(sig);
#endif
        return s;
    }();
    return list;
}

}  // namespace tonkit::platform
