// Runs a program in a folder and collects its standard output, standard
// error and exit status.
#ifndef NOXTUNE_TESTS_RUN_H
#define NOXTUNE_TESTS_RUN_H

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct runresult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it
};

struct runoptions {
    std::string cwd = ".";
    int stdinfd = -1;             // standard input; /dev/null when -1
    bool unprivileged = false;    // run as uid/gid 65534 (only when root)
    int pipesize = 0;             // capacity of the stderr pipe, 0 default
};

struct runchild {
    pid_t pid = -1;
    int outfd = -1;
    int errfd = -1;
};

// Starts program with args; the caller collects with finish().
inline runchild start(const std::string& program, const std::vector<std::string>& args,
                      const runoptions& options = {})
{
    int out[2], err[2];
    runchild c;
    if (pipe(out) != 0 || pipe(err) != 0)
        return c;
    if (options.pipesize > 0)
        fcntl(err[1], F_SETPIPE_SZ, options.pipesize);
    c.pid = fork();
    if (c.pid == 0) {
        const int in = options.stdinfd >= 0 ? options.stdinfd : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd = 3; fd < 256; ++fd)
            close(fd);
        if (chdir(options.cwd.c_str()) != 0)
            _exit(126);
        if (options.unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(125);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    c.outfd = out[0];
    c.errfd = err[0];
    return c;
}

// Reads both pipes to their end and waits for the child.
inline runresult finish(runchild& c)
{
    runresult r;
    struct pollfd fds[2] = {{c.outfd, POLLIN, 0}, {c.errfd, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(c.pid, &status, 0);
    if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

inline runresult run(const std::string& program, const std::vector<std::string>& args,
                     const runoptions& options = {})
{
    runchild c = start(program, args, options);
    return finish(c);
}

#endif
