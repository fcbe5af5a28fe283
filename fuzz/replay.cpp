// Plain main for a fuzz target: runs every file named on the command line
// (folders are walked, one level deep) through LLVMFuzzerTestOneInput, so a
// finding reproduces with any compiler and no fuzzer.
#include "common.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {
int runfile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    int failures = 0;
    long files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> entries;
            for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
                if (entry.is_regular_file(ec))
                    entries.push_back(entry.path());
            std::sort(entries.begin(), entries.end());
            for (const auto& p : entries) {
                failures += runfile(p);
                ++files;
            }
        } else {
            failures += runfile(arg);
            ++files;
        }
    }
    std::printf("%ld files replayed\n", files);
    return failures == 0 ? 0 : 1;
}
