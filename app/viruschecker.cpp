#include "viruschecker.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <stdio_ext.h>

viruschecker::viruschecker(const char* path, int dirfd, const char* name, checkreport& report)
    : viruschecker(path, tonkit::platform::openregular(dirfd, name, wholefile), report)
{}

viruschecker::viruschecker(const char* path, const tonkit::platform::regularfile& in,
                           checkreport& report)
    // Built without a file, then opened on what openregular gave: the path
    // is never opened by name here, as that open may wait forever.
    : midireader(nullptr, nullptr, 0), infected_(0), own_(in.file), block_(in.block),
      opened_(in.opened), report_(report)
{
    // A file read whole is read from memory through the same 1024-byte
    // window as any other (so the parse is that of the file on disk, the
    // pre-scan of a track's first window included), with no system call.
    if (own_ == nullptr && block_ != nullptr && in.length > 0) {
        own_ = fmemopen(block_, static_cast<size_t>(in.length), "rb");
    }
    // The stream is this check's alone, on one thread: the lock stdio takes
    // on every call once a process has threads would guard nothing.
    if (own_ != nullptr)
        __fsetlocking(own_, FSETLOCKING_BYCALLER);
    if (own_ != nullptr)
        open(path, own_, 0);
    else if (opened_)
        open(block_, in.length, 0);  // an empty file: a reader with no bytes
}

viruschecker::~viruschecker()
{
    close();
    if (own_ != nullptr)
        std::fclose(own_);
    std::free(block_);
}

// The reason a parse failed is never shown as it comes: the verdict says
// what a plain run tells, and a report (--why, --json) keeps the message.
void viruschecker::error(const char* message) { report_.add(showerror, message); }

void viruschecker::warning(const char* message) { report_.add(showwarning, message); }

void viruschecker::progress(int16_t)
{
    if (report_.cancelled())
        stopreading();
}

int64_t viruschecker::readat(int64_t at, uint8_t* to, size_t n) const
{
    if (block_ != nullptr) {
        // A small file, read whole when it was opened.
        const int64_t length = midilength();
        if (at >= length)
            return 0;
        const size_t k =
            static_cast<size_t>(std::min<int64_t>(length - at, static_cast<int64_t>(n)));
        std::memcpy(to, block_ + at, k);
        return static_cast<int64_t>(k);
    }
    if (own_ == nullptr || fileno(own_) < 0)
        return 0;
    ssize_t got;
    while ((got = pread(fileno(own_), to, n, static_cast<off_t>(at))) < 0 && errno == EINTR) {}
    return got;
}
