// The platform's enumeration alone, as noxtune drives it (regular files,
// names in order): the time until the first match is delivered, the time
// for all of them, and the peak resident set.
//
//   enumerate PATTERN   ->   "MATCHES FIRST_S TOTAL_S PEAK_KIB"
#include "platform/findfile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace tonkit::platform;

namespace {

long peakkib()
{
    char line[256];
    long kib = 0;
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return kib;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: enumerate PATTERN\n");
        return 2;
    }
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    double first = -1;
    unsigned long matches = 0;
    findrecord rec;
    for (int r = findfirst(argv[1], findnormal, rec); r == 0; r = findnext(rec)) {
        if (matches++ == 0)
            first = std::chrono::duration<double>(clock::now() - start).count();
    }
    const double total = std::chrono::duration<double>(clock::now() - start).count();
    std::printf("%lu %.3f %.3f %ld\n", matches, first, total, peakkib());
    return 0;
}
