// Runs a program in a folder and collects its standard output, standard
// error and exit status.
#ifndef NOXTUNE_TESTS_RUN_H
#define NOXTUNE_TESTS_RUN_H

#include "support/programcopy.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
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
    int stdoutfd = -1;            // standard output; a pipe collected in out when -1
    int stderrfd = -1;            // standard error; a pipe collected in err when -1
    bool unprivileged = false;    // run as uid/gid 65534 (only when root)
    int pipesize = 0;             // capacity of the stderr pipe, 0 default
    // Changes to the environment: "NAME=value" sets, "NAME" removes.
    std::vector<std::string> env;
};

// The environment of this process with changes applied (see runoptions).
inline std::vector<std::string> withchanges(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    for (const std::string& c : changes) {
        const std::string name = c.substr(0, c.find('='));
        for (auto it = env.begin(); it != env.end();) {
            if (it->compare(0, name.size() + 1, name + "=") == 0)
                it = env.erase(it);
            else
                ++it;
        }
        if (c.find('=') != std::string::npos)
            env.push_back(c);
    }
    return env;
}

struct runchild {
    pid_t pid = -1;
    int outfd = -1;
    int errfd = -1;
};

// Starts program with args; the caller collects with finish().
inline runchild start(const std::string& program, const std::vector<std::string>& args,
                      const runoptions& options = {})
{
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    runchild c;
    if ((options.stdoutfd < 0 && pipe(out) != 0) || (options.stderrfd < 0 && pipe(err) != 0))
        return c;
    if (options.pipesize > 0 && err[1] >= 0)
        fcntl(err[1], F_SETPIPE_SZ, options.pipesize);
    // Built before fork: the child only calls what is safe after it.
    const std::vector<std::string> envtext = withchanges(options.env);
    std::vector<char*> envp;
    for (const std::string& e : envtext)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    c.pid = fork();
    if (c.pid == 0) {
        const int in = options.stdinfd >= 0 ? options.stdinfd : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(options.stdoutfd >= 0 ? options.stdoutfd : out[1], 1);
        dup2(options.stderrfd >= 0 ? options.stderrfd : err[1], 2);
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
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (out[1] >= 0)
        close(out[1]);
    if (err[1] >= 0)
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
    int open = (c.outfd >= 0) + (c.errfd >= 0);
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

// Why uid 65534 could not run program in cwd (a folder on the way that it
// may not enter), or empty when it can, or when this process is not root
// and runs everything as itself.
inline std::string unprivilegedblocker(const std::string& program, const std::string& cwd)
{
    if (geteuid() != 0)
        return "";
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        if (access(program.c_str(), X_OK) != 0)
            _exit(1);
        _exit(chdir(cwd.c_str()) == 0 ? 0 : 2);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return "cannot start a process to try uid 65534";
    switch (WEXITSTATUS(status)) {
    case 0:
        return "";
    case 1:
        return "uid 65534 cannot run " + program + " (a folder above it is private)";
    case 2:
        return "uid 65534 cannot enter " + cwd;
    default:
        return "cannot change to uid 65534";
    }
}

inline runresult run(const std::string& program, const std::vector<std::string>& args,
                     const runoptions& options = {})
{
    runchild c = start(program, args, options);
    return finish(c);
}

#endif
