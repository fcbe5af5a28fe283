// mididump: prints every event of a Standard MIDI File in time order, one
// per line: absolute tick, real time in milliseconds, track, event.
//
// Built on midimerger, which delivers the events of all tracks as one
// stream; the handlers below only format what they are given. The listing's
// grammar is written down in mididump.1, and midiundump reads it back.
#include <tonkit/tonkit.h>

#include "programs.h"
#include "platform/process.h"
#include "platform/shownname.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

const char* const program = "mididump";

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: %s [--raw MASK] FILE\n"
                 "Prints the events of a Standard MIDI File in time order, one per line:\n"
                 "absolute tick, real time in milliseconds, track number, event.\n"
                 "Channels are numbered 1 to 16. FILE - reads standard input.\n"
                 "\n"
                 "  --raw MASK  deliver message groups undecoded (the reader's raw mode mask):\n"
                 "              0x10 notes, 0x20 poly pressure, 0x40 control changes,\n"
                 "              0x80 program changes, 0x100 channel pressure, 0x200 pitch\n"
                 "              bends, 0x400 meta events, long system exclusive and system\n"
                 "              messages, 0x408 all system exclusive too, 0x04 meta events\n"
                 "              as raw data, 0x01 no pitch bend range look-ahead\n"
                 "  --help      show this text\n"
                 "  --version   show the program's and the library's version\n"
                 "\n"
                 "The whole file is read into memory first, so that files of many tracks\n"
                 "are dumped as fast as files of one.\n"
                 "A file timed in SMPTE frames (negative division) shows its frames per\n"
                 "second and ticks per frame in the header line; its real time is counted\n"
                 "from frames, exactly and without regard to tempo events.\n"
                 "midiundump turns the listing back into a file.\n"
                 "\n"
                 "Exit status: 0 success, 1 the file could not be read or was not read to\n"
                 "its end (an error, or a pause too large to place), 2 bad arguments.\n",
                 program);
}

int badargs(const char* message, const char* what)
{
    return ::badargs(program, message + shownname(what, isterminal(stderr)));
}

// ---- the input, held in memory ----

// Reads all of path ("-": standard input) into data. The library's positions
// are 32-bit: a file of more than 2 GiB - 1 bytes is refused, unread. From a
// pipe, reading stops once its first bytes show that no header comes
// (readall). On failure why says what went wrong.
bool loadinput(const char* path, std::vector<uint8_t>& data, std::string& why)
{
    const bool standardinput = std::strcmp(path, "-") == 0;
    const int fd = standardinput ? 0 : ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        why = "it is a directory";
        if (!standardinput)
            ::close(fd);
        return false;
    }
    const bool regular = S_ISREG(st.st_mode);
    bool ok;
    if (regular && st.st_size > INT32_MAX) {
        ok = false;
        errno = EFBIG;
    } else {
        if (regular && st.st_size > 0)
            data.reserve(static_cast<size_t>(st.st_size));
        ok = readall(fd, data, !regular);
    }
    if (!ok)
        why = readerror(errno);
    if (!standardinput)
        ::close(fd);
    return ok;
}

// ---- formatting ----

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

// Writes length bytes as hex digits to out, a piece at a time: data of any
// length costs one small buffer, never a text as long as the data.
void puthex(FILE* out, uint32_t length, const uint8_t* data)
{
    static const char digits[] = "0123456789ABCDEF";
    char text[8192];
    while (length > 0) {
        const uint32_t piece = length < sizeof text / 2 ? length : sizeof text / 2;
        for (uint32_t i = 0; i < piece; ++i) {
            text[2 * i] = digits[data[i] >> 4];
            text[2 * i + 1] = digits[data[i] & 15];
        }
        std::fwrite(text, 1, 2 * piece, out);
        data += piece;
        length -= piece;
    }
}

// Data that the reader leaves where it is (longer than what one window can
// hand over) is taken from the block, in pieces; pos and length are the
// reader's, checked against the block.
void putblockhex(FILE* out, const std::vector<uint8_t>& block, int32_t pos, int32_t length)
{
    if (pos < 0 || length <= 0 || static_cast<size_t>(pos) >= block.size())
        return;
    const size_t left = block.size() - static_cast<size_t>(pos);
    const size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
    puthex(out, static_cast<uint32_t>(n), block.data() + pos);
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

// A division with bit 15 set counts SMPTE frames: the high byte is minus the
// frames per second (-29 stands for 30 drop-frame, 29.97 frames a second),
// the low byte the ticks per frame.
struct smptetiming {
    int fps = 0;            // as coded: 24, 25, 29 or 30 (any 1..128 is taken)
    int ticksperframe = 0;  // 0 leaves the time at 0, as division 0 does

    explicit smptetiming(int16_t division)
    {
        if (division >= 0)
            return;
        fps = -static_cast<int8_t>(static_cast<uint16_t>(division) >> 8);
        ticksperframe = static_cast<uint16_t>(division) & 0xFF;
    }
    bool smpte() const { return fps != 0; }
    // Whole milliseconds of ticks, exact: no tempo takes part.
    unsigned long long msec(uint32_t ticks) const
    {
        if (ticksperframe == 0)
            return 0;
        if (fps == 29)  // a frame lasts 1001/30000 s
            return static_cast<unsigned long long>(ticks) * 1001 /
                   (30ull * static_cast<unsigned>(ticksperframe));
        return static_cast<unsigned long long>(ticks) * 1000 /
               (static_cast<unsigned long long>(fps) * static_cast<unsigned>(ticksperframe));
    }
};

class dumper : public midimerger {
public:
    // Constructed without a file and then opened (see main), so that the
    // messages about the header reach this class's handlers.
    dumper(const char* shown, const std::vector<uint8_t>& block, FILE* out)
        : midimerger(nullptr, nullptr, 0), shown_(shown), block_(block), out_(out)
    {
    }

    unsigned long events = 0;
    int32_t announcedtracks = -1;  // as the header says; -1 before it is read
    bool outputfailed = false;

    // Messages name the file and the track; an error also the byte offset
    // of the event that failed.
    void error(const char* message) override
    {
        readermessage(program, shown_, track(), eventpos(), message, false);
    }
    void warning(const char* message) override
    {
        readermessage(program, shown_, track(), eventpos(), message, true);
    }

    // Called when the merger is opened and again when the merge starts.
    void header(int16_t format, uint16_t ntracks, int16_t division) override
    {
        if (announcedtracks >= 0 || outputfailed)
            return;
        announcedtracks = ntracks;
        timing_ = smptetiming(division);
        std::fprintf(out_, "header format=%d tracks=%d division=%d", format, ntracks, division);
        if (timing_.smpte())
            std::fprintf(out_, " fps=%s ticksperframe=%d",
                         timing_.fps == 29 ? "29.97" : std::to_string(timing_.fps).c_str(),
                         timing_.ticksperframe);
        std::fputc('\n', out_);
    }

    void rawevent(int16_t status, uint16_t length, const uint8_t* data) override
    {
        begin("rawevent status=%02X length=%u data=", static_cast<unsigned>(status), length);
        puthex(out_, length, data);
        end();
    }
    void rawfileevent(int16_t status, FILE*, int32_t pos, int32_t length) override
    {
        begin("rawfileevent status=%02X length=%ld data=", static_cast<unsigned>(status),
              static_cast<long>(length));
        putblockhex(out_, block_, pos, length);
        end();
    }
    void meta(int16_t type, uint16_t length, const uint8_t* data) override
    {
        begin("meta type=%02X length=%u data=", static_cast<unsigned>(type), length);
        puthex(out_, length, data);
        end();
    }
    void metafile(int16_t type, FILE*, int32_t pos, int32_t length) override
    {
        begin("metafile type=%02X length=%ld data=", static_cast<unsigned>(type),
              static_cast<long>(length));
        putblockhex(out_, block_, pos, length);
        end();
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
        begin("sysex length=%u data=", length);
        puthex(out_, length, data);
        end();
    }
    void sysexfile(FILE*, int32_t pos, int32_t length) override
    {
        begin("sysexfile length=%ld data=", static_cast<long>(length));
        putblockhex(out_, block_, pos, length);
        end();
    }
    void xgon() override { line("xgon"); }
    void gmon() override { line("gmon"); }
    void gsreset() override { line("gsreset"); }
    void gsexit() override { line("gsexit"); }

private:
    const char* shown_;  // the file's name as it may be printed on stderr
    const std::vector<uint8_t>& block_;
    FILE* out_;
    smptetiming timing_{0};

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
    // is kept by the reader as it goes (with division 0 it stays 0); SMPTE
    // timing is counted here from the frames.
    __attribute__((format(printf, 2, 3))) void begin(const char* format, ...)
    {
        const unsigned long long ms = timing_.smpte() ? timing_.msec(ticks()) : msec();
        std::fprintf(out_, "%10lu %10llu %3d  ", static_cast<unsigned long>(ticks()), ms, track());
        va_list args;
        va_start(args, format);
        std::vfprintf(out_, format, args);
        va_end(args);
    }
    void end()
    {
        std::fputc('\n', out_);
        ++events;
        // A full disk or a closed pipe ends the merge: the rest would be lost.
        if (std::ferror(out_)) {
            outputfailed = true;
            stoptrack();
        }
    }
    __attribute__((format(printf, 2, 3))) void line(const char* format, ...)
    {
        begin("%s", "");
        va_list args;
        va_start(args, format);
        std::vfprintf(out_, format, args);
        va_end(args);
        end();
    }
};

struct options {
    std::string path;
    uint16_t mask = 0;
};

// Fills opts from the command line; returns -1 to go on, else the exit
// status to leave with (help, version, bad arguments).
int parseargs(int argc, char** argv, options& opts)
{
    // --raw, with its mask behind '=' or in the next argument.
    const ownoptions own = [&](const std::string& arg, int& i) {
        if (arg != "--raw" && arg.rfind("--raw=", 0) != 0)
            return static_cast<int>(notmine);
        const char* value = arg.size() > 5 ? argv[i] + 6 : nullptr;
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
        opts.mask = static_cast<uint16_t>(m);
        return static_cast<int>(taken);
    };
    std::vector<std::string> files;
    const int status = readarguments(program, argc, argv, usage, own, 1, "FILE", files);
    if (status >= 0)
        return status;
    opts.path = files[0];
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    openstandardfds();
    options opts;
    const int status = parseargs(argc, argv, opts);
    if (status >= 0)
        return status;

    const std::string shown = shownoperand(opts.path, "standard input");

    // The merger jumps between tracks at nearly every event; from a block in
    // memory a jump costs nothing, from a file a seek and a read.
    std::vector<uint8_t> data;
    std::string why;
    if (!loadinput(opts.path.c_str(), data, why)) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", program, shown.c_str(), why.c_str());
        return 1;
    }
    static char outbuffer[1 << 16];
    std::setvbuf(stdout, outbuffer, _IOFBF, sizeof outbuffer);

    int ok;
    bool cut = false;
    {
        dumper d(shown.c_str(), data, stdout);
        d.setrawmask(opts.mask);
        // An empty file is still a source: it has no header, and says so.
        static uint8_t none[1];
        const int opened =
            d.open(data.empty() ? none : data.data(), static_cast<int32_t>(data.size()), 0);
        // A header that announces no tracks describes a complete, empty file.
        if (opened && d.announcedtracks == 0) {
            ok = 1;
        } else {
            ok = opened && d.readmidi();
        }
        if (d.outputfailed) {
            ok = 0;  // said below
        } else if (ok && d.cuttrack() != 0) {
            std::fprintf(stderr,
                         "%s: %s: track %d stopped at tick %lu: a pause too large to place; "
                         "the events after it are not shown\n",
                         program, shown.c_str(), d.cuttrack(),
                         static_cast<unsigned long>(d.cuttick()));
            cut = true;
        } else if (!ok) {
            std::fprintf(stderr, "%s: %s: not a valid midi file (%lu events shown)\n", program,
                         shown.c_str(), d.events);
        }
    }
    // A standard output closed at the start went to /dev/null.
    if (standardfdwasclosed(1) || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: error writing the output: %s\n", program,
                     std::strerror(standardfdwasclosed(1) ? EBADF : errno));
        return 1;
    }
    return ok && !cut ? 0 : 1;
}
