// A pseudo-terminal for the tests that give a program a terminal: keys typed
// into it, its settings read back, and a program run with its output on one.
#ifndef TONKIT_TESTS_PTY_H
#define TONKIT_TESTS_PTY_H

#include "run.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// Both sides are closed when it goes; one that cannot be opened leaves
// slave at -1 for the test to assert on. Fresh, it is canonical with echo,
// like a console.
struct terminal {
    // translated: \n arrives as \r\n, as on a console; asitis: what is
    // written arrives exactly as written.
    enum output { translated, asitis };

    explicit terminal(output o = translated)
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            master = slave = -1;
            return;
        }
        if (o == asitis) {
            struct termios t = settings();
            t.c_oflag &= ~OPOST;
            tcsetattr(slave, TCSANOW, &t);
        }
    }
    ~terminal()
    {
        for (int fd : {master, slave})
            if (fd >= 0)
                ::close(fd);
    }
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;

    struct termios settings() const
    {
        struct termios t = {};
        tcgetattr(slave, &t);
        return t;
    }
    tcflag_t lflag() const { return settings().c_lflag; }
    bool raw() const { return (lflag() & (ICANON | ECHO)) == 0; }

    // Types keys and waits until their echo has come back: then they wait
    // in the terminal for the program. False when the echo does not come
    // within five seconds.
    bool type(const std::string& keys) const
    {
        if (!press(keys))
            return false;
        size_t echoed = 0;
        while (echoed < keys.size()) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return false;
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                return false;
            echoed += static_cast<size_t>(n);
        }
        return true;
    }
    // Types keys without waiting: in raw mode nothing echoes.
    bool press(const std::string& keys) const
    {
        return ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }

    int master = -1;
    int slave = -1;
};

// Runs command with standard output and standard error on a fresh
// pseudo-terminal; out holds what the terminal received from both (newlines
// as \r\n), err is empty.
inline runresult runonterminal(const std::vector<std::string>& command, runoptions options = {})
{
    terminal t;
    if (t.slave < 0)
        throw std::runtime_error("no pseudo-terminal");
    options.stdoutfd = options.stderrfd = t.slave;
    runchild c = start(command, options);
    // The program's side alone keeps the terminal open now: reading ends
    // with EIO once the program is gone.
    ::close(t.slave);
    t.slave = -1;
    std::string screen;
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(t.master, block, sizeof block);
        if (n > 0)
            screen.append(block, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    runresult r = finish(c);
    r.out = screen;
    return r;
}

#endif
