// The part of the README snippets' program that is not from the README: it
// runs them in a folder of its own, each reading what the one before wrote.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A reader that counts what it finds and fails on any message.
class counter : public tonkit::midireader {
public:
    explicit counter(const char* path) : midireader(path, nullptr, 0) {}
    int notes = 0;
    int messages = 0;
    void noteon(int16_t, int16_t, int16_t) override { ++notes; }
    void error(const char*) override { ++messages; }
    void warning(const char*) override { ++messages; }
};

int notesin(const char* path)
{
    counter c(path);
    return c.readmidi() == 1 && c.messages == 0 ? c.notes : -1;
}

}  // namespace

int main()
{
    char folder[] = "/tmp/tonkit-readme-XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        std::perror("readme_snippets: a folder of its own");
        return 1;
    }
    int failures = 0;
    if (writing() != 0 || notesin("scale.mid") != 13) {
        std::fprintf(stderr, "the writing snippet did not write its 13 notes\n");
        ++failures;
    }
    std::rename("scale.mid", "in.mid");
    if (copying() != 0 || notesin("out.mid") != 13) {
        std::fprintf(stderr, "the copying snippet did not copy its 13 notes\n");
        ++failures;
    }
    std::rename("out.mid", "song.mid");
    if (merging() != 0) {
        std::fprintf(stderr, "the merging snippet failed\n");
        ++failures;
    }
    if (lister() != 0) {
        std::fprintf(stderr, "the header-messages snippet failed\n");
        ++failures;
    }
    if (songs() != 0 || notesin("transposed.mid") != 13) {
        std::fprintf(stderr, "the songs snippet did not save its 13 notes\n");
        ++failures;
    }
    if (views() != 0 || notesin("format0.mid") != 13) {
        std::fprintf(stderr, "the views snippet did not merge its 13 notes\n");
        ++failures;
    }
    if (events() != 0) {
        std::fprintf(stderr, "the events snippet failed\n");
        ++failures;
    }
    if (names() != 0) {
        std::fprintf(stderr, "the names snippet failed\n");
        ++failures;
    }
    // Only what the snippets made here, then the folder.
    for (const char* made :
         {"in.mid", "song.mid", "scale.mid", "out.mid", "transposed.mid", "format0.mid"})
        unlink(made);
    if (chdir("/") != 0 || rmdir(folder) != 0) {
        std::perror("readme_snippets: removing its folder");
        ++failures;
    }
    std::printf("%d of 8 README snippets failed\n", failures);
    return failures == 0 ? 0 : 1;
}
