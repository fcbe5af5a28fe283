// Parses a small file held in memory and checks what the handlers saw, the
// names they give and the time; walks a small tree of folders; saves a song
// by path. Built with -Wall -Wextra -Wshadow.
#include <tonkit/tonkit.h>
#include "dirwalk/dirwalker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

class notecounter : public tonkit::midireader {
public:
    using midireader::midireader;
    int notes = 0;
    uint64_t lastmicros = 0;
    char names[2][tonkit::namesize] = {};
    void noteon(int16_t, int16_t note, int16_t) override
    {
        if (notes < 2)
            tonkit::notename(note, names[notes], sizeof names[notes]);
        ++notes;
        lastmicros = micros();
    }
};

uint8_t song[] = {
    'M',  'T',  'h',  'd',  0,   0, 0, 6, 0,  0,    0,    1,  0,
    96,   'M',  'T',  'r',  'k', 0, 0, 0, 19, 0x00, 0x90, 60, 100,  // note on
    0x60, 0x80, 60,   0,                                            // note off
    0x00, 0x90, 64,   100,                                          // note on
    0x60, 64,   0,  // note on with velocity 0 (running status): a note off
    0x00, 0xFF, 0x2F, 0x00,
};

// Every .mid below a scratch folder, in walk order: a folder's files, then
// its folders.
bool walks()
{
    char top[] = "/tmp/tonkit-consumer-XXXXXX";
    if (mkdtemp(top) == nullptr)
        return false;
    const std::string t = top;
    mkdir((t + "/sub").c_str(), 0755);
    for (const char* name : {"/sub/b.mid", "/a.mid", "/c.txt"})
        std::fclose(std::fopen((t + name).c_str(), "w"));
    std::string seen;
    tonkit::dirwalker w;
    for (int r = w.first((t + "/*.mid").c_str(), tonkit::dirwalker::recurse); r == 0; r = w.next())
        seen += std::string(w.path() + t.size()) + " ";
    std::printf("walked: %s\n", seen.c_str());
    for (const char* name : {"/sub/b.mid", "/sub", "/a.mid", "/c.txt", ""})
        std::remove((t + name).c_str());
    return seen == "/a.mid /sub/b.mid ";
}

// A song saved by path over a file of its own and loaded back: the save
// reaches the system through the platform layer, which the package brings.
bool saves()
{
    char top[] = "/tmp/tonkit-consumer-XXXXXX";
    if (mkdtemp(top) == nullptr)
        return false;
    const std::string path = std::string(top) + "/song.mid";
    std::fclose(std::fopen(path.c_str(), "w"));
    tonkit::midisong loaded;
    bool ok = loaded.load(song, sizeof song) && loaded.save(path.c_str());
    tonkit::midisong again;
    ok = ok && again.load(path.c_str()) && again.eventcount() == loaded.eventcount();
    std::printf("saved: %s\n", ok ? "yes" : "no");
    std::remove(path.c_str());
    std::remove(top);
    return ok;
}

}  // namespace

int main()
{
    if (!walks() || !saves())
        return 1;
    notecounter reader(song, static_cast<int32_t>(sizeof song), 0);
    const int ok = reader.readmidi();
    std::printf("%s: %d notes, %s and %s, the last at %llu us\n", tonkit::midireader::version(),
                reader.notes, reader.names[0], reader.names[1],
                static_cast<unsigned long long>(reader.lastmicros));
    if (!ok || reader.notes != 2 || std::strncmp(tonkit::midireader::version(), "tonkit", 6) != 0)
        return 1;
    // 96 ticks of 120 bpm at 96 ticks a beat: half a second.
    if (std::strcmp(reader.names[1], "e4") != 0 || reader.lastmicros != 500000)
        return 1;
    // The standard names, and the library's own display texts beside them.
    if (std::strcmp(tonkit::gmprogramname(0), "Acoustic Grand Piano") != 0 ||
        std::strcmp(tonkit::gmdrumname(42), "Closed Hi Hat") != 0 ||
        tonkit::gmdrumname(82) != nullptr || std::strcmp(tonkit::programname(0, 0), "Piano") != 0)
        return 1;
    return 0;
}
