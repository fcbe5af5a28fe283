// A private temporary folder for tests that need several named files,
// removed with everything in it when the object goes; and what else tests
// build or list in folders.
#ifndef TONKIT_TESTS_TEMPDIR_H
#define TONKIT_TESTS_TEMPDIR_H

#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

// The names an open folder lists but . and .., in its order; closes it.
inline std::vector<std::string> readnames(DIR* d)
{
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    return names;
}

class tempdir {
public:
    // TMPDIR when set, else /tmp.
    static std::string defaultbase()
    {
        const char* dir = std::getenv("TMPDIR");
        return dir && *dir ? dir : "/tmp";
    }

    // Makes a new folder in base. One that cannot be made throws, which
    // fails the test: a test must never go on with an empty path (its names
    // would become "/x") or in a shared folder it would later clean.
    explicit tempdir(const std::string& base = defaultbase())
    {
        std::string name = base + "/tonkit-dir-XXXXXX";
        if (mkdtemp(name.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot make a scratch folder in " + base);
        // Held open so that removal works on this folder, wherever its name
        // has gone since.
        fd_ = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0) {
            const int e = errno;
            if (fd_ >= 0)
                ::close(fd_);
            rmdir(name.c_str());
            throw std::system_error(e, std::generic_category(), "cannot open " + name);
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        path_ = name;
        // Open to everyone: some tests run the program as an unprivileged user.
        fchmod(fd_, 0755);
    }
    ~tempdir()
    {
        clear(fd_);
        ::close(fd_);
        // The name goes only while it is still the folder made here.
        struct stat st;
        if (lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev_ &&
            st.st_ino == ino_)
            rmdir(path_.c_str());
    }
    tempdir(const tempdir&) = delete;
    tempdir& operator=(const tempdir&) = delete;

    const std::string& path() const { return path_; }
    // The path of a name (or a relative path) inside the folder.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes a file (creating its folders), readable by everyone.
    void file(const std::string& relative, const bytes& content = {}) const
    {
        const std::string full = *this / relative;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        writefile(full, content);
        chmod(full.c_str(), 0644);
    }
    void dir(const std::string& relative) const
    {
        std::filesystem::create_directories(*this / relative);
        chmod((*this / relative).c_str(), 0755);
    }
    // The names in the folder itself, sorted.
    std::vector<std::string> files() const;

private:
    // Removes everything below the open folder dirfd, relative to
    // descriptors all the way down: a link is removed, never followed, and
    // no path grows past the system's limit however deep the tree.
    static void clear(int dirfd)
    {
        const int listfd = ::dup(dirfd);
        DIR* d = listfd >= 0 ? fdopendir(listfd) : nullptr;
        if (d == nullptr) {
            if (listfd >= 0)
                ::close(listfd);
            return;
        }
        for (const std::string& n : readnames(d)) {
            const int sub =
                openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                clear(sub);
                ::close(sub);
                unlinkat(dirfd, n.c_str(), AT_REMOVEDIR);
            } else {
                unlinkat(dirfd, n.c_str(), 0);
            }
        }
    }

    std::string path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// The names in a folder but . and .., sorted; a folder that cannot be read
// throws.
inline std::vector<std::string> entries(const std::string& folder)
{
    DIR* d = opendir(folder.c_str());
    if (d == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot list " + folder);
    std::vector<std::string> names = readnames(d);
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> tempdir::files() const { return entries(path_); }

// Below base, a chain of depth folders with names of 250 bytes and a file
// deep.mid of content at its bottom, made relative to descriptors all the
// way down, so that no path named is long (the whole one may be longer than
// the system accepts). Returns the chain's relative path, ending in '/'.
inline std::string deepchain(const std::string& base, int depth, const bytes& content = {})
{
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string relative;
    const std::string part(250, 'd');
    for (int i = 0; i < depth && fd >= 0; ++i) {
        const int next =
            mkdirat(fd, part.c_str(), 0755) == 0
                ? openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                : -1;
        ::close(fd);
        fd = next;
        relative += part + "/";
    }
    const int f =
        fd >= 0 ? openat(fd, "deep.mid", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
    const bool written = f >= 0 && ::write(f, content.data(), content.size()) ==
                                       static_cast<ssize_t>(content.size());
    if (f >= 0)
        ::close(f);
    if (fd >= 0)
        ::close(fd);
    if (!written)
        throw std::runtime_error("cannot make a chain of " + std::to_string(depth) +
                                 " folders in " + base);
    return relative;
}

#endif
