#include "namelist.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tonkit::platform {

namelist::~namelist()
{
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

bool namelist::open(const char* path, char end)
{
    end_ = end;
    if (std::strcmp(path, "-") == 0) {
        fd_ = 0;
        owned_ = false;
        return true;
    }
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    owned_ = fd_ >= 0;
    return fd_ >= 0;
}

// Reads what there is (at least a byte, unless the list has ended) behind
// the bytes not yet handed out.
bool namelist::fill()
{
    if (ended_ || fd_ < 0)
        return false;
    if (at_ > 0) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    char piece[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd_, piece, sizeof piece)) < 0 && errno == EINTR) {}
    if (n <= 0) {
        ended_ = true;
        if (n < 0)
            error_ = errno;
        return false;
    }
    buffer_.append(piece, static_cast<size_t>(n));
    return true;
}

bool namelist::next(std::string& name)
{
    for (;;) {
        size_t stop = buffer_.find(end_, at_);
        while (stop == std::string::npos) {
            const size_t looked = buffer_.size() - at_;
            if (!fill()) {
                // The last name may lack its end, unless a read failed.
                if (error_ != 0 || at_ >= buffer_.size())
                    return false;
                name.assign(buffer_, at_, std::string::npos);
                at_ = buffer_.size();
                return true;
            }
            stop = buffer_.find(end_, at_ + looked);
        }
        const size_t from = at_;
        at_ = stop + 1;
        if (stop > from) {
            name.assign(buffer_, from, stop - from);
            return true;
        }
    }
}

}  // namespace tonkit::platform
