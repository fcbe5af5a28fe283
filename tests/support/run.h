// Runs a built program as a user runs it and collects its exit status (or
// the signal that ended it), standard output and standard error; with a
// chosen folder, environment, standard streams, limits or user.
#ifndef TONKIT_TESTS_RUN_H
#define TONKIT_TESTS_RUN_H

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

struct runresult {
    int status = -1;  // the exit status, or -1 when a signal ended the program
    int signal = 0;   // the signal that ended it, or 0
    std::string out;
    std::string err;
};

struct runoptions {
    std::string cwd;  // the folder it runs in ("": the test's own)
    // Changes to the test's environment: "NAME=value" sets, "NAME" removes.
    std::vector<std::string> env;
    int stdinfd = -1;   // standard input; /dev/null when -1
    int stdoutfd = -1;  // standard output; a pipe collected in out when -1
    int stderrfd = -1;  // standard error; a pipe collected in err when -1
    // Standard error a pipe whose reader has gone, SIGPIPE at its default.
    bool errorpipeclosed = false;
    std::vector<int> closed;          // of 0, 1 and 2: closed when the program starts
    bool unprivileged = false;        // as uid and gid 65534 (only when the test runs as root)
    rlim_t filesize = RLIM_INFINITY;  // RLIMIT_FSIZE: writes beyond it fail
    // With a file size limit: SIGXFSZ ignored (the write fails with EFBIG),
    // else at its default.
    bool xfszignored = true;
    rlim_t memory = RLIM_INFINITY;  // RLIMIT_AS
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
    int outfd = -1;  // the read ends of the pipes, -1 where not collected
    int errfd = -1;
};

// Sets the ending of a wait status into r.
inline void setended(runresult& r, int waitstatus)
{
    if (WIFEXITED(waitstatus)) {
        r.status = WEXITSTATUS(waitstatus);
        r.signal = 0;
    } else if (WIFSIGNALED(waitstatus)) {
        r.status = -1;
        r.signal = WTERMSIG(waitstatus);
    }
}

// Starts command (its program first) as options ask; the caller collects it
// with finish(). What the test set up wrongly (a folder, a user, a program
// that cannot be run) throws, so that it is never taken for what the
// program did.
inline runchild start(const std::vector<std::string>& command, const runoptions& options = {})
{
    if (command.empty())
        throw std::invalid_argument("no program to run");
    // Built before fork: the child calls only what is safe after it.
    const std::vector<std::string> envtext = withchanges(options.env);
    std::vector<char*> envp;
    for (const std::string& e : envtext)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child reports a failed step through report (closed by exec).
    int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    const auto closeall = [&] {
        for (int fd : {out[0], out[1], err[0], err[1], report[0], report[1]})
            if (fd >= 0)
                ::close(fd);
    };
    if ((options.stdoutfd < 0 && pipe2(out, O_CLOEXEC) != 0) ||
        (options.stderrfd < 0 && !options.errorpipeclosed && pipe2(err, O_CLOEXEC) != 0) ||
        pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        closeall();
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(e));
    }
    runchild c;
    c.pid = fork();
    if (c.pid == 0) {
        struct failure {
            int step;
            int error;
        };
        const auto fail = [&](int step) {
            const failure f{step, errno};
            const ssize_t n = ::write(report[1], &f, sizeof f);
            (void)n;
            _exit(127);
        };
        const int in = options.stdinfd >= 0 ? options.stdinfd : ::open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 ||
            dup2(options.stdoutfd >= 0 ? options.stdoutfd : out[1], 1) < 0)
            fail(0);
        if (options.errorpipeclosed) {
            int p[2];
            if (pipe(p) != 0 || ::close(p[0]) != 0 || dup2(p[1], 2) < 0)
                fail(0);
            signal(SIGPIPE, SIG_DFL);
        } else if (dup2(options.stderrfd >= 0 ? options.stderrfd : err[1], 2) < 0) {
            fail(0);
        }
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != report[1])
                ::close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            fail(1);
        if (options.filesize != RLIM_INFINITY) {
            signal(SIGXFSZ, options.xfszignored ? SIG_IGN : SIG_DFL);
            const struct rlimit limit = {options.filesize, options.filesize};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                fail(2);
        }
        if (options.memory != RLIM_INFINITY) {
            const struct rlimit limit = {options.memory, options.memory};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                fail(2);
        }
        if (options.unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            fail(3);
        for (int fd : options.closed)
            ::close(fd);
        execve(argv[0], argv.data(), envp.data());
        fail(4);
    }
    const int forked = errno;
    ::close(report[1]);
    report[1] = -1;
    if (c.pid < 0) {
        closeall();
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(forked));
    }
    struct {
        int step;
        int error;
    } f{};
    ssize_t n;
    while ((n = ::read(report[0], &f, sizeof f)) < 0 && errno == EINTR) {}
    if (n > 0) {
        waitpid(c.pid, nullptr, 0);
        closeall();
        static const char* const steps[] = {"cannot set up its standard streams",
                                            "cannot enter its folder", "cannot set its limits",
                                            "cannot change to uid 65534", "cannot be executed"};
        throw std::runtime_error(command[0] + ": " + steps[f.step] + ": " + std::strerror(f.error));
    }
    for (int* fd : {&out[1], &err[1], &report[0]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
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
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    c.outfd = c.errfd = -1;
    int status = 0;
    if (c.pid > 0) {
        while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {}
        setended(r, status);
        c.pid = -1;
    }
    return r;
}

inline runresult run(const std::vector<std::string>& command, const runoptions& options = {})
{
    runchild c = start(command, options);
    return finish(c);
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
    case 0: return "";
    case 1: return "uid 65534 cannot run " + program + " (a folder above it is private)";
    case 2: return "uid 65534 cannot enter " + cwd;
    default: return "cannot change to uid 65534";
    }
}

#endif
