// The scanner's per-file work without its front end: a reader with a silent
// error(), readheader and readmidi in stream mode 0. Lets the library be
// profiled and compared with noxtune on the same files.
//
//   libscan FILE...
#include <tonkit/tonkit.h>

using namespace tonkit;

#include <cstdio>

using namespace tonkit;

namespace {
class checker : public midireader {
public:
    explicit checker(const char* path) : midireader(nullptr, nullptr, 0) { open(path, nullptr, 0); }
    void error(const char*) override {}
};
}  // namespace

int main(int argc, char** argv)
{
    unsigned clean = 0, noheader = 0, errors = 0;
    for (int i = 1; i < argc; ++i) {
        checker c(argv[i]);
        if (c.file() == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            continue;
        }
        if (!c.readheader())
            ++noheader;
        else if (!c.readmidi())
            ++errors;
        else
            ++clean;
    }
    std::printf("%u clean, %u without header, %u not valid\n", clean, noheader, errors);
    return 0;
}
