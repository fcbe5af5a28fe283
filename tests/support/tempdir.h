// A temporary folder for tests that need several named files, removed with
// everything in it when the object goes.
#ifndef TONKIT_TESTS_TEMPDIR_H
#define TONKIT_TESTS_TEMPDIR_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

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
    std::string at(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes a file (creating its folders), readable by everyone.
    void file(const std::string& relative, const std::vector<uint8_t>& content = {}) const
    {
        const std::string full = at(relative);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        if (FILE* f = std::fopen(full.c_str(), "wb")) {
            if (!content.empty())
                std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        chmod(full.c_str(), 0644);
    }
    void dir(const std::string& relative) const
    {
        std::filesystem::create_directories(at(relative));
        chmod(at(relative).c_str(), 0755);
    }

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
        std::vector<std::string> names;
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
        for (const std::string& n : names) {
            const int sub = openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

#endif
