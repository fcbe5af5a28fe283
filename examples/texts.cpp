// texts: prints the texts of a file (names, lyrics, markers...: meta types 1
// to 15) in time order, each with its track, tick and type, as UTF-8 read
// from a character set: ISO-8859-1 unless one is named ("CP1252",
// "SHIFT_JIS"). Control characters are shown as \uXXXX, so that no text
// can drive a terminal. A text that does not convert is reported; the
// status is then 1.
//   texts FILE [CHARSET]
#include <tonkit/tonkit.h>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const char* charset = argc == 3 ? argv[2] : "ISO-8859-1";
    std::string text, why;
    if (argc < 2 || argc > 3 || !tonkit::toutf8(nullptr, 0, charset, text, why)) {
        std::fprintf(stderr, "usage: texts FILE [CHARSET]%s%s\n", why.empty() ? "" : ": ",
                     why.c_str());
        return 2;
    }
    tonkit::midisong song;
    if (!song.load(argv[1]))
        return 1;
    int status = 0;
    tonkit::songwalk walk(song);
    for (const tonkit::songstep& s : walk) {
        if (!s.event->istext())
            continue;
        std::printf("track %zu, tick %lu, type %d: ", s.track + 1,
                    static_cast<unsigned long>(s.tick), s.event->metatype());
        if (!tonkit::textutf8(*s.event, charset, text, why)) {
            std::printf("(does not convert)\n");
            std::fprintf(stderr, "texts: track %zu, tick %lu: %s\n", s.track + 1,
                         static_cast<unsigned long>(s.tick), why.c_str());
            status = 1;
            continue;
        }
        for (size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            const unsigned char c1 = c == 0xC2 && i + 1 < text.size() ? text[i + 1] : 0;
            if (c < 0x20 || c == 0x7F || (c1 >= 0x80 && c1 <= 0x9F))
                std::printf("\\u%04X", c1 != 0 ? text[++i] & 0xFF : c);  // C0, DEL, C1
            else
                std::putchar(c);
        }
        std::putchar('\n');
    }
    return status;
}
