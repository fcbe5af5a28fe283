// midicopy: copies a Standard MIDI File event by event through midicopier,
// moving channels to others or dropping them on the way.
//
// The copy is made in a temporary file and reaches OUT only once it is
// complete and reads back whole (outputfile.h says how each kind of OUT is
// treated), so a failed copy never leaves a half-written OUT behind. A copy
// that kept its input's pauses and tracks is known to read back whole; only
// one whose dropped events joined pauses, or whose input had a track ended
// by a large pause, is read again.
#include <tonkit/tonkit.h>

#include "programs.h"
#include "outputfile.h"
#include "platform/process.h"
#include "platform/shownname.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

const char* const program = "midicopy";

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: %s IN OUT [--map SRC:DST]... [--drop CH]...\n"
                 "Copies the Standard MIDI File IN to OUT event by event.\n"
                 "Channels are numbered 1 to 16; the options apply in the order given.\n"
                 "IN - reads standard input, OUT - writes standard output.\n"
                 "\n"
                 "  --map SRC:DST  write the events of channel SRC on channel DST\n"
                 "                 (several channels may go to one; this also undoes --drop)\n"
                 "  --drop CH      leave out the channel events of channel CH\n"
                 "  --help         show this text\n"
                 "  --version      show the program's and the library's version\n"
                 "\n"
                 "OUT changes only when the whole copy succeeded and reads back whole; IN is\n"
                 "never overwritten, and nothing of an unfinished copy is left behind.\n"
                 "An existing file keeps its mode, owner and group; where a rename would lose\n"
                 "its other hard links, its owner or group, or the folder may not be written,\n"
                 "the copy is written into the file itself, which keeps its inode and all.\n"
                 "A link OUT stays a link (its target gets the copy; another user's link in\n"
                 "a sticky folder is refused). A device, FIFO, /dev/stdout or /dev/fd/N gets\n"
                 "the bytes written into it; a directory, block device, socket, terminal or\n"
                 "a file you may not write is refused.\n"
                 "Exit status: 0 success, 1 a file could not be read or written, or IN was\n"
                 "not read to its end, 2 bad arguments or an OUT refused.\n",
                 program);
}

int badargs(const std::string& message) { return ::badargs(program, message); }

// A channel number 1..16 as typed, or -1.
int channelarg(const std::string& text)
{
    if (text.empty() || text.size() > 2)
        return -1;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 16 ? n : -1;
}

struct mapping {
    int source;  // 0..15
    int target;  // 0..15, or -1 to drop
};

struct options {
    std::string in, out;
    std::vector<mapping> mappings;
};

// One --map or --drop value; returns goon to go on, else the exit status.
int channeloption(bool map, const std::string& value, options& opts)
{
    if (map) {
        const size_t colon = value.find(':');
        const int src = colon == std::string::npos ? -1 : channelarg(value.substr(0, colon));
        const int dst = colon == std::string::npos ? -1 : channelarg(value.substr(colon + 1));
        if (src < 0 || dst < 0)
            return badargs("--map needs SRC:DST with channels 1 to 16, not '" +
                           shownname(value.c_str(), isterminal(stderr)) + "'");
        opts.mappings.push_back({src - 1, dst - 1});
    } else {
        const int ch = channelarg(value);
        if (ch < 0)
            return badargs("--drop needs a channel from 1 to 16, not '" +
                           shownname(value.c_str(), isterminal(stderr)) + "'");
        opts.mappings.push_back({ch - 1, -1});
    }
    return goon;
}

// Fills opts from the command line; returns goon to go on, else the exit
// status to leave with (help, version, bad arguments).
int parseargs(int argc, char** argv, options& opts)
{
    // --map and --drop, with their value behind '=' or in the next argument.
    const ownoptions own = [&](const std::string& arg, int& i) {
        const bool map = arg == "--map" || arg.rfind("--map=", 0) == 0;
        const bool drop = arg == "--drop" || arg.rfind("--drop=", 0) == 0;
        if (!map && !drop)
            return notmine;
        const size_t eq = arg.find('=');
        std::string value;
        if (eq != std::string::npos)
            value = arg.substr(eq + 1);
        else if (i + 1 < argc)
            value = argv[++i];
        else
            return badargs(map ? "--map needs SRC:DST" : "--drop needs a channel");
        const int status = channeloption(map, value, opts);
        return status == goon ? taken : status;
    };
    std::vector<std::string> files;
    const int status = readarguments(program, argc, argv, usage, own, 2, "IN and OUT", files);
    if (status != goon)
        return status;
    opts.in = files[0];
    opts.out = files[1];
    return goon;
}

// The input, opened for the copier. The reader jumps about in its file, so
// standard input, a pipe or a FIFO is first read into memory.
class input {
public:
    ~input()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    FILE* file() const { return file_; }
    const struct stat& status() const { return status_; }

    // Opens name ("-": standard input); false after a message.
    bool open(const std::string& name, const std::string& shown)
    {
        const bool standardinput = name == "-";
        const int fd =
            standardinput ? dup(0) : ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &status_) != 0) {
            std::fprintf(stderr, "%s: cannot read %s: %s\n", program, shown.c_str(),
                         std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        if (S_ISDIR(status_.st_mode)) {
            std::fprintf(stderr, "%s: cannot read %s: it is a directory\n", program, shown.c_str());
            ::close(fd);
            return false;
        }
        // The library's positions are 32-bit: a longer file is refused
        // rather than copied in part.
        if (S_ISREG(status_.st_mode) && status_.st_size > INT32_MAX) {
            ::close(fd);
            errno = EFBIG;
        } else if (S_ISREG(status_.st_mode)) {
            file_ = fdopen(fd, "rb");
            if (file_ == nullptr)
                ::close(fd);
            else
                givebuffer(file_, buffer_);
        } else {
            file_ = slurp(fd);
            ::close(fd);
        }
        if (file_ == nullptr) {
            const int error = errno;
            std::fprintf(stderr, "%s: cannot read %s: %s\n", program, shown.c_str(),
                         readerror(error).c_str());
            return false;
        }
        return true;
    }

private:
    FILE* file_ = nullptr;
    struct stat status_ {};
    std::vector<uint8_t> data_;
    std::vector<char> buffer_;  // file_'s, closed before it goes

    FILE* slurp(int fd)
    {
        if (!readall(fd, data_, true))
            return nullptr;
        static uint8_t none[1];
        return fmemopen(data_.empty() ? none : data_.data(), data_.size(), "rb");
    }
};

// The copier's messages name the input, the track and, for an error, the
// event's byte offset.
class copier : public midicopier {
public:
    copier(const char* shown, FILE* file) : midicopier(shown, file), shown_(shown) {}
    void error(const char* message) override
    {
        readermessage(program, shown_, track(), eventpos(), message, false);
    }
    void warning(const char* message) override
    {
        readermessage(program, shown_, track(), eventpos(), message, true);
    }
    // Data left in the file is copied from there; data the file ends inside
    // would come out shorter than its length field, so the copy fails.
    void rawfileevent(int16_t status, FILE* file, int32_t pos, int32_t length) override
    {
        checkwhole(pos, length);
        midicopier::rawfileevent(status, file, pos, length);
    }
    void metafile(int16_t type, FILE* file, int32_t pos, int32_t length) override
    {
        checkwhole(pos, length);
        midicopier::metafile(type, file, pos, length);
    }
    void sysexfile(FILE* file, int32_t pos, int32_t length) override
    {
        checkwhole(pos, length);
        midicopier::sysexfile(file, pos, length);
    }
    // A pause that ended a track, even one with nothing left after it: the
    // copy's track then goes on to the end of track the writer adds, and
    // only reading it back tells whether its reader sees a cut track.
    void largepause(uint32_t delta) override
    {
        paused = true;
        midicopier::largepause(delta);
    }
    bool cutbyend = false;
    bool paused = false;

private:
    const char* shown_;

    void checkwhole(int32_t pos, int32_t length)
    {
        if (cutbytheend(program, shown_, track(), eventpos(), pos, length, midilength()))
            cutbyend = true;
    }
};

// Copies in to the output's temporary file; 0, or 1 after a message.
// check tells whether the copy must be read back: where it joined delta
// times (a dropped event between them) its pauses are not all the input's,
// and where a large pause ended a track the copy's track is not the
// input's; only reading it back can tell whether a pause now cuts a track.
int copy(const options& opts, const input& in, const std::string& shownin, outputfile& out,
         bool& check)
{
    // Its failures name OUT, once: the copier stops at the first.
    outputwriter w(out);
    copier c(shownin.c_str(), in.file());
    c.setwriter(&w);
    for (const mapping& m : opts.mappings) {
        if (m.target < 0)
            c.disablechannel(static_cast<int16_t>(m.source));
        else
            c.mapchannel(static_cast<int16_t>(m.source), static_cast<int16_t>(m.target));
    }
    const int copied = c.readmidi();
    check = w.joineddeltas() != 0 || c.paused;
    const int finished = w.finish();
    if (w.failed || !finished) {
        if (!w.failed)
            std::fprintf(stderr, "%s: %s: the copy could not be written; %s left unchanged\n",
                         program, out.shown().c_str(), out.shown().c_str());
        return 1;
    }
    if (!copied || c.cutbyend) {
        std::fprintf(stderr, "%s: %s: not a valid midi file; %s left unchanged\n", program,
                     shownin.c_str(), out.shown().c_str());
        return 1;
    }
    if (c.cuttrack() != 0) {
        std::fprintf(stderr,
                     "%s: %s: track %d stops at tick %lu, a pause too large to place, before "
                     "its end; %s left unchanged\n",
                     program, shownin.c_str(), c.cuttrack(),
                     static_cast<unsigned long>(c.cuttick()), out.shown().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

static int work(int argc, char** argv)
{
    openstandardfds();
    options opts;
    const int status = parseargs(argc, argv, opts);
    if (status != goon)
        return status;

    const std::string shownin = shownoperand(opts.in, "standard input");
    input in;
    if (!in.open(opts.in, shownin))
        return 1;
    outputfile out(program, opts.out.c_str());
    if (const int refused = out.prepare(&in.status()))
        return refused;
    bool check = true;
    if (const int failed = copy(opts, in, shownin, out, check))
        return failed;  // out removes the temporary file
    // A whole copy with the input's pauses and tracks reads back as the
    // input did.
    return out.commit(check);
}

int main(int argc, char** argv) { return runprogram(program, work, argc, argv); }
