// Time to read files of growing size, built to be slow: if the figures per
// megabyte stay flat from 10 KB to 10 MB, time grows linearly with the file.
// Prints a table; asserts nothing (run it on a quiet machine).
//   build-bench/hostile_bench [MAXBYTES]   (built by bench/run)
#include "support/files.h"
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
// A format-1 file header for ntracks tracks, and a track chunk of events
// followed by an end of track.
bytes header(uint16_t ntracks) { return mthd(1, ntracks, 96); }
void track(bytes& file, const bytes& events) { file = file + mtrk(events + eot); }

// One track of events repeated up to the size.
bytes onetrack(size_t size, const bytes& unit)
{
    bytes events;
    while (events.size() + unit.size() < size)
        events.insert(events.end(), unit.begin(), unit.end());
    bytes file = header(1);
    track(file, events);
    return file;
}

struct shape {
    const char* name;
    std::function<bytes(size_t)> make;
};

std::vector<shape> shapes()
{
    return {
        {"notes, running status",
         [](size_t n) {
             return onetrack(n, {0x10, 0x90, 0x3C, 0x64, 0x10, 0x3C, 0x00});
         }},
        // Each sysex has a wrong length field: the window is searched, the
        // file is probed far ahead, then the bytes are scanned to the F7.
        {"sysex, wrong lengths",
         [](size_t n) {
             return onetrack(n, {0x00, 0xF0, 0x7F, 0x01, 0x02, 0xF7});
         }},
        // One sysex without terminator: scanned to the end of the track once.
        {"sysex, no terminator",
         [](size_t n) {
             bytes e = {0x00, 0xF0, 0x05};
             e.resize(n, 0x01);
             bytes file = header(1);
             track(file, e);
             return file;
         }},
        {"meta events > window",
         [](size_t n) {
             bytes unit = {0x00, 0xFF, 0x01};
             unit = unit + varlen(1500);
             unit.resize(unit.size() + 1500, 'x');
             return onetrack(n, unit);
         }},
        // Every track's one note at its own time: the merger's worst case.
        {"tracks of 12 bytes",
         [](size_t n) {
             const size_t count = n / 24 > 32767 ? 32767 : n / 24;
             bytes file = header(static_cast<uint16_t>(count));
             for (size_t i = 0; i < count; ++i)
                 track(file, {static_cast<uint8_t>(0x80 | (i >> 7)), static_cast<uint8_t>(i & 0x7F),
                              0x90, 0x3C, 0x64, 0x00, 0x80, 0x3C});
             return file;
         }},
        {"registered parameters",
         [](size_t n) {
             return onetrack(
                 n, {0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02});
         }},
    };
}

// Each reader gets the workload as an open file (and the bytes, for the
// one that reads from memory): nothing is opened by name.
struct reader {
    const char* name;
    std::function<int(FILE* file, const bytes& content)> run;
};

std::vector<reader> readers()
{
    return {
        {"mode 0",
         [](FILE* f, const bytes&) {
             quiet<midireader> r("bench", f, 0);
             return r.readmidi();
         }},
        {"mode 1",
         [](FILE* f, const bytes&) {
             quiet<midireader> r("bench", f, 1);
             return r.readmidi();
         }},
        {"memory",
         [](FILE*, const bytes& c) {
             uint8_t* block = static_cast<uint8_t*>(std::malloc(c.size()));
             std::memcpy(block, c.data(), c.size());
             quiet<midireader> r(block, static_cast<int32_t>(c.size()), 1);
             return r.readmidi();
         }},
        {"merger",
         [](FILE* f, const bytes&) {
             quiet<midimerger> r("bench", f, 0);
             return r.readmidi();
         }},
        {"copier",
         [](FILE* f, const bytes&) {
             // The copy goes to an unnamed temporary file.
             FILE* out = std::tmpfile();
             if (out == nullptr)
                 return 0;
             int result;
             {
                 midiwriter w("copy", out);
                 quiet<midicopier> c("bench", f);
                 c.setwriter(&w);
                 result = c.readmidi();
                 w.finish();
             }
             std::fclose(out);
             return result;
         }},
    };
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t maxbytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10u << 20;
    FILE* f = std::tmpfile();
    if (f == nullptr)
        return 1;

    std::printf("%-24s %-8s %10s %10s %8s\n", "file", "reader", "bytes", "ms", "ns/byte");
    double worst = 0;
    for (const shape& s : shapes()) {
        size_t previous = 0;
        for (size_t size = 10000; size <= maxbytes; size *= 10) {
            const bytes content = s.make(size);
            if (content.size() == previous)
                break;  // a shape with a cap (32767 tracks) stops growing
            previous = content.size();
            if (ftruncate(fileno(f), 0) != 0 || std::fseek(f, 0, SEEK_SET) != 0 ||
                std::fwrite(content.data(), 1, content.size(), f) != content.size() ||
                std::fflush(f) != 0)
                return 1;
            for (const reader& r : readers()) {
                // Repeat small files so every figure covers some time.
                const int rounds = size < 1000000 ? static_cast<int>(1000000 / size) : 1;
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < rounds; ++i)
                    r.run(f, content);
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count() /
                                  rounds;
                const double perbyte = ms * 1e6 / static_cast<double>(content.size());
                if (perbyte > worst)
                    worst = perbyte;
                std::printf("%-24s %-8s %10zu %10.3f %8.1f\n", s.name, r.name, content.size(), ms,
                            perbyte);
            }
        }
    }
    std::fclose(f);
    std::printf("slowest: %.1f ns per byte, %.0f ms per MB\n", worst, worst * 1e6 / 1e6);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size of the whole run (files held in memory included): %ld KB\n",
                usage.ru_maxrss);
    return 0;
}
