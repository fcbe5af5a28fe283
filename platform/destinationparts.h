// What the files of destination share: signals held or caught around the
// temporary file, its names, and small path helpers. Not installed.
#ifndef TONKIT_PLATFORM_DESTINATIONPARTS_H
#define TONKIT_PLATFORM_DESTINATIONPARTS_H

#include <csignal>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace tonkit::platform::detail {

// Holds every signal that would end the program and can be caught, but
// SIGPIPE and SIGXFSZ (a write turns them into errors where they are
// ignored), in the calling thread for the object's life: while a name and
// a file come into being together, while a name moves, while bytes go into
// an existing file. One that arrives meanwhile takes effect afterwards.
class heldsignals {
public:
    heldsignals();
    ~heldsignals();
    heldsignals(const heldsignals&) = delete;
    heldsignals& operator=(const heldsignals&) = delete;

private:
    sigset_t saved_;
};

// For a program that lets destination own its signals: every signal that
// would end it removes the named temporary file registered with
// registertemp first; SIGPIPE and SIGXFSZ become ignored. Signals found
// ignored or handled are left so.
void catchsignals();
// The named temporary file the handlers remove (one at a time), relative
// to its folder's descriptor; null name: none.
void registertemp(int folder, const char* name);

// A fresh name for a temporary file: ".prefix-" and six random letters.
std::string tempbase(const char* prefix);

// The process's umask, read without changing it where the system tells
// (another thread may be creating a file meanwhile).
mode_t currentumask();

inline bool samefile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string folderof(const std::string& path);
std::string baseof(const std::string& path);

}  // namespace tonkit::platform::detail

#endif
