#include "outputfile.h"

#include "platform/shownname.h"

#include <tonkit/tonkit.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

// The temporary file's name for the signal handler, which may only unlink.
// One output at a time exists in these programs.
char pendingname[PATH_MAX];
volatile sig_atomic_t pending = 0;

extern "C" void removeandexit(int sig)
{
    if (pending)
        ::unlink(pendingname);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void catchsignals()
{
    struct sigaction action {};
    action.sa_handler = removeandexit;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

// Blocks the three signals while the name and the file come into being
// together, so that a signal finds either neither or both.
class signalsblocked {
public:
    signalsblocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~signalsblocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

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

bool samefile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads the finished file back, silently: a truncated or damaged result (a
// disk that filled up at the last window) fails here, and so does one that a
// reader would not read to its end.
class readback : public midireader {
public:
    readback(const char* name, FILE* file) : midireader(name, file, 0) {}
    void error(const char*) override {}
    void warning(const char*) override {}
};

}  // namespace

outputfile::outputfile(const char* program, const char* name)
    : program_(program), name_(name)
{
    shown_ = name_ == "-" ? "standard output" : shownname(name, isterminal(stderr));
}

outputfile::~outputfile()
{
    discard();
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
        ::unlink(tempname_.c_str());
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
        return createtemp(folderof(target_), true);
    // Devices and standard output get the bytes at the end; meanwhile the
    // result waits in a file without a name, which nothing can swap or leave
    // behind.
    const char* tmp = std::getenv("TMPDIR");
    return createtemp(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", false);
}

int outputfile::resolve(const struct stat* input)
{
    if (name_ == "-") {
        if (isatty(1))
            return refuse("is a terminal; refusing to write a MIDI file to it");
        struct stat st;
        if (input != nullptr && fstat(1, &st) == 0 && samefile(st, *input))
            return refuse("is the input file itself; refusing to overwrite it");
        kind_ = intostdout;
        return 0;
    }
    if (name_.empty())
        return refuse("an empty name is no file");
    // Follow a chain of symbolic links to the name that gets the result; a
    // link that points nowhere yet gets its target created.
    target_ = name_;
    struct stat st;
    bool exists = false;
    for (int hops = 0;; ++hops) {
        if (lstat(target_.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return fail("cannot look at " + shownname(target_.c_str(), isterminal(stderr)),
                            errno);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        if (hops == 40)
            return refuse("too many levels of symbolic links");
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t n = readlink(target_.c_str(), link.data(), PATH_MAX);
        if (n <= 0)
            return fail("cannot read the link " + shownname(target_.c_str(), isterminal(stderr)),
                        n < 0 ? errno : EINVAL);
        const std::string to(link.data(), static_cast<size_t>(n));
        target_ = to[0] == '/' ? to : folderof(target_) + "/" + to;
    }
    if (!exists) {
        kind_ = newfile;
        return 0;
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
    kind_ = replacefile;
    old_ = st;
    return 0;
}

int outputfile::createtemp(const std::string& folder, bool named)
{
    std::string pattern = folder + "/." + program_ + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    {
        const signalsblocked blocked;
        fd_ = mkstemp(buffer.data());
        if (fd_ >= 0) {
            tempname_ = buffer.data();
            named_ = true;
            if (named && tempname_.size() < sizeof pendingname) {
                std::memcpy(pendingname, tempname_.c_str(), tempname_.size() + 1);
                pending = 1;
            } else {
                // No name to keep: the descriptor is all there is.
                ::unlink(tempname_.c_str());
                named_ = false;
            }
        }
    }
    if (fd_ < 0) {
        const int error = errno;
        return fail("cannot create a file in " + shownname(folder.c_str(), isterminal(stderr)),
                    error);
    }
    if (named && !named_)
        return fail("the folder's name is too long", ENAMETOOLONG);
    file_ = fdopen(fd_, "w+b");
    if (file_ == nullptr)
        return fail("cannot write " + shownname(tempname_.c_str(), isterminal(stderr)), errno);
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
    bool whole;
    {
        readback check(tempname_.c_str(), in);
        whole = check.readmidi() == 1 && check.cuttrack() == 0;
    }
    std::fclose(in);
    return whole;
}

int outputfile::commit()
{
    if (file_ == nullptr)
        return fail("nothing was written", 0);
    if (std::fflush(file_) != 0 || std::ferror(file_))
        return fail("cannot write the result", errno);
    stop("written");
    if (!readsback())
        return fail("the result does not read back as a whole MIDI file", 0);
    stop("checked");
    return kind_ == newfile || kind_ == replacefile ? rename() : copyinto();
}

int outputfile::rename()
{
    if (fsync(fd_) != 0)
        return fail("cannot write the result", errno);
    if (kind_ == replacefile) {
        // The owner first: a change of owner may clear mode bits. Who may
        // not give a file away keeps it, with the old group where allowed.
        if (fchown(fd_, old_.st_uid, old_.st_gid) != 0)
            (void)fchown(fd_, static_cast<uid_t>(-1), old_.st_gid);
        if (fchmod(fd_, old_.st_mode & 07777) != 0)
            return fail("cannot set the mode of the result", errno);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd_, 0666 & ~mask) != 0)
            return fail("cannot set the mode of the result", errno);
    }
    // The name must still be the file written: another user who may write
    // to the folder could have put something else there.
    struct stat mine, there;
    if (fstat(fd_, &mine) != 0 || lstat(tempname_.c_str(), &there) != 0 || !samefile(mine, there)) {
        named_ = false;  // not ours to remove
        pending = 0;
        return fail("the temporary file " + shownname(tempname_.c_str(), isterminal(stderr)) +
                        " was replaced by another program",
                    0);
    }
    if (::rename(tempname_.c_str(), target_.c_str()) != 0)
        return fail("cannot replace " + shownname(target_.c_str(), isterminal(stderr)), errno);
    named_ = false;
    pending = 0;
    // The new name lasts only once the folder is on the disk too.
    const int folder = ::open(folderof(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        ::close(folder);
    }
    std::fclose(file_);
    file_ = nullptr;
    fd_ = -1;
    return 0;
}

int outputfile::copyinto()
{
    int out = 1;
    if (kind_ == intodevice) {
        // No O_CREAT: a device or FIFO that went away is an error, never a
        // new regular file. A FIFO waits here for its reader.
        out = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out < 0) {
            const int error = errno;
            return fail("cannot open " + shownname(target_.c_str(), isterminal(stderr)), error);
        }
        struct stat st;
        if (fstat(out, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
            ::close(out);
            return fail("it is no longer a device or a FIFO", 0);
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
    if (kind_ == intodevice && ::close(out) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        std::fprintf(stderr, "%s: %s: write error: %s\n", program_, shown_.c_str(),
                     std::strerror(error));
        discard();
        return 1;
    }
    discard();
    return 0;
}

outputwriter::outputwriter(const outputfile& out)
    : midiwriter(out.tempname(), out.file()), out_(out)
{
}

void outputwriter::error(const char* message)
{
    if (!failed)
        std::fprintf(stderr, "%s: %s: %s; %s left unchanged\n", out_.program(),
                     out_.shown().c_str(), message, out_.shown().c_str());
    failed = true;
}
