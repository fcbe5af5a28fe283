// midifix: writes a Standard MIDI File that every reader reads whole from
// a broken or odd one, keeping everything that can be kept, and says each
// change it made, with its track and byte.
//
// A file that needs nothing comes back byte for byte. Otherwise the file is
// read track by track (mend.h says how), every event kept is written again
// through the library's writer, and the result is read back, as the
// library's readers read it, before it reaches OUT by the rules every tool
// follows (outputfile.h): OUT stays as it was on any failure.
#include <tonkit/tonkit.h>

#include "mend.h"
#include "outputfile.h"
#include "programs.h"
#include "platform/process.h"
#include "platform/shownname.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace tonkit::platform;
using namespace tonkit;

namespace {

const char* const program = "midifix";

// Exit statuses: OUT written with everything kept, written with losses,
// not written.
enum : int { written = 0, withlosses = 1, notwritten = 2 };

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: %s [options] IN OUT\n"
                 "Writes to OUT a Standard MIDI File that every reader reads whole, made from\n"
                 "the broken or odd file IN, keeping everything that can be kept; each change\n"
                 "is said on standard error with its track and byte. A file that needs no\n"
                 "change is written byte for byte (\"nothing to mend\").\n"
                 "IN - reads standard input, OUT - writes standard output.\n"
                 "\n"
                 "  --drop-bad       drop an event with data bytes of 0x80 and above instead of\n"
                 "                   clipping them to 0x7F (as mido's clip=True does)\n"
                 "  --keep-trailing  keep the bytes after the last track behind it\n"
                 "  --keep-unknown   keep chunks of unknown tags, behind the tracks\n"
                 "  --drop-unknown   drop chunks of unknown tags (the default)\n"
                 "  --json           say the changes as JSON lines on standard error\n"
                 "  --help           show this text\n"
                 "  --version        show the program's and the library's version\n"
                 "\n"
                 "Mended: a header behind a RIFF or MacBinary wrapper or stray bytes, its length,\n"
                 "format and track count; chunk lengths that run past the file or the end of\n"
                 "track; tracks cut off (ended after their last whole event) or without an end\n"
                 "of track; bytes after an end of track, stray bytes between chunks, bytes after\n"
                 "the last track; real-time bytes and statuses readers refuse; data bytes of\n"
                 "0x80 and above; meta events readers cannot decode (dropped); system exclusive\n"
                 "messages without a final F7 or a length field; running status after a system\n"
                 "message; quantities that do not end; pauses readers cannot place (the track\n"
                 "ends there). See man midifix.\n"
                 "\n"
                 "OUT changes only when the whole result is written and reads back whole; IN is\n"
                 "never overwritten. OUT is treated as midicopy treats it (see man midicopy).\n"
                 "Exit status: 0 OUT written, nothing lost; 1 OUT written, events or bytes of\n"
                 "the tracks lost (the changes say which); 2 nothing written: no MIDI header\n"
                 "in IN, IN could not be read, OUT refused or not written, or bad arguments.\n",
                 program);
}

struct options {
    std::string in, out;
    mendoptions mend;
    bool json = false;
};

int parseargs(int argc, char** argv, options& opts)
{
    const ownoptions own = [&](const std::string& arg, int&) {
        if (arg == "--keep-trailing")
            opts.mend.keeptrailing = true;
        else if (arg == "--keep-unknown")
            opts.mend.keepunknown = true;
        else if (arg == "--drop-unknown")
            opts.mend.keepunknown = false;
        else if (arg == "--drop-bad")
            opts.mend.dropbad = true;
        else if (arg == "--json")
            opts.json = true;
        else
            return notmine;
        return taken;
    };
    std::vector<std::string> files;
    const int status = readarguments(program, argc, argv, usage, own, 2, "IN and OUT", files);
    if (status != goon)
        return status;
    opts.in = files[0];
    opts.out = files[1];
    return goon;
}

std::string jsonnumber(int64_t n, bool known)
{
    return known ? std::to_string(n) : std::string("null");
}

// The report on standard error: a line per change, then the outcome.
class report {
public:
    report(const options& opts, std::string shownin)
        : json_(opts.json), in_(opts.in), shownin_(std::move(shownin))
    {}

    void say(const change& c) const
    {
        if (json_) {
            std::fprintf(
                stderr,
                "{\"file\":\"%s\",\"change\":\"%s\",\"track\":%s,\"offset\":%s,"
                "\"length\":%lld,\"tick\":%s,\"dropped\":%lu,\"lost\":%s,\"text\":\"%s\"}\n",
                tonkit::platform::jsonstring(in_).c_str(), c.what.c_str(),
                jsonnumber(c.track, c.track > 0).c_str(),
                jsonnumber(c.offset, c.offset >= 0).c_str(), static_cast<long long>(c.length),
                jsonnumber(c.tick, c.tick >= 0).c_str(), static_cast<unsigned long>(c.dropped),
                c.lost ? "true" : "false", tonkit::platform::jsonstring(c.text).c_str());
            return;
        }
        std::string where;
        if (c.track > 0)
            where = "track " + std::to_string(c.track) + ", ";
        if (c.offset >= 0)
            where += "byte " + std::to_string(c.offset) + ": ";
        else if (!where.empty())
            where.replace(where.size() - 2, 2, ": ");
        std::fprintf(stderr, "%s: %s: %s%s\n", program, shownin_.c_str(), where.c_str(),
                     c.text.c_str());
    }
    // The outcome: what was done, with the exit status it gives.
    int outcome(int status, const std::string& text, size_t changes, uint64_t dropped) const
    {
        if (json_) {
            static const char* const names[] = {"written", "written with losses", "not written"};
            std::fprintf(stderr,
                         "{\"file\":\"%s\",\"result\":\"%s\",\"changes\":%lu,\"dropped\":%llu,"
                         "\"status\":%d,\"text\":\"%s\"}\n",
                         tonkit::platform::jsonstring(in_).c_str(), names[status],
                         static_cast<unsigned long>(changes),
                         static_cast<unsigned long long>(dropped), status,
                         tonkit::platform::jsonstring(text).c_str());
        } else {
            std::fprintf(stderr, "%s: %s: %s\n", program, shownin_.c_str(), text.c_str());
        }
        return status;
    }

private:
    bool json_;
    std::string in_;
    std::string shownin_;
};

// A writer into a scratch file of the program's own, silent: finish() tells.
class scratchwriter : public midiwriter {
public:
    explicit scratchwriter(FILE* file) : midiwriter(nullptr, file) {}
    void error(const char*) override {}
    void warning(const char*) override {}
};

// Everything file holds, read from its start.
bool filebytes(FILE* file, std::vector<uint8_t>& out)
{
    out.clear();
    std::rewind(file);
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        out.insert(out.end(), block, block + n);
    return std::ferror(file) == 0;
}

// The mended file, made in a scratch file (unnamed, used only through its
// stream) until every track reads whole: where a pause that the whole file
// shows readers cannot place ends a track early, that track ends there and
// the file is made again. True with the bytes in mended; false after a
// message.
bool mendbytes(const std::vector<uint8_t>& data, const options& opts, const std::string& shownin,
               mendfile& file, std::vector<outtrack>& tracks, std::vector<uint8_t>& mended)
{
    for (;;) {
        FILE* scratch = std::tmpfile();
        if (scratch == nullptr) {
            std::fprintf(stderr, "%s: cannot make a scratch file: %s; nothing written\n", program,
                         std::strerror(errno));
            return false;
        }
        bool made;
        {
            scratchwriter w(scratch);
            writemended(w, data, opts.mend, file, tracks);
            made = w.finish() == 1 && filebytes(scratch, mended);
        }
        const int error = errno;
        std::fclose(scratch);
        if (!made) {
            std::fprintf(stderr, "%s: cannot write a scratch file: %s; nothing written\n", program,
                         std::strerror(error));
            return false;
        }
        const int checked = checkpauses(mended, file, tracks);
        if (checked == 1)
            return true;
        if (checked < 0) {
            std::fprintf(stderr,
                         "%s: %s: the mended file does not read back whole; nothing "
                         "written\n",
                         program, shownin.c_str());
            return false;
        }
    }
}

// Puts bytes into OUT; 0, or the status after a message.
int place(const std::vector<uint8_t>& bytes, outputfile& out)
{
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.file()) != bytes.size()) {
        std::fprintf(stderr, "%s: %s: %s; %s left unchanged\n", program, out.shown().c_str(),
                     std::strerror(errno), out.shown().c_str());
        return 2;
    }
    return out.commit(true) == 0 ? 0 : 2;
}

int work(int argc, char** argv)
{
    openstandardfds();
    options opts;
    if (const int status = parseargs(argc, argv, opts); status != goon)
        return status;
    const std::string shownin = shownoperand(opts.in, "standard input");
    const report said(opts, shownin);

    std::vector<uint8_t> data;
    std::string why;
    struct stat status {};
    if (!loadinput(opts.in.c_str(), data, why, &status)) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, shownin.c_str(), why.c_str());
        return notwritten;
    }
    mendfile file;
    readlayout(data, opts.mend, file);
    if (file.header < 0)
        return said.outcome(notwritten, "no MIDI header: nothing written", 0, 0);
    std::vector<outtrack> tracks = planevents(data, opts.mend, file);

    outputfile out(program, opts.out.c_str());
    if (out.prepare(&status) != 0)
        return notwritten;
    // A file without changes may still hold a pause that the readers of the
    // whole file cannot place (judged at the tempos of the tracks before).
    if (file.changes.empty() && checkpauses(data, file, tracks) == 1) {
        if (place(data, out) != 0)
            return notwritten;
        return said.outcome(written, "nothing to mend", 0, 0);
    }
    std::vector<uint8_t> mended;
    if (!mendbytes(data, opts, shownin, file, tracks, mended))
        return notwritten;

    uint64_t dropped = 0;
    bool lost = false;
    for (const change& c : file.changes) {
        said.say(c);
        dropped += c.dropped;
        lost = lost || c.lost;
    }
    if (place(mended, out) != 0)
        return notwritten;
    const size_t n = file.changes.size();
    std::string text = std::to_string(n) + (n == 1 ? " change" : " changes");
    if (dropped > 0)
        text += ", " + std::to_string(dropped) + (dropped == 1 ? " event" : " events") + " dropped";
    else if (lost)
        text += ", bytes of a track dropped";
    return said.outcome(lost ? withlosses : written, text + "; written to " + out.shown(), n,
                        dropped);
}

// Running out of memory writes nothing, as any other failure does.
int guarded(int argc, char** argv)
{
    try {
        return work(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory; nothing written\n", program);
        return notwritten;
    }
}

}  // namespace

int main(int argc, char** argv) { return runprogram(program, guarded, argc, argv); }
