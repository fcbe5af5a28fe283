#include "outputfile.h"

#include "platform/process.h"
#include "platform/shownname.h"

#include <tonkit/tonkit.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

// The temporary file's name for the signal handler, which may only unlink
// it: relative to its folder's descriptor, so that no path length matters.
// One output at a time exists in these programs.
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

// Every signal that would end the program removes the temporary file
// first; one found ignored (nohup) stays ignored. A write beyond a file
// size limit or into a closed pipe is to fail as a write error, reported
// and cleaned up, not to kill the program.
void catchsignals()
{
    struct sigaction action {};
    action.sa_handler = removeandexit;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : endingsignals())
        if (caught(sig))
            sigaddset(&action.sa_mask, sig);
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

// Blocks the caught signals while a name and the file come into being
// together (or a name goes from one to the other), so that a signal finds
// either neither or both.
class signalsblocked {
public:
    signalsblocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : endingsignals())
            if (caught(sig))
                sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~signalsblocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    signalsblocked(const signalsblocked&) = delete;
    signalsblocked& operator=(const signalsblocked&) = delete;

private:
    sigset_t saved_;
};

std::string folderof(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseof(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool samefile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string shownpath(const std::string& path)
{
    return shownname(path.c_str(), isterminal(stderr));
}

// A fresh name for a temporary file: ".program-" and six random letters.
std::string tempbase(const char* program)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static unsigned long counter = 0;
        unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761ul ^
                             static_cast<unsigned long>(std::time(nullptr)) ^ ++counter * 40503ul;
        for (unsigned char& r : random) {
            seed = seed * 6364136223846793005ul + 1442695040888963407ul;
            r = static_cast<unsigned char>(seed >> 33);
        }
    }
    std::string name = std::string(".") + program + "-";
    for (unsigned char r : random)
        name += letters[r % (sizeof letters - 1)];
    return name;
}

// The descriptor a name such as /dev/stdout or /dev/fd/4 stands for, or -1.
// Opening such a name would open the file behind the descriptor afresh (a
// pipe's other end, a terminal, a file from its start) or, for /proc, fail.
int descriptorname(const std::string& name)
{
    if (name == "-" || name == "/dev/stdout")
        return 1;
    if (name == "/dev/stderr")
        return 2;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string p = prefix;
        if (name.compare(0, p.size(), p) != 0 || name.size() == p.size() ||
            name.size() > p.size() + 6)
            continue;
        int n = 0;
        for (size_t i = p.size(); i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9')
                return -1;
            n = n * 10 + (name[i] - '0');
        }
        return n;
    }
    return -1;
}

// Tests reach the fallback of file systems without nameless files this way.
bool namelessallowed()
{
    const char* named = std::getenv("TONKIT_EXAMPLES_TEST_NAMEDTEMP");
    return named == nullptr || *named == '\0';
}

// Reads the finished file back, silently: a truncated or damaged result (a
// disk that filled up at the last window) fails here, and so does one that a
// reader would not read to its end.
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

class readback : public midireader {
public:
    readback(const char* name, FILE* file) : midireader(name, file, 0) {}
    void error(const char*) override {}
    void warning(const char*) override {}
};

}  // namespace

void givebuffer(FILE* file, std::vector<char>& buffer)
{
    buffer.resize(65536);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
}

outputfile::outputfile(const char* program, const char* name) : program_(program), name_(name)
{
    shown_ = name_ == "-" ? "standard output" : shownpath(name_);
}

outputfile::~outputfile()
{
    discard();
    if (folder_ >= 0)
        ::close(folder_);
}

int outputfile::refuse(const std::string& reason)
{
    std::fprintf(stderr, "%s: %s: %s\n", program_, shown_.c_str(), reason.c_str());
    return 2;
}

int outputfile::fail(const std::string& what, int error)
{
    std::fprintf(stderr, "%s: %s%s%s; %s left unchanged\n", program_, what.c_str(),
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "", shown_.c_str());
    discard();
    return 1;
}

void outputfile::discard()
{
    if (named_) {
        ::unlinkat(folder_, tempname_.c_str(), 0);
        named_ = false;
        pending = 0;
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

// Tests make the races around the temporary file deterministic: with this
// variable naming a stage, the program stops itself there (SIGSTOP) until
// the test lets it go on.
void outputfile::stop(const char* stage) const
{
    const char* at = std::getenv("TONKIT_EXAMPLES_TEST_STOP");
    if (at != nullptr && std::strcmp(at, stage) == 0)
        std::raise(SIGSTOP);
}

int outputfile::prepare(const struct stat* input)
{
    catchsignals();
    const int status = resolve(input);
    if (status != 0)
        return status;
    if (kind_ == newfile || kind_ == replacefile)
        return createtemp(folder_, shownpath(folderof(target_)), true);
    // The other kinds get the bytes at the end; meanwhile the result waits
    // in a file without a name, which nothing can swap or leave behind.
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot create a file in " + shownpath(folder), errno);
    const int created = createtemp(fd, shownpath(folder), false);
    ::close(fd);
    return created;
}

int outputfile::resolve(const struct stat* input)
{
    if (name_.empty())
        return refuse("an empty name is no file");
    const int fd = descriptorname(name_);
    if (fd >= 0)
        return descriptor(fd, input);
    struct stat st;
    bool exists = false;
    if (const int status = follow(st, exists))
        return status;
    if (!exists) {
        kind_ = newfile;
        return openfolder();
    }
    if (input != nullptr && samefile(st, *input))
        return refuse("is the input file itself; refusing to overwrite it");
    if (S_ISDIR(st.st_mode))
        return refuse("is a directory");
    if (S_ISSOCK(st.st_mode))
        return refuse("is a socket; refusing to replace it");
    if (S_ISBLK(st.st_mode))
        return refuse("is a block device; refusing to write a MIDI file onto a disk");
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        kind_ = intodevice;
        return 0;
    }
    if (!S_ISREG(st.st_mode))
        return refuse("is not a regular file; refusing to replace it");
    if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
        return refuse(std::string("may not be written (") + std::strerror(errno) +
                      "); refusing to replace it");
    old_ = st;
    // A new file renamed over a name with other hard links would leave them
    // the old content; a folder that may not be written takes no new name.
    if (st.st_nlink > 1) {
        kind_ = intofile;
        return 0;
    }
    if (const int status = openfolder())
        return status;
    kind_ = faccessat(folder_, ".", W_OK | X_OK, AT_EACCESS) == 0 ? replacefile : intofile;
    return 0;
}

int outputfile::descriptor(int fd, const struct stat* input)
{
    const int flags = fcntl(fd, F_GETFL);
    if (standardfdwasclosed(fd) || flags < 0)
        return refuse(std::string("is closed; refusing to write the result nowhere"));
    if ((flags & O_ACCMODE) == O_RDONLY)
        return refuse("is not open for writing");
    if (isatty(fd))
        return refuse("is a terminal; refusing to write a MIDI file to it");
    struct stat st;
    if (input != nullptr && fstat(fd, &st) == 0 && samefile(st, *input))
        return refuse("is the input file itself; refusing to overwrite it");
    kind_ = intodescriptor;
    outfd_ = fd;
    return 0;
}

// Follows a chain of symbolic links to the name that gets the result, the
// way the system follows them for an open where protected_symlinks is on:
// in a sticky folder that others may write to, only a link of the user's
// own or of the folder's owner is followed. A link that points nowhere yet
// gets its target created.
int outputfile::follow(struct stat& st, bool& exists)
{
    target_ = name_;
    exists = false;
    for (int hops = 0;; ++hops) {
        if (lstat(target_.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return fail("cannot look at " + shownpath(target_), errno);
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return 0;
        }
        struct stat folder;
        if (stat(folderof(target_).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
            (folder.st_mode & S_IWOTH) != 0 && st.st_uid != geteuid() && st.st_uid != folder.st_uid)
            return refuse((hops == 0 ? std::string("is") : "leads to " + shownpath(target_) + ",") +
                          " a link of another user in a sticky folder that everyone may "
                          "write to; refusing to follow it");
        if (hops == 40)
            return refuse("too many levels of symbolic links");
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t n = readlink(target_.c_str(), link.data(), PATH_MAX);
        if (n <= 0)
            return fail("cannot read the link " + shownpath(target_), n < 0 ? errno : EINVAL);
        const std::string to(link.data(), static_cast<size_t>(n));
        target_ = to[0] == '/' ? to : folderof(target_) + "/" + to;
    }
}

// The folder that gets the new name, held open: every later step works
// relative to it, so a long folder name never makes a path too long.
int outputfile::openfolder()
{
    const std::string folder = folderof(target_);
    base_ = baseof(target_);
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        return fail("cannot create a file in " + shownpath(folder), errno);
    return 0;
}

int outputfile::createtemp(int folder, const std::string& shownfolder, bool keepname)
{
    tempname_ = "a new file in " + shownfolder;
    // Nameless until complete; a name is given it only by linkat through
    // /proc/self/fd, so without /proc the named way is taken from the start.
    if (namelessallowed() && (!keepname || access("/proc/self/fd", X_OK) == 0))
        fd_ = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        const signalsblocked blocked;
        for (int tries = 0; tries < 100; ++tries) {
            const std::string base = tempbase(program_);
            fd_ = openat(folder, base.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600);
            if (fd_ < 0 && errno == EEXIST)
                continue;
            if (fd_ >= 0 && keepname) {
                tempname_ = base;
                named_ = true;
                std::memcpy(pendingname, base.c_str(), base.size() + 1);
                pendingfolder = folder;
                pending = 1;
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
    // The writer hands over its window of 1 KiB at a time: a larger buffer
    // makes fewer writes.
    givebuffer(file_, buffer_);
    stop("created");
    return 0;
}

bool outputfile::readsback()
{
    const int copy = dup(fd_);
    if (copy < 0)
        return false;
    FILE* in = fdopen(copy, "rb");
    if (in == nullptr) {
        ::close(copy);
        return false;
    }
    std::vector<char> buffer;
    givebuffer(in, buffer);
    bool whole;
    {
        readback check(tempname_.c_str(), in);
        whole = check.readmidi() == 1 && check.cuttrack() == 0;
    }
    std::fclose(in);
    return whole;
}

int outputfile::commit(bool check)
{
    if (file_ == nullptr)
        return fail("nothing was written", 0);
    if (std::fflush(file_) != 0 || std::ferror(file_))
        return fail("cannot write the result", errno);
    stop("written");
    if (check && !readsback())
        return fail("the result does not read back as a whole MIDI file", 0);
    stop("checked");
    return kind_ == newfile || kind_ == replacefile ? place() : copyinto();
}

int outputfile::place()
{
    if (fsync(fd_) != 0)
        return fail("cannot write the result", errno);
    if (kind_ == replacefile) {
        // The owner first: a change of owner may clear mode bits. A file
        // the process may not give OUT's owner and group would change them:
        // the result goes into OUT itself instead.
        if (fchown(fd_, old_.st_uid, old_.st_gid) != 0) {
            kind_ = intofile;
            return copyinto();
        }
        if (fchmod(fd_, old_.st_mode & 07777) != 0)
            return fail("cannot set the mode of the result", errno);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd_, 0666 & ~mask) != 0)
            return fail("cannot set the mode of the result", errno);
    }
    const signalsblocked blocked;  // a name given is a name taken back or kept
    if (!named_) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        // A new file takes its name at once, and only while no other file
        // has it; otherwise it gets a temporary name and is renamed.
        if (kind_ == newfile &&
            linkat(AT_FDCWD, self.c_str(), folder_, base_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            fsync(folder_);
            discard();
            return 0;
        }
        if (kind_ == newfile && errno != EEXIST)
            return fail("cannot create " + shownpath(target_), errno);
        for (int tries = 0; tries < 100 && !named_; ++tries) {
            const std::string base = tempbase(program_);
            if (linkat(AT_FDCWD, self.c_str(), folder_, base.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempname_ = base;
                named_ = true;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (!named_)
            return fail("cannot create a file in " + shownpath(folderof(target_)), errno);
        std::memcpy(pendingname, tempname_.c_str(), tempname_.size() + 1);
        pendingfolder = folder_;
        pending = 1;
    }
    // The name must still be the file written: another user who may write
    // to the folder could have put something else there.
    struct stat mine, there;
    if (fstat(fd_, &mine) != 0 ||
        fstatat(folder_, tempname_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !samefile(mine, there)) {
        named_ = false;  // not ours to remove
        pending = 0;
        return fail("the temporary file " + shownpath(folderof(target_) + "/" + tempname_) +
                        " was replaced by another program",
                    0);
    }
    if (renameat(folder_, tempname_.c_str(), folder_, base_.c_str()) != 0)
        return fail("cannot replace " + shownpath(target_), errno);
    named_ = false;
    pending = 0;
    // The new name lasts only once the folder is on the disk too.
    fsync(folder_);
    discard();
    return 0;
}

int outputfile::copyinto()
{
    int out = outfd_;
    struct stat temp;
    if (fstat(fd_, &temp) != 0)
        return fail("cannot read the result back", errno);
    if (kind_ == intodevice || kind_ == intofile) {
        // No O_CREAT: a device, FIFO or file that went away is an error,
        // never a new file. A FIFO waits here for its reader.
        const int flags = kind_ == intofile ? O_NOFOLLOW : 0;
        out = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags);
        if (out < 0) {
            const int error = errno;
            return fail("cannot open " + shownpath(target_), error);
        }
        struct stat st;
        const bool same = fstat(out, &st) == 0 &&
                          (kind_ == intofile ? S_ISREG(st.st_mode) && samefile(st, old_)
                                             : S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
        if (!same) {
            ::close(out);
            return fail(kind_ == intofile ? "it was replaced by another file meanwhile"
                                          : "it is no longer a device or a FIFO",
                        0);
        }
        // Room for the whole result before its first byte lands in OUT: a
        // full disk or a size limit then leaves OUT as it was.
        if (kind_ == intofile) {
            const int room = posix_fallocate(out, 0, temp.st_size);
            if (room == ENOSPC || room == EFBIG || room == EDQUOT) {
                ::close(out);
                return fail("cannot write " + shownpath(target_), room);
            }
        }
    }
    char block[65536];
    off_t at = 0;
    int error = 0;
    for (;;) {
        const ssize_t got = pread(fd_, block, sizeof block, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        at += got;
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t put = ::write(out, block + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                error = put < 0 ? errno : EIO;
            else
                done += put;
        }
        if (error != 0)
            break;
    }
    if (kind_ == intofile && error == 0 && (ftruncate(out, at) != 0 || fsync(out) != 0))
        error = errno;
    if (kind_ != intodescriptor && ::close(out) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        std::fprintf(stderr, "%s: %s: write error: %s%s\n", program_, shown_.c_str(),
                     std::strerror(error),
                     kind_ == intofile ? "; it was written in place and may be incomplete" : "");
        discard();
        return 1;
    }
    discard();
    return 0;
}

outputwriter::outputwriter(const outputfile& out)
    : midiwriter(out.tempname(), out.file()), out_(out)
{}

void outputwriter::error(const char* message)
{
    if (!failed)
        std::fprintf(stderr, "%s: %s: %s; %s left unchanged\n", out_.program(),
                     out_.shown().c_str(), message, out_.shown().c_str());
    failed = true;
}
