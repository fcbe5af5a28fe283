// destination: the finished file put in place, by a new name or by a copy
// into what the path names.
#include "platform/destination.h"

#include "platform/destinationparts.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace tonkit::platform {

using detail::folderof;
using detail::samefile;

int destination::flush()
{
    if (file_ == nullptr)
        return fail("nothing was written", 0);
    if (std::fflush(file_) != 0 || std::ferror(file_))
        return fail("cannot write the result", errno);
    return ready;
}

int destination::place()
{
    if (const int status = flush())
        return status;
    return kind_ == newfile || kind_ == replacefile ? rename() : copyinto();
}

int destination::rename()
{
    if (fsync(fd_) != 0)
        return fail("cannot write the result", errno);
    if (kind_ == replacefile) {
        // The owner first: a change of owner may clear mode bits. A file
        // the process may not give the old file's owner and group would
        // change them: the result goes into the old file itself instead.
        if (fchown(fd_, old_.st_uid, old_.st_gid) != 0) {
            kind_ = intofile;
            return copyinto();
        }
        if (fchmod(fd_, old_.st_mode & 07777) != 0)
            return fail("cannot set the mode of the result", errno);
    } else if (fchmod(fd_, 0666 & ~detail::currentumask()) != 0) {
        return fail("cannot set the mode of the result", errno);
    }
    const detail::heldsignals held;  // a name given is a name taken back or kept
    if (!named_) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        // A new file takes its name at once, and only while no other file
        // has it; otherwise it gets a temporary name and is renamed.
        if (kind_ == newfile &&
            linkat(AT_FDCWD, self.c_str(), folder_, base_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            fsync(folder_);
            discard();
            return ready;
        }
        if (kind_ == newfile && errno != EEXIST)
            return fail("cannot create " + shownpath(target_), errno);
        for (int tries = 0; tries < 100 && !named_; ++tries) {
            const std::string base = detail::tempbase(how_.tempprefix);
            if (linkat(AT_FDCWD, self.c_str(), folder_, base.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempname_ = base;
                named_ = true;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (!named_)
            return fail("cannot create a file in " + shownpath(folderof(target_)), errno);
        pendingname(true);
    }
    // The name must still be the file written: another user who may write
    // to the folder could have put something else there.
    struct stat mine, there;
    if (fstat(fd_, &mine) != 0 ||
        fstatat(folder_, tempname_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !samefile(mine, there)) {
        named_ = false;  // not ours to remove
        pendingname(false);
        return fail("the temporary file " + shownpath(folderof(target_) + "/" + tempname_) +
                        " was replaced by another program",
                    0);
    }
    if (renameat(folder_, tempname_.c_str(), folder_, base_.c_str()) != 0)
        return fail("cannot replace " + shownpath(target_), errno);
    named_ = false;
    pendingname(false);
    // The new name lasts only once the folder is on the disk too.
    fsync(folder_);
    discard();
    return ready;
}

int destination::copyinto()
{
    struct stat temp;
    if (fstat(fd_, &temp) != 0)
        return fail("cannot read the result back", errno);
    if (kind_ == intodevice && outfd_ < 0) {
        if (const int status = opendevice(true))
            return status;
    }
    if (kind_ == intofile) {
        // No O_CREAT: a file that went away is an error, never a new file.
        outfd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (outfd_ < 0)
            return fail("cannot open " + shownpath(target_), errno);
        ownsout_ = true;
        struct stat st;
        if (fstat(outfd_, &st) != 0 || !S_ISREG(st.st_mode) || !samefile(st, old_))
            return fail("it was replaced by another file meanwhile", 0);
        // Room for the whole result before its first byte lands in the
        // file: a full disk or a size limit then leaves it as it was.
        const int room = posix_fallocate(outfd_, 0, temp.st_size);
        if (room == ENOSPC || room == EFBIG || room == EDQUOT)
            return fail("cannot write " + shownpath(target_), room);
    }
    off_t written = 0;
    int error;
    {
        // From the first byte that goes into an existing file to its last,
        // a signal that would end the program waits: the file is then old
        // or new, never part of each. A device or FIFO is not held, as its
        // reader may keep a write waiting for ever.
        std::optional<detail::heldsignals> held;
        if (kind_ == intofile)
            held.emplace();
        error = writeall(outfd_, written);
        if (error == 0 && written != temp.st_size)
            error = EIO;  // the result changed size under us
        if (kind_ == intofile && error == 0 && ftruncate(outfd_, written) != 0)
            error = errno;
    }
    if (kind_ == intofile && error == 0 && fsync(outfd_) != 0)
        error = errno;
    if (ownsout_) {
        if (::close(outfd_) != 0 && error == 0)
            error = errno;
        outfd_ = -1;
        ownsout_ = false;
    }
    discard();
    if (error != 0) {
        message_ = shown_ + ": write error: " + std::strerror(error) +
                   (kind_ == intofile ? "; it was written in place and may be incomplete" : "");
        return failed;
    }
    return ready;
}

// Copies the temporary file from its start into out; the errno of a
// failure, or 0.
int destination::writeall(int out, off_t& written)
{
    char block[65536];
    for (;;) {
        const ssize_t got = pread(fd_, block, sizeof block, written);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, block + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return put < 0 ? errno : EIO;
            done += put;
        }
        if (written == 0)
            stage("inplace");
        written += got;
    }
}

}  // namespace tonkit::platform
