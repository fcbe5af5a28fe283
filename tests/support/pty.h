// A pseudo-terminal for the tests that give a program a terminal: keys typed
// into it, its settings read back, and a program run with its output on one
// or with its keys from one.
#ifndef TONKIT_TESTS_PTY_H
#define TONKIT_TESTS_PTY_H

#include "run.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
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

    // The keys typed that no program has read, taken out of the terminal
    // (a line not yet ended too); its settings are left as they were.
    std::string unread() const
    {
        const struct termios was = settings();
        struct termios now = was;
        now.c_lflag &= ~ICANON;
        now.c_cc[VMIN] = 0;
        now.c_cc[VTIME] = 0;
        std::string keys;
        if (tcsetattr(slave, TCSANOW, &now) != 0)
            return keys;
        char buf[256];
        ssize_t n;
        while ((n = ::read(slave, buf, sizeof buf)) > 0)
            keys.append(buf, static_cast<size_t>(n));
        tcsetattr(slave, TCSANOW, &was);
        return keys;
    }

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

// A file with no name, gone with its descriptor: nothing else can reach it.
class namelessfile {
public:
    namelessfile() : fd_(memfd_create("output", MFD_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::runtime_error(std::string("cannot make a file: ") + std::strerror(errno));
    }
    ~namelessfile() { ::close(fd_); }
    namelessfile(const namelessfile&) = delete;
    namelessfile& operator=(const namelessfile&) = delete;

    int fd() const { return fd_; }
    // Everything it holds, from its start.
    std::string text() const
    {
        std::string all;
        char block[65536];
        off_t at = 0;
        ssize_t n;
        while ((n = ::pread(fd_, block, sizeof block, at)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::runtime_error(std::string("cannot read a file: ") +
                                         std::strerror(errno));
            all.append(block, static_cast<size_t>(n));
            at += n;
        }
        return all;
    }

private:
    int fd_;
};

// Runs command with standard input on the terminal t and standard output
// and error into files, as `program > out 2> err` from a shell: output into
// a pipe may lead to a pager reading the same terminal, and then a program
// leaves the terminal's keys alone. out and err hold what it wrote.
inline runresult runwithkeys(const std::vector<std::string>& command, const terminal& t,
                             runoptions options = {})
{
    const namelessfile out, err;
    options.stdinfd = t.slave;
    options.stdoutfd = out.fd();
    options.stderrfd = err.fd();
    runresult r = run(command, options);
    r.out = out.text();
    r.err = err.text();
    return r;
}

#endif
