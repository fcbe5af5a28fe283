// Temporary files and byte-string builders for tests.
#ifndef TONKIT_TESTS_FILES_H
#define TONKIT_TESTS_FILES_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using bytes = std::vector<uint8_t>;

// A file in the temporary folder, removed when the object goes. The tests
// hand its name to the code under test; the fixture itself writes and reads
// it through the descriptor mkstemp gave, and removes the name only while it
// is still this file. A file that cannot be made fails the test.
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
            const ssize_t n = pwrite(fd_, content.data() + done, content.size() - done,
                                     static_cast<off_t>(done));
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

inline bytes operator+(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bytes be32bytes(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A variable-length quantity (any number of 7-bit groups, so tests can
// also build ones the format does not allow).
inline bytes varlen(uint32_t v)
{
    bytes out{static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7)
        out.insert(out.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    return out;
}

// The end-of-track event with a delta time of 0.
inline const bytes eot{0x00, 0xFF, 0x2F, 0x00};

// A header chunk of the usual 6-byte body.
inline bytes mthd(uint16_t format, uint16_t ntracks, uint16_t division)
{
    return bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, static_cast<uint8_t>(format >> 8),
                 static_cast<uint8_t>(format), static_cast<uint8_t>(ntracks >> 8),
                 static_cast<uint8_t>(ntracks), static_cast<uint8_t>(division >> 8),
                 static_cast<uint8_t>(division)};
}

// A track chunk around the given event bytes.
inline bytes mtrk(const bytes& events)
{
    return bytes{'M', 'T', 'r', 'k'} + be32bytes(static_cast<uint32_t>(events.size())) + events;
}

// A format-0 (or other) file of one track.
inline bytes smf(const bytes& events, uint16_t format = 0, uint16_t division = 96)
{
    return mthd(format, 1, division) + mtrk(events);
}

#endif
