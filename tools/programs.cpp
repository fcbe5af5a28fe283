/*
 * Backs the command-line tools with argument parsing, loading an input whole into memory, and
 * messages on standard error. loadinput opens the path and hands the descriptor to readall, which
 * appends blocks to the caller's vector. A failure travels between them in errno, so readerror
 * must turn it into text before another call overwrites it. cutbytheend phrases its finding
 * through readermessage, so both give the file and track in the same form.
 */
#include "programs.h"

#include "platform/shownname.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tonkit/tonkit.h>

using namespace tonkit::platform;

using namespace tonkit;

int readarguments(const char* program, int argc, char** argv, void (*usage)(FILE*),
                  const ownoptions& own, size_t count, const char* what,
                  std::vector<std::string>& operands)
{
    bool optionsdone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // own sees plain operands and even --help before the shared rules do. It may advance i
        // past an option's value, and the loop then resumes after that value.
        if (!optionsdone && own) {
            const int status = own(arg, i);
            if (status == taken)
                continue;
            // Any other value leaves here at once, before the operands are counted.
            if (status != notmine)
                return status;
        }
        // The size test comes first: an empty argument and "-" are both operands.
        if (optionsdone || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            optionsdone = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("%s, built on %s\n", program, midireader::version());
            return 0;
        } else {
            return badargs(program, "unknown option " + shownname(arg.c_str(), isterminal(stderr)));
        }
    }
    if (operands.size() < count)
        return badargs(program, std::string(what) + (count > 1 ? " are needed" : " is needed"));
    // Operands are counted from the vector's size, so it must come in empty. With count 2 and
    // three names, operands[2] is the one reported.
    if (operands.size() > count)
        return badargs(program,
                       "too many files: " + shownname(operands[count].c_str(), isterminal(stderr)));
    return goon;
}

std::string shownoperand(const std::string& name, const char* dash)
{
    return name == "-" ? dash : shownname(name.c_str(), isterminal(stderr));
}

int badargs(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
    return 2;
}

void readermessage(const char* program, const char* shown, uint16_t track, int32_t eventpos,
                   const char* message, bool warning)
{
    if (track == 0)
        std::fprintf(stderr, "%s: %s: %s%s\n", program, shown, warning ? "warning: " : "", message);
    else if (warning)
        std::fprintf(stderr, "%s: %s: track %d: warning: %s\n", program, shown, track, message);
    else
        std::fprintf(stderr, "%s: %s: track %d, event at byte %ld: %s\n", program, shown, track,
                     static_cast<long>(eventpos), message);
}

bool cutbytheend(const char* program, const char* shown, int16_t track, int32_t eventpos,
                 int32_t pos, int32_t length, int32_t filelength)
{
    // Summed in 64 bits: pos 2147483000 plus length 1000 would overflow an int32_t.
    const int64_t end = static_cast<int64_t>(pos) + length;
    if (length <= 0 || end <= filelength)
        return false;
    // With filelength 100, pos 90 and length 20, end is 110 and 10 bytes are there. A pos beyond
    // the end gives 0, not a negative count.
    const int64_t there = pos < filelength ? filelength - pos : 0;
    char message[160];
    std::snprintf(message, sizeof message,
                  "the event is cut off by the end of the file: %lld of its %ld bytes of data "
                  "are there",
                  static_cast<long long>(there), static_cast<long>(length));
    readermessage(program, shown, track, eventpos, message, false);
    return true;
}

namespace {

// A reader over a file finds the header tag only in windows that begin
// below offset 1024, each of 1024 bytes: the tag's last byte is at 2044 at
// the latest.
constexpr size_t headerreach = 2045;

bool holdstag(const std::vector<uint8_t>& data)
{
    static const uint8_t tag[4] = {'M', 'T', 'h', 'd'};
    const auto end = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), headerreach));
    return std::search(data.begin(), end, tag, tag + 4) != end;
}

}  // namespace

bool readall(int fd, std::vector<uint8_t>& data, bool stream)
{
    const size_t limit = INT32_MAX;
    bool checked = !stream;
    uint8_t block[65536];
    for (;;) {
        // One byte beyond the limit tells a file of exactly the limit from
        // a longer one.
        const size_t want =
            std::min(sizeof block, data.size() <= limit ? limit + 1 - data.size() : size_t{1});
        // Until the tag is checked, reads stay small, so that little is taken from a stream that
        // turns out to hold no header.
        const ssize_t got = ::read(fd, block, checked ? want : std::min(want, headerreach));
        // A signal that arrives before any data is no failure: the read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        data.insert(data.end(), block, block + got);
        if (data.size() > limit) {
            errno = EFBIG;
            return false;
        }
        // Short reads add up here before the search. A stream that ends sooner leaves through the
        // zero read, unsearched. Stopping for want of a tag still returns true, with the part read
        // left in data.
        if (!checked && data.size() >= headerreach) {
            if (!holdstag(data))
                break;
            checked = true;
        }
    }
    return true;
}

bool loadinput(const char* path, std::vector<uint8_t>& data, std::string& why, struct stat* status)
{
    const bool standardinput = std::strcmp(path, "-") == 0;
    const int fd = standardinput ? 0 : ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Opening a directory for reading succeeds, so it is caught here. If fstat fails, st stays
    // zeroed and the input is read as a stream.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        why = "it is a directory";
        if (!standardinput)
            ::close(fd);
        return false;
    }
    if (status != nullptr)
        *status = st;
    const bool regular = S_ISREG(st.st_mode);
    bool ok;
    if (regular && st.st_size > INT32_MAX) {
        ok = false;
        errno = EFBIG;
    } else {
        // The size only spares regrowth; readall still reads until the end, even if the file has
        // grown.
        if (regular && st.st_size > 0)
            data.reserve(static_cast<size_t>(st.st_size));
        ok = readall(fd, data, !regular);
    }
    // Comes before close, which may change errno.
    if (!ok)
        why = readerror(errno);
    if (!standardinput)
        ::close(fd);
    return ok;
}

std::string readerror(int error)
{
    if (error == EFBIG)
        return "it holds more than 2 GiB - 1 bytes, beyond what the library reads";
    return std::strerror(error);
}

// Only bad_alloc is caught; other exceptions pass on to the caller.
int runprogram(const char* program, int (*run)(int, char**), int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", program);
        return 1;
    }
}
