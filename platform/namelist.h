// A list of names, one a line or each ended by a zero byte (find -print0),
// read from a file or from standard input as the scan asks for them: a
// list that a pipe is still filling is checked as it comes.
#ifndef TONKIT_PLATFORM_NAMELIST_H
#define TONKIT_PLATFORM_NAMELIST_H

#include <string>

namespace tonkit::platform {

class namelist {
public:
    namelist() = default;
    ~namelist();
    namelist(const namelist&) = delete;
    namelist& operator=(const namelist&) = delete;

    // Opens the list at path, "-" for standard input (left open at the
    // end); names end at end, '\n' or '\0'. False, with errno, when it
    // cannot be opened.
    bool open(const char* path, char end);
    // The next name, taken as it stands (no blanks trimmed, no quotes);
    // empty names are passed over. False at the end of the list or when a
    // read failed (error() then says why).
    bool next(std::string& name);
    // The errno of the read that failed, or 0.
    int error() const { return error_; }

private:
    bool fill();

    int fd_ = -1;
    bool owned_ = false;
    char end_ = '\n';
    int error_ = 0;
    bool ended_ = false;
    std::string buffer_;
    size_t at_ = 0;  // the first byte of buffer_ not yet handed out
};

}  // namespace tonkit::platform

#endif
