// Files for tests: a temporary file that lives through its descriptor, and
// files read and written by name. A file that cannot be made, read or
// written throws, which fails the test: a test never goes on with
// content it did not get.
#ifndef TONKIT_TESTS_FILES_H
#define TONKIT_TESTS_FILES_H

#include "midibytes.h"  // by its own folder: the fuzz targets reach this header by a relative path

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A file in the temporary folder, removed when the object goes. The tests
// hand its name to the code under test; the fixture itself writes and reads
// it through the descriptor mkstemp gave, and removes the name only while it
// is still this file.
class tempfile {
public:
    explicit tempfile(const bytes& content = {})
    {
        char name[] = "/tmp/tonkit-test-XXXXXX";
        fd_ = mkstemp(name);
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "mkstemp in /tmp");
        path_ = name;
        write(content);
    }
    ~tempfile()
    {
        struct stat mine, named;
        if (fstat(fd_, &mine) == 0 && lstat(path_.c_str(), &named) == 0 &&
            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
            unlink(path_.c_str());
        ::close(fd_);
    }
    tempfile(const tempfile&) = delete;
    tempfile& operator=(const tempfile&) = delete;

    const char* path() const { return path_.c_str(); }
    // Replaces the content (the file keeps its identity: readers that hold
    // it open see the new bytes).
    void write(const bytes& content) const
    {
        if (ftruncate(fd_, 0) != 0)
            throw std::system_error(errno, std::generic_category(), "ftruncate");
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t n =
                pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
            if (n <= 0)
                throw std::system_error(errno, std::generic_category(), "pwrite");
            done += static_cast<size_t>(n);
        }
    }
    // What the file holds now (written by name, by the code under test).
    bytes read() const
    {
        bytes out;
        uint8_t block[65536];
        off_t at = 0;
        ssize_t n;
        while ((n = pread(fd_, block, sizeof block, at)) > 0) {
            out.insert(out.end(), block, block + n);
            at += n;
        }
        return out;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Everything an open file holds from its start; the file is left at its
// start again.
inline bytes filebytes(FILE* file)
{
    bytes out;
    if (file == nullptr)
        return out;
    std::rewind(file);
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        out.insert(out.end(), block, block + n);
    std::rewind(file);
    return out;
}

// Everything the named file holds (a FIFO: until its writer closes it).
inline bytes readfile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    bytes out;
    uint8_t block[65536];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            throw std::system_error(e, std::generic_category(), "cannot read " + path);
        }
        out.insert(out.end(), block, block + n);
    }
    ::close(fd);
    return out;
}

inline std::string readtext(const std::string& path)
{
    const bytes b = readfile(path);
    return std::string(b.begin(), b.end());
}

// Makes or replaces the named file (a link is followed) with content.
inline void writefile(const std::string& path, const bytes& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot make " + path);
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            throw std::system_error(e, std::generic_category(), "cannot write " + path);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + path);
}

inline void writetext(const std::string& path, const std::string& content)
{
    writefile(path, bytes(content.begin(), content.end()));
}

// A file opened for reading by name, for a program's standard input; closed
// when the object goes. Runs given the same one share its offset.
class inputfile {
public:
    explicit inputfile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    }
    ~inputfile() { ::close(fd_); }
    inputfile(const inputfile&) = delete;
    inputfile& operator=(const inputfile&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

// The reading end of a FIFO, opened without waiting for a writer: a
// program's open of the FIFO then never waits, and what it writes waits
// here until taken. Closed when the object goes.
class fiforeader {
public:
    explicit fiforeader(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    }
    ~fiforeader() { ::close(fd_); }
    fiforeader(const fiforeader&) = delete;
    fiforeader& operator=(const fiforeader&) = delete;

    // Everything written into the FIFO and not yet taken; never waits.
    std::string waiting() const
    {
        std::string got;
        char block[4096];
        ssize_t n;
        while ((n = ::read(fd_, block, sizeof block)) > 0)
            got.append(block, static_cast<size_t>(n));
        return got;
    }

private:
    int fd_;
};

// Whether anything has the name, a dangling link included.
inline bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

#endif
