// Songs in memory over the benchmark workloads: load each file into a
// midisong; load and save it (to an unnamed scratch file); or load, save and
// check that every byte was kept. Prints the files, events and bytes done.
//
//   songbench load FILE...
//   songbench save FILE...
//   songbench check FILE...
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

// Everything an open file holds from its position on.
std::vector<uint8_t> rest(FILE* f)
{
    std::vector<uint8_t> out;
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        out.insert(out.end(), block, block + n);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool check = argc >= 3 && std::strcmp(argv[1], "check") == 0;
    const bool save = check || (argc >= 3 && std::strcmp(argv[1], "save") == 0);
    if (argc < 3 || (!save && std::strcmp(argv[1], "load") != 0)) {
        std::fprintf(stderr, "usage: songbench load|save|check FILE...\n");
        return 2;
    }
    unsigned long files = 0, events = 0, changed = 0;
    unsigned long long bytes = 0;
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
        if (!check) {
            std::fseek(scratch, 0, SEEK_END);
            bytes += static_cast<unsigned long long>(std::ftell(scratch));
            std::fclose(scratch);
            continue;
        }
        std::rewind(scratch);
        const std::vector<uint8_t> copy = rest(scratch);
        std::fclose(scratch);
        FILE* in = std::fopen(argv[i], "rb");
        if (in == nullptr || rest(in) != copy)
            ++changed;
        if (in != nullptr)
            std::fclose(in);
        bytes += copy.size();
    }
    std::printf("%lu files, %lu events, %llu bytes saved, %lu not kept\n", files, events, bytes,
                changed);
    return changed == 0 ? 0 : 1;
}
