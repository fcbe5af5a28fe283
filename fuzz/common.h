// Shared pieces of the fuzz targets: the entry point, a reader that checks
// what every handler receives and folds it into a digest, and a scratch file.
#ifndef TONKIT_FUZZ_COMMON_H
#define TONKIT_FUZZ_COMMON_H

#include <tonkit/tonkit.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace tonkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzzing {

// A broken invariant is a finding: report it and crash so that both the
// fuzzer and the replay program stop on it.
#define FUZZ_REQUIRE(cond)                                                              \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            std::fprintf(stderr, "fuzz invariant failed: %s (%s:%d)\n", #cond, __FILE__, \
                         __LINE__);                                                     \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

// An input that begins with the header tag is read with raw mask 0, so the
// seed files are read as they are; any other input gives its first two bytes
// to the raw mode mask and the rest is the file.
struct maskedinput {
    uint16_t mask;
    const uint8_t* data;
    size_t size;
};

inline maskedinput splitmask(const uint8_t* data, size_t size)
{
    if (size >= 4 && std::memcmp(data, "MThd", 4) == 0)
        return {0, data, size};
    if (size < 2)
        return {0, data, size};
    return {static_cast<uint16_t>(data[0] << 8 | data[1]), data + 2, size - 2};
}

// One scratch file per process and purpose. mkstemp makes it in TMPDIR (or
// /tmp) and its name goes at once: the file lives only through the
// descriptor, so no neighbour can swap the name for a link, and nothing is
// left behind however the process ends.
class scratchfile {
public:
    explicit scratchfile(const char* purpose)
    {
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/tonkit-fuzz-" + purpose +
                           "-XXXXXX";
        const int fd = mkstemp(&name[0]);
        if (fd < 0)
            return;
        unlink(name.c_str());
        file_ = fdopen(fd, "w+b");
        if (file_ == nullptr) {
            close(fd);
            return;
        }
        path_ = "/proc/self/fd/" + std::to_string(fd);
    }
    ~scratchfile()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    scratchfile(const scratchfile&) = delete;
    scratchfile& operator=(const scratchfile&) = delete;

    // The open file, at position 0 after each write; null when none could
    // be made.
    FILE* file() const { return file_; }
    // For code that takes nothing but a name: the descriptor's own entry,
    // which opens this file and no other.
    const char* path() const { return path_.c_str(); }
    // Replaces the content with data.
    bool write(const uint8_t* data, size_t size) const
    {
        if (file_ == nullptr)
            return false;
        std::rewind(file_);
        if (ftruncate(fileno(file_), 0) != 0)
            return false;
        const bool ok = size == 0 || std::fwrite(data, 1, size, file_) == size;
        const bool flushed = std::fflush(file_) == 0;
        std::rewind(file_);
        return ok && flushed;
    }

private:
    FILE* file_ = nullptr;
    std::string path_;
};

// Folds every handler call into a digest, touches every byte a data pointer
// promises (so the sanitizer sees any pointer that strays outside its
// buffer), and checks the ranges the handler table guarantees.
template <class base>
class checking : public base {
public:
    using base::base;

    uint64_t digest = 1469598103934665603ull;
    uint32_t calls = 0;
    bool readfiles = true;  // let in-file handlers read the file as a user would

    void mix(uint64_t v)
    {
        digest = (digest ^ v) * 1099511628211ull;
        ++calls;
    }
    void mixbytes(const uint8_t* d, uint32_t n)
    {
        FUZZ_REQUIRE(n == 0 || d != nullptr);
        for (uint32_t i = 0; i < n; ++i)
            digest = (digest ^ d[i]) * 1099511628211ull;
    }
    void channelcheck(int16_t c) { FUZZ_REQUIRE(c >= 0 && c <= 15); }
    void bytecheck(int16_t v) { FUZZ_REQUIRE(v >= 0 && v <= 255); }
    void infile(uint32_t tag, FILE* f, int32_t pos, int32_t length)
    {
        FUZZ_REQUIRE(pos >= 0);
        FUZZ_REQUIRE(length >= 0);
        mix(tag);
        mix(static_cast<uint32_t>(pos));
        mix(static_cast<uint32_t>(length));
        // A handler may move the file freely; the reader must not depend on
        // where it is left.
        if (f != nullptr && readfiles) {
            const int32_t n = sysexfilesize(f, pos, length);
            std::fseek(f, 0, SEEK_END);
            (void)n;
        }
    }

    void error(const char* m) override { mix(0x100 + std::strlen(m)); }
    void warning(const char* m) override { mix(0x200 + std::strlen(m)); }
    void header(int16_t f, uint16_t n, int16_t d) override
    {
        mix(0x300);
        mix(static_cast<uint16_t>(f) << 16 | static_cast<uint16_t>(n));
        mix(static_cast<uint16_t>(d));
    }
    void trackstart(uint16_t t, uint32_t l, int16_t c) override
    {
        FUZZ_REQUIRE(t >= 1);
        FUZZ_REQUIRE(c >= -2 && c <= 15);
        mix(0x400 + static_cast<uint16_t>(t));
        mix(l);
        mix(static_cast<uint16_t>(c));
    }
    void trackend(uint16_t t) override
    {
        mix(0x500 + static_cast<uint16_t>(t));
        mix(this->ticks());
        mix(this->msec());
        // The inverse conversion must end for any state the file left.
        if (this->unitsperbeat() != 0) {
            mix(this->msectoticks(0, 0));
            mix(this->msectoticks(this->msec() + 1000, 0));
            mix(this->tickstomicros(this->ticks(), 500000));
            mix(this->microstoticks(this->msec(), 500000));
        }
    }
    void deltatime(uint32_t t) override
    {
        FUZZ_REQUIRE(t < 0x10000000u);
        mix(0x600);
        mix(t);
    }
    void rawevent(int16_t s, uint16_t l, const uint8_t* d) override
    {
        mix(0x700 + static_cast<uint16_t>(s));
        mix(l);
        mixbytes(d, l);
    }
    void rawfileevent(int16_t s, FILE* f, int32_t p, int32_t l) override
    {
        infile(0x800 + static_cast<uint16_t>(s), f, p, l);
    }
    void meta(int16_t t, uint16_t l, const uint8_t* d) override
    {
        bytecheck(t);
        mix(0x900 + static_cast<uint16_t>(t));
        mix(l);
        mixbytes(d, l);
    }
    void metafile(int16_t t, FILE* f, int32_t p, int32_t l) override
    {
        bytecheck(t);
        infile(0xA00 + static_cast<uint16_t>(t), f, p, l);
    }
    void text(int16_t t, uint16_t l, const char* n, const uint8_t* d) override
    {
        FUZZ_REQUIRE(t >= 1 && t <= 15);
        mix(0xB00 + static_cast<uint16_t>(t) + (n ? std::strlen(n) << 4 : 0));
        mix(l);
        mixbytes(d, l);
    }
    void endoftrack() override { mix(0xC00); }
    void channelprefix(int16_t c) override { bytecheck(c); mix(0xD00 + static_cast<uint16_t>(c)); }
    void portprefix(int16_t p) override { bytecheck(p); mix(0xE00 + static_cast<uint16_t>(p)); }
    void sequencenumber(uint16_t n) override { mix(0xF00); mix(n); }
    void smpteoffset(int16_t r, int16_t h, int16_t m, int16_t s, int16_t f, int16_t ff) override
    {
        FUZZ_REQUIRE(r >= 0 && r <= 7 && h >= 0 && h <= 31);
        bytecheck(m), bytecheck(s), bytecheck(f), bytecheck(ff);
        mix(0x1000);
        mix(static_cast<uint64_t>(r) << 40 | static_cast<uint64_t>(h) << 32 |
            static_cast<uint64_t>(m) << 24 | s << 16 | f << 8 | ff);
    }
    void timesignature(int16_t n, uint16_t d, int16_t c, int16_t b) override
    {
        bytecheck(n), bytecheck(c), bytecheck(b);
        // A power of two, or 0 where 16 bits cannot hold one.
        FUZZ_REQUIRE((d & (d - 1)) == 0);
        mix(0x1100);
        mix(static_cast<uint64_t>(n) << 32 | static_cast<uint64_t>(d) << 16 | c << 8 | b);
    }
    void tempo(int32_t t) override
    {
        FUZZ_REQUIRE(t >= 0 && t <= 0xFFFFFF);
        FUZZ_REQUIRE(t == this->msperbeat());
        mix(0x1200);
        mix(static_cast<uint32_t>(t));
    }
    void keysignature(int16_t s, int16_t m) override
    {
        FUZZ_REQUIRE(s >= -7 && s <= 7 && (m == 0 || m == 1));
        mix(0x1300 + static_cast<uint16_t>(s + 7) * 2 + static_cast<uint16_t>(m));
    }
    void programchange(int16_t c, int16_t p) override
    {
        channelcheck(c), bytecheck(p);
        mix(0x1400 + static_cast<uint16_t>(c));
        mix(static_cast<uint16_t>(p));
    }
    void control(int16_t c, int16_t n, int16_t v) override
    {
        channelcheck(c), bytecheck(n), bytecheck(v);
        mix(0x1500 + static_cast<uint16_t>(c));
        mix(static_cast<uint16_t>(n) << 8 | static_cast<uint16_t>(v));
    }
    // The controller shortcuts keep their base behaviour (they end in
    // control()), except the registered parameter sequence, checked here.
    void pitchbendrange(int16_t c, int16_t v) override
    {
        channelcheck(c), bytecheck(v);
        mix(0x1600 + static_cast<uint16_t>(c));
        mix(static_cast<uint16_t>(v));
    }
    void noteon(int16_t c, int16_t n, int16_t v) override
    {
        channelcheck(c), bytecheck(n), bytecheck(v);
        FUZZ_REQUIRE(v != 0);
        mix(0x1700 + static_cast<uint16_t>(c));
        mix(static_cast<uint16_t>(n) << 8 | static_cast<uint16_t>(v));
    }
    void noteoff(int16_t c, int16_t n, int16_t v) override
    {
        channelcheck(c), bytecheck(n), bytecheck(v);
        mix(0x1800 + static_cast<uint16_t>(c));
        mix(static_cast<uint16_t>(n) << 8 | static_cast<uint16_t>(v));
    }
    void pitchbend(int16_t c, uint16_t v) override
    {
        channelcheck(c);
        FUZZ_REQUIRE(v <= 255 + 255 * 128);
        mix(0x1900 + static_cast<uint16_t>(c));
        mix(v);
    }
    void polypressure(int16_t c, int16_t n, int16_t p) override
    {
        channelcheck(c), bytecheck(n), bytecheck(p);
        mix(0x1A00 + static_cast<uint16_t>(c));
        mix(static_cast<uint16_t>(n) << 8 | static_cast<uint16_t>(p));
    }
    void channelpressure(int16_t c, int16_t p) override
    {
        channelcheck(c), bytecheck(p);
        mix(0x1B00 + static_cast<uint16_t>(c));
        mix(static_cast<uint16_t>(p));
    }
    void songposition(uint16_t p) override { mix(0x1C00); mix(p); }
    void songselect(int16_t s) override { bytecheck(s); mix(0x1D00 + static_cast<uint16_t>(s)); }
    void tunerequest() override { mix(0x1E00); }
    void timingclock() override { mix(0x1E01); }
    void realtimestart() override { mix(0x1E02); }
    void realtimecontinue() override { mix(0x1E03); }
    void realtimestop() override { mix(0x1E04); }
    void activesensing() override { mix(0x1E05); }
    void sysex(uint16_t l, const uint8_t* d) override
    {
        // The data always ends with its terminator.
        FUZZ_REQUIRE(l > 0 && d != nullptr && d[l - 1] == 0xF7);
        mix(0x1F00);
        mix(l);
        mixbytes(d, l);
    }
    void sysexfile(FILE* f, int32_t p, int32_t l) override { infile(0x2000, f, p, l); }
    void xgon() override { mix(0x2100); }
    void gmon() override { mix(0x2101); }
    void gsreset() override { mix(0x2102); }
    void gsexit() override { mix(0x2103); }
    void endofmidi() override { mix(0x2200); }
    void largepause(uint32_t d) override { mix(0x2300); mix(d); }
    // Not in the digest: the first report of a second pass depends on where
    // the first pass stopped.
    void progress(int16_t p) override { FUZZ_REQUIRE(p >= 0 && p <= 100); }
};

using checkingreader = checking<midireader>;

// Heap copy of the input, exactly as long, so any read past it is caught.
inline uint8_t* heapcopy(const uint8_t* data, size_t size)
{
    if (size == 0)
        return nullptr;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size));
    if (block)
        std::memcpy(block, data, size);
    return block;
}

}  // namespace fuzzing

#endif
