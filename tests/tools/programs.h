// Running the example programs as a user runs them, for the tests in this
// folder: exit status, standard output and standard error, with a chosen
// standard input, environment, file size limit or user; under a
// pseudo-terminal; or stopped at a test hook and let go again.
#ifndef TONKIT_TESTS_EXAMPLES_PROGRAMS_H
#define TONKIT_TESTS_EXAMPLES_PROGRAMS_H

#include "support/files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

struct result {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct runoptions {
    std::vector<std::string> env;  // NAME=value, added to the test's own
    std::string input;             // standard input from this file ("": /dev/null)
    rlim_t filesize = RLIM_INFINITY;  // RLIMIT_FSIZE: writes beyond it fail
    uid_t user = static_cast<uid_t>(-1);  // run as this user (the test is root)
    bool xfszignored = true;       // with a file size limit: SIGXFSZ ignored, else its default
    std::vector<int> closed;       // descriptors closed when the program starts (0, 1, 2)
    std::string output;            // standard output into this file instead ("": collected)
    bool errorpipeclosed = false;  // standard error a pipe whose reader has gone
    rlim_t memory = RLIM_INFINITY;    // RLIMIT_AS
};

inline int statusof(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In the child: sets up what options ask for and executes args; never returns.
[[noreturn]] inline void execwith(const std::vector<std::string>& args, const runoptions& options)
{
    const int in = ::open(options.input.empty() ? "/dev/null" : options.input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0)
        _exit(126);
    for (const std::string& e : options.env)
        putenv(const_cast<char*>(e.c_str()));
    if (options.filesize != RLIM_INFINITY) {
        // The write past the limit fails with EFBIG instead of a signal.
        signal(SIGXFSZ, options.xfszignored ? SIG_IGN : SIG_DFL);
        const struct rlimit limit = {options.filesize, options.filesize};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.memory != RLIM_INFINITY) {
        const struct rlimit limit = {options.memory, options.memory};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (options.user != static_cast<uid_t>(-1) &&
        (setgroups(0, nullptr) != 0 || setgid(options.user) != 0 || setuid(options.user) != 0))
        _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (int fd : options.closed)
        ::close(fd);
    execv(argv[0], argv.data());
    _exit(127);
}

inline result run(const std::vector<std::string>& args, const runoptions& options = {})
{
    tempfile out, err;
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = ::open(options.output.empty() ? out.path() : options.output.c_str(),
                             O_WRONLY | O_TRUNC);
        const int e = ::open(err.path(), O_WRONLY | O_TRUNC);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        if (options.errorpipeclosed) {
            int p[2];
            if (pipe(p) != 0 || ::close(p[0]) != 0 || dup2(p[1], 2) < 0)
                _exit(126);
            signal(SIGPIPE, SIG_DFL);
        }
        execwith(args, options);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {statusof(status), slurp(out.path()), slurp(err.path())};
}

// Runs args with standard output and standard error on a pseudo-terminal;
// returns what the terminal received (both streams, newlines as \r\n).
inline result runonterminal(const std::vector<std::string>& args)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(master);
        setsid();
        if (dup2(slave, 1) < 0 || dup2(slave, 2) < 0)
            _exit(126);
        ::close(slave);
        execwith(args, {});
    }
    ::close(slave);
    std::string screen;
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(master, block, sizeof block);
        if (n > 0)
            screen.append(block, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EIO once the program's side is closed
    }
    ::close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return {statusof(status), screen, ""};
}

// A program started with a test hook that stops it (SIGSTOP) at a stage,
// for a test to act at a known moment and then let it go on.
class stoppedrun {
public:
    stoppedrun(const std::vector<std::string>& args, const std::string& stage,
               const std::vector<std::string>& env = {})
    {
        out_ = std::make_unique<tempfile>();
        err_ = std::make_unique<tempfile>();
        env_ = "TONKIT_EXAMPLES_TEST_STOP=" + stage;
        pid_ = fork();
        if (pid_ == 0) {
            const int o = ::open(out_->path(), O_WRONLY | O_TRUNC);
            const int e = ::open(err_->path(), O_WRONLY | O_TRUNC);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
                _exit(126);
            runoptions options;
            options.env = env;
            options.env.push_back(env_);
            execwith(args, options);
        }
        int status = 0;
        waitpid(pid_, &status, WUNTRACED);
        stopped_ = WIFSTOPPED(status);
        if (!stopped_)
            final_ = statusof(status);
    }
    ~stoppedrun()
    {
        if (pid_ > 0 && stopped_) {
            kill(pid_, SIGKILL);
            kill(pid_, SIGCONT);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool stopped() const { return stopped_; }
    void signal(int sig) const { kill(pid_, sig); }
    // Lets the program go on to its end.
    result finish()
    {
        if (stopped_) {
            kill(pid_, SIGCONT);
            int status = 0;
            waitpid(pid_, &status, 0);
            final_ = statusof(status);
            stopped_ = false;
        }
        return {final_, slurp(out_->path()), slurp(err_->path())};
    }

private:
    std::unique_ptr<tempfile> out_, err_;
    std::string env_;
    pid_t pid_ = -1;
    bool stopped_ = false;
    int final_ = -1;
};

// A scratch folder of this test's own, removed with what is in it when the
// object goes. One that cannot be made fails the test (the constructor
// throws): there is no fallback to a shared folder, and nothing but the
// folder made here is ever removed. Links inside are removed, never followed.
class tempdir {
public:
    explicit tempdir(const std::string& parent = "/tmp")
    {
        std::string pattern = parent + "/tonkit-examples-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot make a folder in " + parent + ": " +
                                     std::strerror(errno));
        path_ = name.data();
    }
    ~tempdir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    tempdir(const tempdir&) = delete;
    tempdir& operator=(const tempdir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(path_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

inline void writefile(const std::string& path, const bytes& content)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!content.empty())
        std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

inline void writetext(const std::string& path, const std::string& content)
{
    writefile(path, bytes(content.begin(), content.end()));
}

inline bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

#endif
