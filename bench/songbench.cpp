// Songs in memory over the benchmark workloads: load each file into a
// midisong, or load and save it (to an unnamed scratch file) with every byte
// kept, checked against the source. Prints the files, events and bytes done.
//
//   songbench load FILE...
//   songbench loadsave FILE...
#include <tonkit/tonkit.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace tonkit;

namespace {

class quietsong : public midisong {
public:
    void warning(const char*) override {}
};

bool slurp(const char* path, std::vector<uint8_t>& out)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    out.clear();
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        out.insert(out.end(), block, block + n);
    std::fclose(f);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "load") != 0 && std::strcmp(argv[1], "loadsave") != 0)) {
        std::fprintf(stderr, "usage: songbench load|loadsave FILE...\n");
        return 2;
    }
    const bool save = std::strcmp(argv[1], "loadsave") == 0;
    unsigned long files = 0, events = 0, changed = 0;
    unsigned long long bytes = 0;
    std::vector<uint8_t> source, copy;
    for (int i = 2; i < argc; ++i) {
        quietsong song;
        if (!song.load(argv[i]))
            continue;
        ++files;
        events += song.eventcount();
        if (!save)
            continue;
        FILE* scratch = std::tmpfile();
        if (scratch == nullptr || !song.save(scratch)) {
            std::fprintf(stderr, "songbench: cannot save %s\n", argv[i]);
            return 1;
        }
        // The check reads both files again: it is part of the figure.
        std::rewind(scratch);
        copy.clear();
        uint8_t block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, scratch)) > 0)
            copy.insert(copy.end(), block, block + n);
        std::fclose(scratch);
        if (!slurp(argv[i], source) || source != copy)
            ++changed;
        bytes += copy.size();
    }
    std::printf("%lu files, %lu events, %llu bytes saved, %lu not kept\n", files, events, bytes,
                changed);
    return changed == 0 ? 0 : 1;
}
