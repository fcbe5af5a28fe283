// Parses a small file held in memory and checks what the handlers saw.
#include <tonkit/tonkit.h>

#include <cstdio>
#include <cstring>

namespace {

class notecounter : public tonkit::midireader {
public:
    using midireader::midireader;
    int notes = 0;
    void noteon(int16_t, int16_t, int16_t) override { ++notes; }
};

uint8_t song[] = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    'M', 'T', 'r', 'k', 0, 0, 0, 19,
    0x00, 0x90, 60, 100,  // note on
    0x60, 0x80, 60, 0,    // note off
    0x00, 0x90, 64, 100,  // note on
    0x60, 64, 0,          // note on with velocity 0 (running status): a note off
    0x00, 0xFF, 0x2F, 0x00,
};

}  // namespace

int main()
{
    notecounter reader(song, static_cast<int32_t>(sizeof song), 0);
    const int ok = reader.readmidi();
    std::printf("%s: %d notes\n", tonkit::midireader::version(), reader.notes);
    if (!ok || reader.notes != 2 || std::strncmp(tonkit::midireader::version(), "tonkit", 6) != 0)
        return 1;
    return 0;
}
