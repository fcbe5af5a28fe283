// noxtune: checks MIDI files for viruses.
//
//   noxtune [options] pattern...
//
// Each pattern is expanded here, not by the shell: * and ? in its last
// component, matched without regard to case; a name given in full is that
// file alone. NOXTUNE_JOBS sets how many files are checked at once.
#include "noxtune.h"

#include "platform/keyboard.h"
#include "platform/namelist.h"
#include "platform/process.h"
#include "platform/shownname.h"

#include <tonkit/tonkit.h>

#include <cerrno>
#include <cstring>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

const char helptext[] =
    "usage: noxtune [options] pattern...\n"
    "       noxtune [options] --files-from LIST [pattern...]\n"
    "Checks the MIDI files matching each pattern (* and ? in the last part of\n"
    "the path, quoted so that noxtune expands them) and prints a verdict for\n"
    "every file that is not valid, then a summary of the counts.\n"
    "\n"
    "  -r, --recursive  match each pattern's name part in its folder and in every\n"
    "                   folder below; a folder as the pattern means all its files\n"
    "  --why            one line on standard output for every file not clean,\n"
    "                   saying what went wrong and where; warnings once per file\n"
    "                   and message, with a count, naming the file; after the\n"
    "                   summary, how many files gave each reason\n"
    "  --json           one JSON object per file on standard output, one a line,\n"
    "                   with its size, md5, sha256, events, notes and seconds,\n"
    "                   and the summary as the last line (see man noxtune)\n"
    "  --strict         also name every oddity of a file that parses (a header\n"
    "                   behind other bytes, bytes after the last track, a track\n"
    "                   without an end, a tempo of the wrong size, data bytes of\n"
    "                   0x80 and above, real-time bytes in a track...), each with\n"
    "                   its track and byte: FILE: odd: TEXT in track T at byte N\n"
    "  --status         exit status 0 when every file is clean, 1 when some file\n"
    "                   is not valid or was checked only in part (with --strict:\n"
    "                   or has oddities), 2 when some file could not be opened or\n"
    "                   had no MIDI header, or some folder or name given could\n"
    "                   not be read\n"
    "  --duplicates     after the summary, the groups of files with the same\n"
    "                   bytes, and of those with the same events in every track\n"
    "  --files-from LIST  also check the names in the file LIST (- for standard\n"
    "                   input), one a line, each taken as it stands: no pattern;\n"
    "                   a folder only with -r\n"
    "  --null           the names in LIST each end in a zero byte (find -print0)\n"
    "  -v, -version     print the version on standard error (alone: and exit)\n"
    "  --version        print the version on standard output and exit\n"
    "  --help           print this help and exit\n"
    "\n"
    "Without --status the exit status is the number of possibly infected files.\n"
    "On a terminal the progress line counts the files done and found ([3/40]);\n"
    "--why and --json write no progress to a standard error that is no terminal.\n"
    "ESC abandons the current pattern when standard input is a terminal and\n"
    "no output goes into a pipe (see man noxtune).\n"
    "NOXTUNE_JOBS=N checks N files at once (default: one per CPU).\n";

// The options spelt out in full that users ask for by name; true when arg
// is one of them.
bool namedoption(const char* arg)
{
    if (std::strcmp(arg, "--why") == 0) {
        // --json already says everything --why does.
        if (runsettings.report != jsonreport)
            runsettings.report = whyreport;
    } else if (std::strcmp(arg, "--json") == 0) {
        runsettings.report = jsonreport;
    } else if (std::strcmp(arg, "-r") == 0 || std::strcmp(arg, "--recursive") == 0) {
        runsettings.recursive = true;
    } else if (std::strcmp(arg, "--status") == 0) {
        runsettings.status = true;
    } else if (std::strcmp(arg, "--strict") == 0) {
        runsettings.strict = true;
    } else if (std::strcmp(arg, "--duplicates") == 0) {
        runsettings.duplicates = true;
    } else if (std::strcmp(arg, "--null") == 0) {
        runsettings.null = true;
    } else {
        return false;
    }
    return true;
}

// Whether everything written to stream (standard output or error, fd 1 or
// 2) reached it; when not, and the last write gave it, the reason in error.
bool reached(FILE* stream, int fd, int& error)
{
    errno = 0;
    const bool flushed = std::fflush(stream) == 0;
    // A standard output closed at the start went to /dev/null: nothing
    // reached anyone. A standard error closed so was closed on purpose.
    const bool closed = fd == 1 && standardfdwasclosed(1);
    error = closed ? EBADF : flushed ? 0 : errno;
    return !closed && flushed && !std::ferror(stream);
}

// The status to end with, status as it stands, once what was written is
// out: at least 1 when standard output lost some of it (said on standard
// error), so that lost verdicts, a lost report or a lost --help never pass
// for success. With errorcounts (--why, whose warnings go there) standard
// error counts as well; else what it carries is progress, and messages
// that the counts, and so the status, already hold.
int ending(int status, bool errorcounts)
{
    int error = 0;
    bool lost = false;
    if (!reached(stdout, 1, error)) {
        std::fprintf(stderr, "write error on standard output%s%s\n", error != 0 ? ": " : "",
                     error != 0 ? std::strerror(error) : "");
        lost = true;
    }
    if (!reached(stderr, 2, error) && errorcounts)
        lost = true;
    return lost && status == 0 ? 1 : status;
}

// The list of names could not be read (to its end).
void listfailed(const char* name, int error)
{
    std::fprintf(stderr, "cannot read the list %s: %s\n",
                 shownname(name, isterminal(stderr)).c_str(), std::strerror(error));
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened: a file must never take the place of a
    // closed standard output or error.
    openstandardfds();
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "--help") == 0) {
            std::fputs(helptext, stdout);
            return ending(0, false);
        }
        if (std::strcmp(argv[arg], "--version") == 0) {
            std::printf("%s, built on %s\n", versiontext, midireader::version());
            return ending(0, false);
        }
        if (namedoption(argv[arg]))
            continue;
        if (std::strcmp(argv[arg], "--files-from") == 0 && arg + 1 < argc) {
            runsettings.filesfrom = argv[++arg];
            continue;
        }
        if (std::strncmp(argv[arg], "--files-from=", 13) == 0) {
            runsettings.filesfrom = argv[arg] + 13;
            continue;
        }
        if (std::strncmp(argv[arg], "-version", 2) == 0) {
            std::fprintf(stderr, "%s\n", versiontext);
            if (arg + 1 == argc)
                return 0;
        } else {
            // A name the shell expanded from * may begin with '-'.
            std::fprintf(stderr, "invalid option %s\n",
                         shownname(argv[arg], isterminal(stderr)).c_str());
        }
    }
    if (arg == argc && runsettings.filesfrom == nullptr) {
        std::printf("midi virus checker\n");
        std::printf("usage: noxtune *.mid ...\n");
        return 1;
    }
    namelist list;
    if (runsettings.filesfrom != nullptr &&
        !list.open(runsettings.filesfrom, runsettings.null ? '\0' : '\n')) {
        // Nothing is checked: a run over part of what was asked for would
        // read as the whole.
        listfailed(runsettings.filesfrom, errno);
        return ending(2, false);
    }

    // Read before the keyboard is taken: a bad value costs nothing to see.
    const unsigned jobs = jobcount();
    // A list read from standard input: what it holds are names, not keys.
    const bool keys =
        runsettings.filesfrom == nullptr || std::strcmp(runsettings.filesfrom, "-") != 0;
    if (keys)
        keyboardopen();
    scan(argv + arg, argc - arg, jobs, runsettings.filesfrom != nullptr ? &list : nullptr);
    if (keys)
        keyboardclose();

    if (list.error() != 0)
        listfailed(runsettings.filesfrom, list.error());
    writesummary(stdout, stderr);
    // Verdicts that never reached standard output (a full disk, a closed
    // file) must not pass for a clean run; nor a list not read to its end.
    const int status = ending(exitstatus(), runsettings.report == whyreport);
    return list.error() != 0 && status < 2 ? 2 : status;
}
