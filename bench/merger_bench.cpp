// Time of the merged read of generated many-track files, beside the plain
// track-by-track read of the same file. Prints one line per case.
//
//   merger_bench [tracks...]      (default: 1000 10000)
#include <tonkit/tonkit.h>

using namespace tonkit;

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tonkit;

namespace {

using bytes = std::vector<uint8_t>;

void put32(bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

void putvar(bytes& b, uint32_t v)
{
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = v & 0x7F;
        v >>= 7;
    } while (v != 0 && n < 4);
    while (n-- > 0)
        b.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

// Events of track k (0-based) of n; the shape decides how many distinct
// times the merge has to visit.
enum shape {
    together,     // every track has its notes at the same ticks
    interleaved,  // track k plays at ticks k, k+n, k+2n ...: n*events times
    onelong,      // empty tracks and one long last track at distinct ticks
};

bytes track(shape s, int k, int n, int events)
{
    bytes e;
    if (s == onelong && k != n - 1) {
        e = {0x00, 0xFF, 0x2F, 0x00};
    } else {
        const uint32_t first = s == interleaved ? static_cast<uint32_t>(k) : 0;
        const uint32_t step = s == interleaved ? static_cast<uint32_t>(n) : 1;
        const uint8_t channel = static_cast<uint8_t>(k % 16);
        for (int j = 0; j < events; ++j) {
            putvar(e, j == 0 ? first : step);
            e.push_back(static_cast<uint8_t>(0x90 | channel));
            e.push_back(static_cast<uint8_t>(36 + j % 48));
            e.push_back(static_cast<uint8_t>(j % 2 ? 0 : 100));
        }
        e.insert(e.end(), {0x00, 0xFF, 0x2F, 0x00});
    }
    bytes chunk = {'M', 'T', 'r', 'k'};
    put32(chunk, static_cast<uint32_t>(e.size()));
    chunk.insert(chunk.end(), e.begin(), e.end());
    return chunk;
}

bytes file(shape s, int n, int events)
{
    bytes b = {'M',
               'T',
               'h',
               'd',
               0,
               0,
               0,
               6,
               0,
               1,
               static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n),
               0x01,
               0xE0};
    for (int k = 0; k < n; ++k) {
        const bytes t = track(s, k, n, events);
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

struct counter : midimerger {
    using midimerger::midimerger;
    long notes = 0, deltas = 0;
    void noteon(int16_t, int16_t, int16_t) override { ++notes; }
    void noteoff(int16_t, int16_t, int16_t) override { ++notes; }
    void deltatime(uint32_t) override { ++deltas; }
};

struct plaincounter : midireader {
    using midireader::midireader;
    long notes = 0;
    void noteon(int16_t, int16_t, int16_t) override { ++notes; }
    void noteoff(int16_t, int16_t, int16_t) override { ++notes; }
};

double seconds(std::chrono::steady_clock::time_point a)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

void run(const char* name, shape s, int n, int events)
{
    const bytes content = file(s, n, events);
    // An unnamed scratch file, handed to the readers open.
    FILE* f = std::tmpfile();
    if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size() ||
        std::fflush(f) != 0) {
        if (f != nullptr)
            std::fclose(f);
        return;
    }

    auto a = std::chrono::steady_clock::now();
    plaincounter plain("plain", f, 0);
    const int plainok = plain.readmidi();
    const double tplain = seconds(a);

    a = std::chrono::steady_clock::now();
    counter merged("merged", f, 0);
    const int ok = merged.readmidi();
    const double tmerge = seconds(a);

    std::printf("%-12s tracks %6d  events/track %5d  bytes %9zu  times %9ld  notes %9ld  "
                "plain %8.3f s  merged %8.3f s  (ok %d/%d)\n",
                name, n, events, content.size(), merged.deltas, merged.notes, tplain, tmerge,
                plainok, ok);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1000, 10000};
    for (int n : counts) {
        if (n < 1 || n > 32767)
            continue;
        run("together", together, n, 200);
        run("interleaved", interleaved, n, 200);
        run("onelong", onelong, n, 200000);
    }
    return 0;
}
