// destination: the temporary file the result is made in, its stream, and
// the signals around it.
#include "platform/destination.h"

#include "platform/destinationparts.h"
#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

namespace tonkit::platform {

namespace detail {

namespace {

// The temporary file's name for the signal handler, which may only unlink
// it: relative to its folder's descriptor, so that no path length matters.
char pendingname[NAME_MAX + 1];
volatile sig_atomic_t pendingfolder = -1;
volatile sig_atomic_t pending = 0;

extern "C" void removeandexit(int sig)
{
    const int e = errno;
    if (pending)
        ::unlinkat(pendingfolder, pendingname, 0);
    // SA_RESETHAND put the default action back; the signal, blocked until
    // the handler returns, then takes it.
    std::raise(sig);
    errno = e;
}

bool caught(int sig) { return sig != SIGPIPE && sig != SIGXFSZ; }

sigset_t caughtset()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : endingsignals())
        if (caught(sig))
            sigaddset(&set, sig);
    return set;
}

}  // namespace

heldsignals::heldsignals()
{
    const sigset_t set = caughtset();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

heldsignals::~heldsignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

// Every signal that would end the program removes the temporary file
// first; one found ignored (nohup) stays ignored. A write beyond a file
// size limit or into a closed pipe is to fail as a write error, reported
// and cleaned up, not to kill the program.
void catchsignals()
{
    struct sigaction action {};
    action.sa_handler = removeandexit;
    action.sa_flags = SA_RESETHAND;
    action.sa_mask = caughtset();
    for (int sig : endingsignals()) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
            continue;
        if (caught(sig))
            sigaction(sig, &action, nullptr);
        else
            std::signal(sig, SIG_IGN);
    }
}

void registertemp(int folder, const char* name)
{
    if (name == nullptr) {
        pending = 0;
        return;
    }
    std::memcpy(pendingname, name, std::strlen(name) + 1);
    pendingfolder = folder;
    pending = 1;
}

std::string tempbase(const char* prefix)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<unsigned long> counter{0};  // saves may run on several threads
        unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761ul ^
                             static_cast<unsigned long>(std::time(nullptr)) ^ ++counter * 40503ul;
        for (unsigned char& r : random) {
            seed = seed * 6364136223846793005ul + 1442695040888963407ul;
            r = static_cast<unsigned char>(seed >> 33);
        }
    }
    std::string name = std::string(".") + prefix + "-";
    for (unsigned char r : random)
        name += letters[r % (sizeof letters - 1)];
    return name;
}

mode_t currentumask()
{
    // Linux 4.7 and later show it in /proc/self/status.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "Umask:") == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace detail

namespace {

// The temporary file's stream. Writes go to the descriptor as stdio hands
// them over, and each MiB written is given to the disk at once, without
// waiting for it (sync_file_range), so that the fsync before the result
// takes its name has little left to wait for. Only this stream moves the
// descriptor's offset until the result is complete, so it keeps the offset
// itself and answers stdio's frequent questions without a system call.
struct tempstream {
    int fd;
    off64_t pos = 0;
    off64_t handed = 0;  // written out from here on

    static ssize_t read(void* cookie, char* data, size_t size)
    {
        auto* t = static_cast<tempstream*>(cookie);
        const ssize_t n = ::read(t->fd, data, size);
        if (n > 0)
            t->pos += n;
        return n;
    }
    static ssize_t write(void* cookie, const char* data, size_t size)
    {
        auto* t = static_cast<tempstream*>(cookie);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(t->fd, data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        t->pos += static_cast<off64_t>(done);
        if (t->pos - t->handed >= (1 << 20)) {
            sync_file_range(t->fd, t->handed, t->pos - t->handed, SYNC_FILE_RANGE_WRITE);
            t->handed = t->pos;
        }
        return static_cast<ssize_t>(done);  // short or 0: stdio reports the error
    }
    static int seek(void* cookie, off64_t* offset, int whence)
    {
        auto* t = static_cast<tempstream*>(cookie);
        if (whence == SEEK_CUR && *offset == 0) {
            *offset = t->pos;
            return 0;
        }
        const off64_t at = lseek64(t->fd, *offset, whence);
        if (at < 0)
            return -1;
        *offset = t->pos = at;
        return 0;
    }
    static int close(void* cookie)
    {
        auto* t = static_cast<tempstream*>(cookie);
        const int closed = ::close(t->fd);
        delete t;
        return closed;
    }
};

FILE* opentemp(int fd)
{
    auto* t = new tempstream{fd};
    FILE* file = fopencookie(
        t, "w+b", {tempstream::read, tempstream::write, tempstream::seek, tempstream::close});
    if (file == nullptr)
        delete t;
    return file;
}

}  // namespace

void givebuffer(FILE* file, std::vector<char>& buffer)
{
    buffer.resize(65536);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
}

void destination::pendingname(bool set)
{
    if (how_.ownsignals)
        detail::registertemp(folder_, set ? tempname_.c_str() : nullptr);
}

void destination::discard()
{
    if (named_) {
        ::unlinkat(folder_, tempname_.c_str(), 0);
        named_ = false;
        pendingname(false);
    }
    if (file_ != nullptr) {
        std::fclose(file_);  // closes fd_
        file_ = nullptr;
        fd_ = -1;
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int destination::createtemp(int folder, const std::string& shownfolder, bool keepname)
{
    tempname_ = "a new file in " + shownfolder;
    // Nameless until complete; a name is given it only by linkat through
    // /proc/self/fd, so without /proc the named way is taken from the start.
    if (how_.nameless && (!keepname || access("/proc/self/fd", X_OK) == 0))
        fd_ = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        const detail::heldsignals held;
        for (int tries = 0; tries < 100; ++tries) {
            const std::string base = detail::tempbase(how_.tempprefix);
            fd_ = openat(folder, base.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600);
            if (fd_ < 0 && errno == EEXIST)
                continue;
            if (fd_ >= 0 && keepname) {
                tempname_ = base;
                named_ = true;
                pendingname(true);
            } else if (fd_ >= 0) {
                ::unlinkat(folder, base.c_str(), 0);  // the descriptor is all there is
            }
            break;
        }
    }
    if (fd_ < 0)
        return fail("cannot create a file in " + shownfolder, errno);
    file_ = opentemp(fd_);
    if (file_ == nullptr)
        return fail("cannot write " + tempname_, errno);
    // A writer hands over its window of 1 KiB at a time: a larger buffer
    // makes fewer writes.
    givebuffer(file_, buffer_);
    stage("created");
    return ready;
}

}  // namespace tonkit::platform
