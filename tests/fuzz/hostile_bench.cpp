// Time to read files of growing size, built to be slow: if the figures per
// megabyte stay flat from 10 KB to 10 MB, time grows linearly with the file.
// Prints a table; asserts nothing (run it on a quiet machine).
//   hostile_bench [MAXBYTES]
#include "support/quiet.h"
#include <tonkit/tonkit.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
using bytes = std::vector<uint8_t>;

// Highest byte first, as the format's chunk lengths need: 300 becomes 00 00 01 2C.
void put32(bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}
// Seven bits to a byte, highest group first, with the top bit set on all but the last byte. The
// last byte is made first and the others are put in front of it: 1500 is 11 * 128 + 92, so it
// becomes 8B 5C. Zero still gives one byte.
void putvar(bytes& b, uint32_t v)
{
    bytes tmp{static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7)
        tmp.insert(tmp.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    b.insert(b.end(), tmp.begin(), tmp.end());
}
// The 14-byte header chunk: format 1, the track count, and 96 ticks to the quarter note. The count
// must match the number of track() calls that follow.
bytes header(uint16_t ntracks)
{
    bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    b.push_back(static_cast<uint8_t>(ntracks >> 8));
    b.push_back(static_cast<uint8_t>(ntracks));
    b.push_back(0);
    b.push_back(96);
    return b;
}
void track(bytes& file, const bytes& events)
{
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // The length also counts the four bytes of the end-of-track event appended below.
    put32(file, static_cast<uint32_t>(events.size() + 4));
    file.insert(file.end(), events.begin(), events.end());
    file.insert(file.end(), {0x00, 0xFF, 0x2F, 0x00});
}

// One track of events repeated up to the size.
bytes onetrack(size_t size, const bytes& unit)
{
    bytes events;
    // Whole units only, so the events stay below the size: units of 1505 bytes asked for 10000
    // give six, 9030 bytes, and a file of 9056 with its headers and end of track.
    while (events.size() + unit.size() < size)
        events.insert(events.end(), unit.begin(), unit.end());
    bytes file = header(1);
    track(file, events);
    return file;
}

// A kind of file; make() takes a target size, which the result may miss by a little or, where
// tracks are capped, by a lot.
struct shape {
    const char* name;
    std::function<bytes(size_t)> make;
};

std::vector<shape> shapes()
{
    return {
        {"notes, running status", [](size_t n) { return onetrack(n, {0x10, 0x90, 0x3C, 0x64, 0x10, 0x3C, 0x00}); }},
        // Each sysex has a wrong length field: the window is searched, the
        // file is probed far ahead, then the bytes are scanned to the F7.
        {"sysex, wrong lengths", [](size_t n) { return onetrack(n, {0x00, 0xF0, 0x7F, 0x01, 0x02, 0xF7}); }},
        // One sysex without terminator: scanned to the end of the track once.
        {"sysex, no terminator", [](size_t n) {
             bytes e = {0x00, 0xF0, 0x05};
             // Filled with data bytes below 0x80, so no F7 turns up anywhere in the track.
             e.resize(n, 0x01);
             bytes file = header(1);
             track(file, e);
             return file;
         }},
        {"meta events > window", [](size_t n) {
             bytes unit = {0x00, 0xFF, 0x01};
             putvar(unit, 1500);
             unit.resize(unit.size() + 1500, 'x');
             return onetrack(n, unit);
         }},
        // Every track's one note at its own time: the merger's worst case.
        {"tracks of 12 bytes", [](size_t n) {
             // From about 786 KB upwards the cap holds and the content no longer grows, which is
             // what ends the size loop in main().
             const size_t count = n / 24 > 32767 ? 32767 : n / 24;
             bytes file = header(static_cast<uint16_t>(count));
             for (size_t i = 0; i < count; ++i)
                 track(file, {static_cast<uint8_t>(0x80 | (i >> 7)), static_cast<uint8_t>(i & 0x7F),
                              0x90, 0x3C, 0x64, 0x00, 0x80, 0x3C});
             return file;
         }},
        {"registered parameters", [](size_t n) {
             // Controllers 101 and 100 select parameter 0 and controller 6 gives it the value 2,
             // so each unit is one complete setting.
             return onetrack(n, {0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02});
         }},
    };
}

// One way of reading the same content, from the file at path or from the bytes in memory.
struct reader {
    const char* name;
    std::function<int(const char* path, const bytes& content)> run;
};

// The process id keeps two benches running at once from writing to the same copy.
std::string copypath()
{
    return "/tmp/tonkit-bench-copy-" + std::to_string(static_cast<long>(getpid()));
}

std::vector<reader> readers()
{
    return {
        {"mode 0", [](const char* path, const bytes&) { quiet<midireader> r(path, nullptr, 0); return r.readmidi(); }},
        {"mode 1", [](const char* path, const bytes&) { quiet<midireader> r(path, nullptr, 1); return r.readmidi(); }},
        {"memory", [](const char*, const bytes& c) {
             // The copy is made anew in every round, so its cost is part of the "memory" figures.
             uint8_t* block = static_cast<uint8_t*>(std::malloc(c.size()));
             std::memcpy(block, c.data(), c.size());
             quiet<midireader> r(block, static_cast<int32_t>(c.size()), 1);
             return r.readmidi();
         }},
        {"merger", [](const char* path, const bytes&) { quiet<midimerger> r(path, nullptr, 0); return r.readmidi(); }},
        {"copier", [](const char* path, const bytes&) {
             const std::string out = copypath();
             int result;
             {
                 // The inner scope ends both objects before the file is removed, the copier first,
                 // as it was given a pointer to the writer.
                 midiwriter w(out.c_str());
                 quiet<midicopier> c(path, nullptr);
                 c.setwriter(&w);
                 result = c.readmidi();
             }
             std::remove(out.c_str());
             return result;
         }},
    };
}

}  // namespace

// Results of the readers are ignored; only a scratch file that cannot be created makes the exit
// status 1.
int main(int argc, char** argv)
{
    // The default, 10485760, lets the size of 10000000 through. An argument that is not a number
    // counts as 0 and leaves the table empty.
    const size_t maxbytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10u << 20;
    char path[] = "/tmp/tonkit-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 1;
    ::close(fd);

    std::printf("%-24s %-8s %10s %10s %8s\n", "file", "reader", "bytes", "ms", "ns/byte");
    double worst = 0;
    for (const shape& s : shapes()) {
        size_t previous = 0;
        for (size_t size = 10000; size <= maxbytes; size *= 10) {
            const bytes content = s.make(size);
            if (content.size() == previous)
                break;  // a shape with a cap (32767 tracks) stops growing
            previous = content.size();
            FILE* f = std::fopen(path, "wb");
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
            for (const reader& r : readers()) {
                // Repeat small files so every figure covers some time.
                const int rounds = size < 1000000 ? static_cast<int>(1000000 / size) : 1;
                // The clock covers all rounds together, 100 of them at 10000 bytes and 10 at
                // 100000; the division below gives the time of one.
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < rounds; ++i)
                    r.run(path, content);
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count() /
                                  rounds;
                // Divided by the real size, not the target, so shapes that fall short compare
                // fairly: 2 ms for 1000000 bytes is 2 ns per byte.
                const double perbyte = ms * 1e6 / static_cast<double>(content.size());
                if (perbyte > worst)
                    worst = perbyte;
                std::printf("%-24s %-8s %10zu %10.3f %8.1f\n", s.name, r.name, content.size(), ms,
                            perbyte);
            }
        }
    }
    std::remove(path);
    // With a megabyte of 1000000 bytes the two factors cancel out: ns per byte and ms per MB are
    // the same number.
    std::printf("slowest: %.1f ns per byte, %.0f ms per MB\n", worst, worst * 1e6 / 1e6);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux counts ru_maxrss in kilobytes, as printed here; macOS counts it in bytes.
    std::printf("peak resident size of the whole run (files held in memory included): %ld KB\n",
                usage.ru_maxrss);
    return 0;
}
