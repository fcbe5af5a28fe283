// Opening a file named in a shared folder without ever waiting on it.
//
// A name read from a folder may have become a FIFO, a device or a terminal
// by the time it is opened: an ordinary open of it could wait forever for a
// writer or a line, or make a terminal ours. Only a regular file is opened.
#ifndef TONKIT_PLATFORM_REGULARFILE_H
#define TONKIT_PLATFORM_REGULARFILE_H

#include <cstdint>
#include <cstdio>

namespace tonkit::platform {

// A regular file opened for reading: its bytes in memory when it is small,
// else an open stream; neither when it could not be opened or read.
struct regularfile {
    bool opened = false;
    FILE* file = nullptr;      // blocking, close-on-exec; the caller closes it
    uint8_t* block = nullptr;  // malloc'd, length bytes; the caller frees it
    int32_t length = 0;
};

// Opens name, within the open folder dirfd (AT_FDCWD: a path from the
// current folder), for reading without ever waiting: nothing unless it is,
// when opened, a regular file. A file of at most wholesize bytes is read
// whole with one read and closed (an empty one gets a block of length 0
// too), a larger one comes as a stream. When the open or a read failed,
// errno is what that call left.
regularfile openregular(int dirfd, const char* name, int32_t wholesize);
// The same for a path from the current folder.
regularfile openregular(const char* path, int32_t wholesize);

}  // namespace tonkit::platform

#endif
