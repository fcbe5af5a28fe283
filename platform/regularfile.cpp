#include "platform/regularfile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonkit::platform {

regularfile openregular(const char* path, int32_t wholesize)
{
    return openregular(AT_FDCWD, path, wholesize);
}

regularfile openregular(int dirfd, const char* name, int32_t wholesize)
{
    regularfile in;
    // O_NONBLOCK: a FIFO opened for reading would wait for a writer, a
    // device might wait for its line. O_NOCTTY: a terminal named here must
    // never become ours.
    const int fd = openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return in;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return in;
    }
    // A regular file reads the same without O_NONBLOCK, on every file
    // system but those that could answer "try again": cleared only then.
    auto blocking = [fd] {
        const int flags = fcntl(fd, F_GETFL);
        return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
    };
    if (st.st_size <= wholesize) {
        // Open, fstat, one read, close: nothing more. A file that shrank
        // since its fstat gives what it still has, as a stream would.
        // An empty file gets a block too: a reader without one has no
        // source, and it would not report the missing header.
        const size_t size = static_cast<size_t>(st.st_size);
        uint8_t* block = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
        size_t got = 0;
        bool failed = block == nullptr;
        while (!failed && got < size) {
            const ssize_t n = read(fd, block + got, size - got);
            if (n > 0)
                got += static_cast<size_t>(n);
            else if (n == 0)
                break;
            else if (errno == EAGAIN && blocking())
                continue;
            else if (errno != EINTR)
                failed = true;
        }
        close(fd);
        if (failed) {
            std::free(block);
            return in;
        }
        in.opened = true;
        in.block = block;
        in.length = static_cast<int32_t>(got);
        return in;
    }
    if (!blocking()) {
        close(fd);
        return in;
    }
    in.file = fdopen(fd, "rb");
    if (in.file == nullptr)
        close(fd);
    in.opened = in.file != nullptr;
    return in;
}

}  // namespace tonkit::platform
