#include "viruschecker.h"

#include <cstdlib>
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
