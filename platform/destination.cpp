// destination: what the path names, and whether the result may go there.
#include "platform/destination.h"

#include "platform/destinationparts.h"
#include "platform/process.h"
#include "platform/shownname.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tonkit::platform {

using detail::folderof;
using detail::samefile;

namespace {

// The descriptor a name such as /dev/stdout or /dev/fd/4 stands for, or -1.
// Opening such a name would open the file behind the descriptor afresh (a
// pipe's other end, a terminal, a file from its start) or, for /proc, fail.
int descriptorname(const std::string& name, bool dashisoutput)
{
    if ((dashisoutput && name == "-") || name == "/dev/stdout")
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

}  // namespace

namespace detail {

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

}  // namespace detail

destination::destination(const char* path, const options& how)
    : how_(how), name_(path != nullptr ? path : "")
{
    shown_ = how_.dashisoutput && name_ == "-" ? "standard output" : shownpath(name_);
}

destination::~destination()
{
    discard();
    if (ownsout_ && outfd_ >= 0)
        ::close(outfd_);
    if (folder_ >= 0)
        ::close(folder_);
}

std::string destination::shownpath(const std::string& path) const
{
    return how_.escapenames ? escapedname(path.c_str()) : path;
}

void destination::stage(const char* name) const
{
    if (how_.stage != nullptr)
        how_.stage(name);
}

int destination::refuse(const std::string& reason)
{
    message_ = shown_ + ": " + reason;
    discard();
    return refused;
}

int destination::fail(const std::string& what, int error)
{
    message_ = what + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) +
               "; " + shown_ + " left unchanged";
    discard();
    return failed;
}

int destination::prepare(const struct stat* input)
{
    if (how_.ownsignals)
        detail::catchsignals();
    if (const int status = resolve(input))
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

int destination::resolve(const struct stat* input)
{
    if (name_.empty())
        return refuse("an empty name is no file");
    const int fd = descriptorname(name_, how_.dashisoutput);
    if (fd >= 0)
        return descriptor(fd, input);
    struct stat st;
    bool exists = false;
    if (const int status = follow(st, exists))
        return status;
    stage("looked");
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
        fifo_ = S_ISFIFO(st.st_mode);
        return opendevice(false);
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
        return ready;
    }
    if (const int status = openfolder())
        return status;
    kind_ = faccessat(folder_, ".", W_OK | X_OK, AT_EACCESS) == 0 ? replacefile : intofile;
    return ready;
}

int destination::descriptor(int fd, const struct stat* input)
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
    return ready;
}

// The device or FIFO that target_ named when looked at, opened once and
// never through a link: what was opened decides, so that a link or another
// file swapped in after the look gets nothing. Without O_NONBLOCK a serial
// line would wait here for its carrier, and a FIFO for its reader before
// the result is even made; a FIFO without a reader (ENXIO) is opened again
// at the end, with wait set, the same way, and waits for its reader then.
int destination::opendevice(bool wait)
{
    const int flags = O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::open(target_.c_str(), wait ? flags : flags | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO && fifo_ && !wait)
        return ready;  // outfd_ stays -1: opened by place()
    if (fd < 0)
        return fail("cannot open " + shownpath(target_), errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        ::close(fd);
        return fail("it is no longer a device or a FIFO", 0);
    }
    if (isatty(fd)) {
        ::close(fd);
        return refuse("is a terminal; refusing to write a MIDI file to it");
    }
    const int now = fcntl(fd, F_GETFL);
    if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return fail("cannot open " + shownpath(target_), error);
    }
    outfd_ = fd;
    ownsout_ = true;
    return ready;
}

// Follows a chain of symbolic links to the name that gets the result, the
// way the system follows them for an open where protected_symlinks is on:
// in a sticky folder that others may write to, only a link of the user's
// own or of the folder's owner is followed. A link that points nowhere yet
// gets its target created.
int destination::follow(struct stat& st, bool& exists)
{
    target_ = name_;
    exists = false;
    for (int hops = 0;; ++hops) {
        if (lstat(target_.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return fail("cannot look at " + shownpath(target_), errno);
            return ready;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return ready;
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
int destination::openfolder()
{
    const std::string folder = folderof(target_);
    base_ = detail::baseof(target_);
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        return fail("cannot create a file in " + shownpath(folder), errno);
    return ready;
}

}  // namespace tonkit::platform
