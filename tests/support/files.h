// Temporary files and byte-string builders for tests.
#ifndef TONKIT_TESTS_FILES_H
#define TONKIT_TESTS_FILES_H

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

using bytes = std::vector<uint8_t>;

// A file in the temporary folder, removed when the object goes.
class tempfile {
public:
    explicit tempfile(const bytes& content = {})
    {
        char name[] = "/tmp/tonkit-test-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        path_ = name;
        write(content);
    }
    ~tempfile() { std::remove(path_.c_str()); }
    tempfile(const tempfile&) = delete;
    tempfile& operator=(const tempfile&) = delete;

    const char* path() const { return path_.c_str(); }
    void write(const bytes& content) const
    {
        FILE* f = std::fopen(path_.c_str(), "wb");
        if (f) {
            if (!content.empty())
                std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
    }
    bytes read() const
    {
        bytes out;
        FILE* f = std::fopen(path_.c_str(), "rb");
        if (!f)
            return out;
        int c;
        while ((c = std::fgetc(f)) != EOF)
            out.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
        return out;
    }

private:
    std::string path_;
};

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
