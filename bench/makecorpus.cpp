// Builds the benchmark workloads: the real corpus replicated to about two
// thousand files, and synthetic files that stress one thing each. The output
// depends on nothing but the arguments, so every run measures the same bytes.
// With --collections it also writes collections/n2000, n20000 and n100000:
// that many files named 000000.mid on, the corpus files in turn (the smaller
// ones hard links to the first files of the largest; written once, kept).
//
//   makecorpus [--collections] CORPUSDIR OUTDIR
#include <tonkit/tonkit.h>

using namespace tonkit;

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixed-seed generator: the same files on every machine.
struct lcg {
    uint32_t state;
    uint32_t next(uint32_t bound)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

using writer = tonkit::midiwriter;

// Notes under running status until the track holds about `bytes` bytes:
// note-on and note-on with velocity 0 of one channel, short deltas.
void notes(writer& w, int16_t channel, int32_t bytes, uint32_t seed)
{
    lcg r{seed};
    const int32_t stop = w.tell() + bytes;
    while (w.tell() < stop) {
        const int16_t note = static_cast<int16_t>(36 + r.next(60));
        w.deltatime(r.next(4) == 0 ? 0 : r.next(240));
        w.noteon(channel, note, static_cast<int16_t>(1 + r.next(126)));
        w.deltatime(r.next(200));
        w.noteon(channel, note, 0);
    }
}

void tracksetup(writer& w)
{
    w.tempo(500000);
    w.timesignature(4, 4, 24, 8);
}

bool runningnotes(const std::string& path, int32_t bytes)
{
    writer w(path.c_str());
    w.header(0, 1, 480);
    w.trackstart();
    tracksetup(w);
    w.programchange(0, 0);
    notes(w, 0, bytes - 60, 1);
    w.trackend();
    return w.finish() == 1;
}

bool manytracks(const std::string& path, int16_t count, int32_t bytespertrack)
{
    writer w(path.c_str());
    w.header(1, count, 480);
    w.trackstart();
    tracksetup(w);
    w.trackend();
    for (int16_t t = 1; t < count; ++t) {
        w.trackstart();
        char name[32];
        const int n = std::snprintf(name, sizeof name, "track %d", t);
        w.text(3, static_cast<uint16_t>(n), reinterpret_cast<const uint8_t*>(name));
        const int16_t c = static_cast<int16_t>(t % 16);
        w.programchange(c, static_cast<int16_t>(t % 128));
        w.control(c, 7, 100);
        notes(w, c, bytespertrack, 100u + static_cast<uint32_t>(t));
        w.trackend();
    }
    return w.finish() == 1;
}

// Small meta and system exclusive events, a few notes between them.
bool metasysex(const std::string& path, int32_t bytes)
{
    static const char* const words[] = {"la",     "di",     "da",    "intro", "verse",
                                        "chorus", "bridge", "outro", "fine"};
    writer w(path.c_str());
    w.header(0, 1, 96);
    w.trackstart();
    lcg r{7};
    uint8_t data[64];
    while (w.tell() < bytes) {
        w.deltatime(r.next(30));
        switch (r.next(10)) {
        case 0: {
            const char* s = words[r.next(9)];
            w.text(static_cast<int16_t>(1 + r.next(7)), static_cast<uint16_t>(std::strlen(s)),
                   reinterpret_cast<const uint8_t*>(s));
            break;
        }
        case 1: w.tempo(400000 + r.next(200000)); break;
        case 2: w.timesignature(static_cast<int16_t>(2 + r.next(6)), 4, 24, 8); break;
        case 3:
            w.keysignature(static_cast<int16_t>(static_cast<int>(r.next(15)) - 7),
                           static_cast<int16_t>(r.next(2)));
            break;
        case 4: w.gmon(); break;
        case 5: w.gsreset(); break;
        case 6:
        case 7: {
            const uint16_t n = static_cast<uint16_t>(4 + r.next(40));
            data[0] = 0x43;
            for (uint16_t i = 1; i < n; ++i)
                data[i] = static_cast<uint8_t>(r.next(128));
            w.sysex(n, data);
            break;
        }
        case 8: {
            const uint16_t n = static_cast<uint16_t>(r.next(20));
            for (uint16_t i = 0; i < n; ++i)
                data[i] = static_cast<uint8_t>(r.next(256));
            w.meta(0x7F, n, data);
            break;
        }
        default: w.noteon(static_cast<int16_t>(r.next(16)), 60, 100); break;
        }
    }
    w.trackend();
    return w.finish() == 1;
}

// Events of hundreds of bytes, so that most of them cross the end of the
// 1024-byte window, and some larger than the window itself.
bool straddle(const std::string& path, int32_t bytes)
{
    writer w(path.c_str());
    w.header(0, 1, 480);
    w.trackstart();
    lcg r{11};
    std::vector<uint8_t> data(3000);
    while (w.tell() < bytes) {
        w.deltatime(r.next(100));
        const uint32_t kind = r.next(8);
        if (kind < 3) {
            const uint16_t n = static_cast<uint16_t>(200 + r.next(800));
            for (uint16_t i = 0; i < n; ++i)
                data[i] = static_cast<uint8_t>('a' + r.next(26));
            w.text(1, n, data.data());
        } else if (kind < 5) {
            const uint16_t n =
                static_cast<uint16_t>(kind == 3 ? 300 + r.next(700) : 1024 + r.next(1500));
            data[0] = 0x7D;
            for (uint16_t i = 1; i < n; ++i)
                data[i] = static_cast<uint8_t>(r.next(128));
            w.sysex(n, data.data());
        } else {
            for (int i = 0; i < 50; ++i) {
                w.deltatime(r.next(20));
                w.noteon(0, static_cast<int16_t>(40 + r.next(40)),
                         static_cast<int16_t>(r.next(128)));
            }
        }
    }
    w.trackend();
    return w.finish() == 1;
}

bool copyfile(const std::string& from, const std::string& to)
{
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr)
        return false;
    FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        std::fwrite(buf, 1, n, out);
    std::fclose(in);
    return std::fclose(out) == 0;
}

bool makedir(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// count files in dir named 000000.mid on, the corpus files in turn; the
// first count of them linked from base when base is not empty.
bool collection(const std::string& corpus, const std::vector<std::string>& names,
                const std::string& dir, int count, const std::string& base)
{
    char last[32];
    std::snprintf(last, sizeof last, "/%06d.mid", count - 1);
    struct stat st;
    if (stat((dir + last).c_str(), &st) == 0)
        return true;  // written by an earlier run
    if (!makedir(dir))
        return false;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/%06d.mid", i);
        const std::string to = dir + name;
        std::remove(to.c_str());
        if (!base.empty()
                ? link((base + name).c_str(), to.c_str()) != 0
                : !copyfile(corpus + "/" + names[static_cast<size_t>(i) % names.size()], to))
            return false;
    }
    return true;
}

// A format-1 file of four tracks of notes, together about bytes long: the
// time-ordered reader jumps from track to track all the way through.
bool fourtracks(const std::string& path, int32_t bytes)
{
    writer w(path.c_str());
    w.header(1, 4, 480);
    for (int16_t t = 0; t < 4; ++t) {
        w.trackstart();
        if (t == 0)
            tracksetup(w);
        w.programchange(t, static_cast<int16_t>(t * 8));
        notes(w, t, bytes / 4 - 60, 200u + static_cast<uint32_t>(t));
        w.trackend();
    }
    return w.finish() == 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool collections = argc == 4 && std::strcmp(argv[1], "--collections") == 0;
    if (argc != 3 && !collections) {
        std::fprintf(stderr, "usage: makecorpus [--collections] CORPUSDIR OUTDIR\n");
        return 2;
    }
    const std::string corpus = argv[argc - 2];
    const std::string out = argv[argc - 1];
    enum { copies = 17 };  // 122 real files -> 2074

    if (!makedir(out) || !makedir(out + "/corpus") || !makedir(out + "/synthetic")) {
        std::fprintf(stderr, "cannot create %s\n", out.c_str());
        return 1;
    }

    std::vector<std::string> names;
    if (DIR* d = opendir(corpus.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            const size_t dot = n.rfind('.');
            if (dot == std::string::npos)
                continue;
            const std::string ext = n.substr(dot);
            if (ext == ".mid" || ext == ".kar")
                names.push_back(n);
        }
        closedir(d);
    } else {
        std::fprintf(stderr, "no corpus at %s: only synthetic files\n", corpus.c_str());
    }
    for (const std::string& n : names) {
        for (int c = 0; c < copies; ++c) {
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "r%02d_", c);
            const std::string to = out + "/corpus/" + prefix + n.substr(0, n.rfind('.')) + ".mid";
            if (!copyfile(corpus + "/" + n, to)) {
                std::fprintf(stderr, "cannot copy %s\n", n.c_str());
                return 1;
            }
        }
    }

    const std::string s = out + "/synthetic/";
    // A workload cut short by a full disk would measure the wrong thing.
    if (!runningnotes(s + "notes20m.mid", 20000000) || !runningnotes(s + "notes2m.mid", 2000000) ||
        !manytracks(s + "tracks200.mid", 200, 10000) || !metasysex(s + "metasysex.mid", 2000000) ||
        !straddle(s + "straddle.mid", 2000000) || !fourtracks(s + "tracks4_20m.mid", 20000000)) {
        std::fprintf(stderr, "cannot write the synthetic files in %s\n", s.c_str());
        return 1;
    }

    if (collections) {
        const std::string c = out + "/collections";
        std::sort(names.begin(), names.end());
        if (names.empty() || !makedir(c) ||
            !collection(corpus, names, c + "/n100000", 100000, "") ||
            !collection(corpus, names, c + "/n20000", 20000, c + "/n100000") ||
            !collection(corpus, names, c + "/n2000", 2000, c + "/n100000")) {
            std::fprintf(stderr, "cannot write the collections in %s\n", c.c_str());
            return 1;
        }
    }
    std::printf("%zu corpus files x %d, 6 synthetic files in %s\n", names.size(), copies,
                out.c_str());
    return 0;
}
