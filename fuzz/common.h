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
#define FUZZ_REQUIRE(cond)                                                               \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "fuzz invariant failed: %s (%s:%d)\n", #cond, __FILE__, \
                         __LINE__);                                                      \
            std::abort();                                                                \
        }                                                                                \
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
        std::string name =
            std::string(dir && *dir ? dir : "/tmp") + "/tonkit-fuzz-" + purpose + "-XXXXXX";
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
// buffer), and checks what the handler table guarantees. The events come
// through the adapter, so its values are checked and digested too, and no
// list of kinds or slots is kept here.
template <class base>
class checking : public eventadapter<base> {
public:
    using eventadapter<base>::eventadapter;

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
        eventadapter<base>::deltatime(t);
        FUZZ_REQUIRE(t < 0x10000000u);
        mix(0x600);
        mix(t);
    }
    // Every event, as a value: its kind, tick, status, encoding and every
    // byte it holds, and what the format's rules promise about it.
    void event(const midievent& e) override
    {
        const eventkind k = e.kind();
        FUZZ_REQUIRE(static_cast<uint8_t>(k) < eventkindcount);
        FUZZ_REQUIRE(kindinfo(k).kind == k);
        if (e.ischannel())
            channelcheck(e.channel());
        if (k == eventkind::noteon)
            FUZZ_REQUIRE(e.isnoteon());
        if (k == eventkind::noteoff)
            FUZZ_REQUIRE(e.isnoteoff());
        if (k == eventkind::text)
            FUZZ_REQUIRE(e.istext());
        if (k == eventkind::tempo)
            FUZZ_REQUIRE(e.istempo() && e.tempo() == static_cast<uint32_t>(this->msperbeat()));
        if (k == eventkind::keysignature) {
            const int sf = static_cast<int8_t>(e.data()[0]);
            FUZZ_REQUIRE(e.length() == 2 && sf >= -7 && sf <= 7 && e.data()[1] <= 1);
        }
        // The data always ends with its terminator.
        if (k == eventkind::sysex)
            FUZZ_REQUIRE(e.length() > 0 && e.data()[e.length() - 1] == 0xF7);
        mix(0x700 + kindinfo(k).slot);
        mix(static_cast<uint64_t>(e.tick()) << 16 | static_cast<uint64_t>(e.status()) << 8 |
            e.encoding());
        mix(e.size());
        mixbytes(e.payload(), e.size());
    }

    // Data the reader leaves in the file comes with where it stands; the
    // adapter then reads it into the event, as far as the file has it.
    void rawfileevent(int16_t s, FILE* f, int32_t p, int32_t l) override
    {
        infile(0x800 + static_cast<uint16_t>(s), f, p, l);
        eventadapter<base>::rawfileevent(s, f, p, l);
    }
    void metafile(int16_t t, FILE* f, int32_t p, int32_t l) override
    {
        bytecheck(t);
        infile(0xA00 + static_cast<uint16_t>(t), f, p, l);
        eventadapter<base>::metafile(t, f, p, l);
    }
    void sysexfile(FILE* f, int32_t p, int32_t l) override
    {
        infile(0x2000, f, p, l);
        eventadapter<base>::sysexfile(f, p, l);
    }
    void endofmidi() override { mix(0x2200); }
    void largepause(uint32_t d) override
    {
        mix(0x2300);
        mix(d);
    }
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
