// mididump: prints every event of a Standard MIDI File in time order, one
// per line: absolute tick, real time in milliseconds, track, event.
//
// Built on midimerger, which delivers the events of all tracks as one
// stream; the handlers below only format what they are given.
#include <tonkit/tonkit.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const program = "mididump";

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: %s [--raw MASK] FILE\n"
                 "Prints the events of a Standard MIDI File in time order, one per line:\n"
                 "absolute tick, real time in milliseconds, track number, event.\n"
                 "Channels are numbered 1 to 16.\n"
                 "\n"
                 "  --raw MASK  deliver message groups undecoded (the reader's raw mode mask):\n"
                 "              0x10 notes, 0x20 poly pressure, 0x40 control changes,\n"
                 "              0x80 program changes, 0x100 channel pressure, 0x200 pitch\n"
                 "              bends, 0x400 meta events, long system exclusive and system\n"
                 "              messages, 0x408 all system exclusive too, 0x04 meta events\n"
                 "              as raw data, 0x01 no pitch bend range look-ahead\n"
                 "  --help      show this text\n"
                 "\n"
                 "Exit status: 0 success, 1 the file could not be read, 2 bad arguments.\n",
                 program);
}

// Texts are shown in double quotes; anything outside printable ASCII, and
// the quote and backslash themselves, is escaped so that a file's bytes
// never reach the terminal as control codes.
std::string quoted(uint16_t length, const uint8_t* data)
{
    std::string s = "\"";
    for (uint16_t i = 0; i < length; ++i) {
        const uint8_t c = data[i];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            s += esc;
        }
    }
    return s + "\"";
}

std::string hex(uint32_t length, const uint8_t* data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(length * 2);
    for (uint32_t i = 0; i < length; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

// Data that the reader leaves in the file (longer than its window) is read
// here directly; the file position is restored for the reader.
std::string filehex(FILE* file, int32_t pos, int32_t length)
{
    if (file == nullptr || length <= 0)
        return "";
    const long saved = std::ftell(file);
    std::string s;
    uint8_t block[4096];
    if (std::fseek(file, pos, SEEK_SET) == 0) {
        int32_t left = length;
        while (left > 0) {
            const size_t want = left < static_cast<int32_t>(sizeof block)
                                    ? static_cast<size_t>(left)
                                    : sizeof block;
            const size_t got = std::fread(block, 1, want, file);
            if (got == 0)
                break;
            s += hex(static_cast<uint32_t>(got), block);
            left -= static_cast<int32_t>(got);
        }
    }
    if (saved >= 0)
        std::fseek(file, saved, SEEK_SET);
    return s;
}

const char* controllername(int16_t controller)
{
    switch (controller) {
    case 0: return "bankselect";
    case 1: return "modulation";
    case 2: return "breath";
    case 4: return "footcontroller";
    case 5: return "portamentotime";
    case 6: return "dataentry";
    case 7: return "volume";
    case 10: return "pan";
    case 11: return "expression";
    case 32: return "bankselectlsb";
    case 64: return "sustain";
    case 91: return "reverb";
    case 93: return "chorus";
    case 96: return "dataincrement";
    case 97: return "datadecrement";
    case 100: return "rpnlsb";
    case 101: return "rpnmsb";
    default: return nullptr;
    }
}

class dumper : public midimerger {
public:
    dumper(const char* path, FILE* file) : midimerger(path, file, 0) {}

    unsigned long events = 0;

    // The merger reads the header once when it is opened (those messages
    // come from the library defaults) and again when the merge starts; the
    // second time says nothing new.
    int readheader() override
    {
        quiet_ = true;
        const int ok = midimerger::readheader();
        quiet_ = false;
        return ok;
    }
    void error(const char* message) override
    {
        if (!quiet_)
            midimerger::error(message);
    }
    void warning(const char* message) override
    {
        if (!quiet_)
            midimerger::warning(message);
    }

    void header(int16_t format, int16_t ntracks, int16_t division) override
    {
        std::printf("header format=%d tracks=%d division=%d\n", format, ntracks, division);
    }

    void rawevent(int16_t status, uint16_t length, const uint8_t* data) override
    {
        line("rawevent status=%02X length=%u data=%s", static_cast<unsigned>(status), length,
             hex(length, data).c_str());
    }
    void rawfileevent(int16_t status, FILE* file, int32_t pos, int32_t length) override
    {
        line("rawfileevent status=%02X length=%ld data=%s", static_cast<unsigned>(status),
             static_cast<long>(length), filehex(file, pos, length).c_str());
    }
    void meta(int16_t type, uint16_t length, const uint8_t* data) override
    {
        line("meta type=%02X length=%u data=%s", static_cast<unsigned>(type), length,
             hex(length, data).c_str());
    }
    void metafile(int16_t type, FILE* file, int32_t pos, int32_t length) override
    {
        line("metafile type=%02X length=%ld data=%s", static_cast<unsigned>(type),
             static_cast<long>(length), filehex(file, pos, length).c_str());
    }
    void text(int16_t type, uint16_t length, const char* name, const uint8_t* data) override
    {
        line("text type=%02X %s %s", static_cast<unsigned>(type), name ? name : "-",
             quoted(length, data).c_str());
    }
    void endoftrack() override { line("endoftrack"); }
    void channelprefix(int16_t channel) override
    {
        // The prefix byte is shown as stored (0 is the first channel).
        line("channelprefix channel=%d", channel);
    }
    void portprefix(int16_t port) override { line("portprefix port=%d", port); }
    void sequencenumber(uint16_t number) override { line("sequencenumber number=%u", number); }
    void smpteoffset(int16_t rate, int16_t hours, int16_t minutes, int16_t seconds,
                     int16_t frames, int16_t subframes) override
    {
        line("smpteoffset rate=%d hours=%d minutes=%d seconds=%d frames=%d subframes=%d", rate,
             hours, minutes, seconds, frames, subframes);
    }
    void timesignature(int16_t numerator, uint16_t denominator, int16_t clocks,
                       int16_t thirtyseconds) override
    {
        line("timesignature numerator=%d denominator=%u clocks=%d thirtyseconds=%d", numerator,
             denominator, clocks, thirtyseconds);
    }
    void tempo(int32_t msperbeat) override { line("tempo microseconds=%ld", static_cast<long>(msperbeat)); }
    void keysignature(int16_t sharpsflats, int16_t minor) override
    {
        line("keysignature sharpsflats=%d minor=%d", sharpsflats, minor);
    }
    void programchange(int16_t channel, int16_t program) override
    {
        line("programchange ch=%d program=%d %s", channel + 1, program,
             quotedname(programname(program, channel)).c_str());
    }
    // Every controller arrives here: the named controller handlers fall back
    // to control() in the base class.
    void control(int16_t channel, int16_t controller, int16_t value) override
    {
        const char* name = controllername(controller);
        line("control ch=%d controller=%d%s%s value=%d", channel + 1, controller,
             name ? " " : "", name ? name : "", value);
    }
    void pitchbendrange(int16_t channel, int16_t value) override
    {
        line("pitchbendrange ch=%d value=%d", channel + 1, value);
    }
    void noteon(int16_t channel, int16_t note, int16_t velocity) override
    {
        line("noteon ch=%d note=%d %s velocity=%d", channel + 1, note, notelabel(channel, note).c_str(),
             velocity);
    }
    void noteoff(int16_t channel, int16_t note, int16_t velocity) override
    {
        line("noteoff ch=%d note=%d %s velocity=%d", channel + 1, note,
             notelabel(channel, note).c_str(), velocity);
    }
    void pitchbend(int16_t channel, uint16_t value) override
    {
        line("pitchbend ch=%d value=%u", channel + 1, value);
    }
    void polypressure(int16_t channel, int16_t note, int16_t pressure) override
    {
        line("polypressure ch=%d note=%d %s pressure=%d", channel + 1, note,
             notelabel(channel, note).c_str(), pressure);
    }
    void channelpressure(int16_t channel, int16_t pressure) override
    {
        line("channelpressure ch=%d pressure=%d", channel + 1, pressure);
    }
    void songposition(uint16_t position) override { line("songposition position=%u", position); }
    void songselect(int16_t song) override { line("songselect song=%d", song); }
    void tunerequest() override { line("tunerequest"); }
    void timingclock() override { line("timingclock"); }
    void realtimestart() override { line("realtimestart"); }
    void realtimecontinue() override { line("realtimecontinue"); }
    void realtimestop() override { line("realtimestop"); }
    void activesensing() override { line("activesensing"); }
    void sysex(uint16_t length, const uint8_t* data) override
    {
        line("sysex length=%u data=%s", length, hex(length, data).c_str());
    }
    void sysexfile(FILE* file, int32_t pos, int32_t length) override
    {
        line("sysexfile length=%ld data=%s", static_cast<long>(length),
             filehex(file, pos, length).c_str());
    }
    void xgon() override { line("xgon"); }
    void gmon() override { line("gmon"); }
    void gsreset() override { line("gsreset"); }
    void gsexit() override { line("gsexit"); }

private:
    bool quiet_ = false;

    // Names with spaces are quoted so that every line splits into fields.
    static std::string quotedname(const char* name)
    {
        const size_t n = std::strlen(name);
        bool plain = n > 0;
        for (size_t i = 0; i < n; ++i)
            if (name[i] <= ' ' || name[i] >= 0x7F || name[i] == '"' || name[i] == '\\')
                plain = false;
        if (plain)
            return name;
        return quoted(static_cast<uint16_t>(n < 0xFFFF ? n : 0xFFFF),
                      reinterpret_cast<const uint8_t*>(name));
    }
    // Channel index 9 is the General MIDI percussion channel.
    static std::string notelabel(int16_t channel, int16_t note)
    {
        return quotedname(channel == 9 ? drumname(note) : notename(note));
    }

    // One event: absolute tick, milliseconds, track, then the text. msec()
    // is kept by the reader as it goes; with division 0 it stays 0.
    __attribute__((format(printf, 2, 3))) void line(const char* format, ...)
    {
        std::printf("%10lu %10lu %3d  ", static_cast<unsigned long>(ticks()),
                    static_cast<unsigned long>(msec()), track());
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
        std::putchar('\n');
        ++events;
    }
};

int badargs(const char* message, const char* what)
{
    std::fprintf(stderr, "%s: %s%s\nTry '%s --help'.\n", program, message, what, program);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = nullptr;
    uint16_t mask = 0;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            usage(stdout);
            return 0;
        } else if (options && (std::strcmp(arg, "--raw") == 0 || std::strncmp(arg, "--raw=", 6) == 0)) {
            const char* value = arg[5] == '=' ? arg + 6 : nullptr;
            if (value == nullptr) {
                if (i + 1 >= argc)
                    return badargs("--raw needs a mask", "");
                value = argv[++i];
            }
            char* end = nullptr;
            errno = 0;
            const unsigned long m = std::strtoul(value, &end, 0);
            if (*value == '\0' || *value == '-' || *end != '\0' || errno != 0 || m > 0xFFFF)
                return badargs("--raw needs a mask from 0 to 0xFFFF, not ", value);
            mask = static_cast<uint16_t>(m);
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            return badargs("unknown option ", arg);
        } else if (path == nullptr) {
            path = arg;
        } else {
            return badargs("only one file can be dumped; extra argument ", arg);
        }
    }
    if (path == nullptr)
        return badargs("no file given", "");

    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", program, path, std::strerror(errno));
        return 1;
    }
    int ok;
    {
        dumper d(path, file);
        d.setrawmask(mask);
        ok = d.readmidi();
        if (!ok)
            std::fprintf(stderr, "%s: %s: not a valid midi file (%lu events shown)\n", program, path,
                         d.events);
    }
    std::fclose(file);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: error writing the output\n", program);
        return 1;
    }
    return ok ? 0 : 1;
}
