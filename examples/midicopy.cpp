// midicopy: copies a Standard MIDI File event by event through midicopier,
// moving channels to others or dropping them on the way.
//
// The copy is written to a temporary file beside OUT and renamed over OUT
// only once it is complete and reads back as a valid file, so a failed copy
// never leaves a half-written OUT behind.
#include <tonkit/tonkit.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const program = "midicopy";

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: %s IN OUT [--map SRC:DST]... [--drop CH]...\n"
                 "Copies the Standard MIDI File IN to OUT event by event.\n"
                 "Channels are numbered 1 to 16; the options apply in the order given.\n"
                 "\n"
                 "  --map SRC:DST  write the events of channel SRC on channel DST\n"
                 "                 (several channels may go to one; this also undoes --drop)\n"
                 "  --drop CH      leave out the channel events of channel CH\n"
                 "  --help         show this text\n"
                 "\n"
                 "OUT is replaced only when the whole copy succeeded; IN is never overwritten.\n"
                 "Exit status: 0 success, 1 a file could not be read or written, 2 bad arguments.\n",
                 program);
}

int badargs(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
    return 2;
}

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

// Write failures inside the copy are remembered; they make the copy fail.
class checkedwriter : public midiwriter {
public:
    explicit checkedwriter(const char* path) : midiwriter(path) {}
    bool failed = false;
    void error(const char* message) override
    {
        failed = true;
        midiwriter::error(message);
    }
};

// Reads the finished copy back, silently: a truncated or damaged output
// (a disk that filled up while the last window was written) fails here.
class silentreader : public midireader {
public:
    explicit silentreader(const char* path) : midireader(path, nullptr, 0) {}
    void error(const char*) override {}
    void warning(const char*) override {}
    void largepause(uint32_t) override {}
};

struct mapping {
    int source;  // 0..15
    int target;  // 0..15, or -1 to drop
};

std::string folderof(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    std::vector<mapping> mappings;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            usage(stdout);
            return 0;
        } else if (options && (arg == "--map" || arg.rfind("--map=", 0) == 0 || arg == "--drop" ||
                               arg.rfind("--drop=", 0) == 0)) {
            const bool map = arg.rfind("--map", 0) == 0;
            const size_t eq = arg.find('=');
            std::string value;
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return badargs(map ? "--map needs SRC:DST" : "--drop needs a channel");
            }
            if (map) {
                const size_t colon = value.find(':');
                const int src = colon == std::string::npos ? -1 : channelarg(value.substr(0, colon));
                const int dst = colon == std::string::npos ? -1 : channelarg(value.substr(colon + 1));
                if (src < 0 || dst < 0)
                    return badargs("--map needs SRC:DST with channels 1 to 16, not '" + value + "'");
                mappings.push_back({src - 1, dst - 1});
            } else {
                const int ch = channelarg(value);
                if (ch < 0)
                    return badargs("--drop needs a channel from 1 to 16, not '" + value + "'");
                mappings.push_back({ch - 1, -1});
            }
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return badargs("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2)
        return badargs(files.size() < 2 ? "IN and OUT are needed" : "too many files: " + files[2]);
    const std::string& in = files[0];
    const std::string& out = files[1];

    struct stat instat;
    if (stat(in.c_str(), &instat) != 0) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, in.c_str(), std::strerror(errno));
        return 1;
    }
    if (S_ISDIR(instat.st_mode)) {
        std::fprintf(stderr, "%s: cannot read %s: it is a directory\n", program, in.c_str());
        return 1;
    }
    // The same file under another name (a link, "./x" for "x") counts too.
    struct stat outstat;
    if (stat(out.c_str(), &outstat) == 0 && outstat.st_dev == instat.st_dev &&
        outstat.st_ino == instat.st_ino)
        return badargs(out + " is the input file itself; refusing to overwrite it");

    FILE* input = std::fopen(in.c_str(), "rb");
    if (input == nullptr) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, in.c_str(), std::strerror(errno));
        return 1;
    }

    // The temporary file lies in OUT's folder so that the rename cannot
    // cross file systems.
    std::string temp = folderof(out) + "/.midicopy-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        std::fprintf(stderr, "%s: cannot create a file in %s: %s\n", program,
                     folderof(out).c_str(), std::strerror(errno));
        std::fclose(input);
        return 1;
    }
    temp = name.data();
    // mkstemp makes the file private; the copy gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    ::close(fd);

    int copied;
    bool writefailed;
    {
        checkedwriter writer(temp.c_str());
        if (writer.file() == nullptr) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", program, temp.c_str(),
                         std::strerror(errno));
            std::fclose(input);
            std::remove(temp.c_str());
            return 1;
        }
        {
            midicopier copier(in.c_str(), input);
            copier.setwriter(&writer);
            for (const mapping& m : mappings) {
                if (m.target < 0)
                    copier.disablechannel(static_cast<int16_t>(m.source));
                else
                    copier.mapchannel(static_cast<int16_t>(m.source), static_cast<int16_t>(m.target));
            }
            copied = copier.readmidi();
        }
        writefailed = writer.failed;
        // The writer's destruction completes the file.
    }
    std::fclose(input);

    if (!copied) {
        std::fprintf(stderr, "%s: %s: not a valid midi file; %s left unchanged\n", program,
                     in.c_str(), out.c_str());
        std::remove(temp.c_str());
        return 1;
    }
    bool verified = false;
    if (!writefailed) {
        silentreader check(temp.c_str());
        verified = check.readmidi() == 1;
    }
    if (!verified) {
        std::fprintf(stderr, "%s: writing %s failed; %s left unchanged\n", program, temp.c_str(),
                     out.c_str());
        std::remove(temp.c_str());
        return 1;
    }
    if (std::rename(temp.c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot replace %s: %s\n", program, out.c_str(),
                     std::strerror(errno));
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
