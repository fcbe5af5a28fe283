// noxtune: the scan front end. main() reads the options, scan() expands the
// patterns and has every file checked (several at once through the worker
// pool, workpool.h), checkfile() gives each file its verdict, formatline()
// makes the bytes of a file's lines and the count of its verdict, and
// writelines() writes them and counts, the summary adds the counts up.
#ifndef NOXTUNE_NOXTUNE_H
#define NOXTUNE_NOXTUNE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "versiontexts.h"

// Build-time setting: 1 lists every clean file on standard output and shows
// no progress lines; 0 (the default) shows progress and lists no clean file.
#ifndef NOXTUNE_LISTCLEAN
#define NOXTUNE_LISTCLEAN 0
#endif
constexpr uint16_t listclean = NOXTUNE_LISTCLEAN;

// The tool's version text, set in the top-level CMakeLists.txt.
constexpr const char* versiontext = NOXTUNE_VERSIONTEXT;

// The verdict counters, zero at start; each opened file adds one to exactly
// one of them. 32 bits wide so that a large scan cannot wrap them. Only
// countline() changes them, on the thread that prints.
extern uint32_t cleanfiles;     // parsed completely
extern uint32_t noheaderfiles;  // opened, but no readable header
extern uint32_t errorfiles;     // header read, parse failed
extern uint32_t infectedfiles;  // parsed, and the checker flagged it

// The lines of one file's check, each a kind and its text (the name shown,
// or a warning's message). The verdicts without a line of their own
// (showclean without listclean, shownoheader) are entries too, so that the
// counting goes with the showing.
enum : uint8_t {
    showcannotopen = 1,  // "cannot open %s\n", standard error
    showscanning,        // progress, standard error
    showchecking,        // progress, standard error
    showwarning,         // "warning: %s\n", standard error
    shownotvalid,        // verdict, standard output; counts errorfiles
    showinfected,        // verdict, standard output; counts infectedfiles
    showclean,           // counts cleanfiles; listed on standard output with listclean
    shownoheader,        // counts noheaderfiles
    showpartial,         // a track ended early by a large pause; counts partialfiles
    showerror,           // the reader's error message; kept for a report, never shown
    showreport,          // a finished line of a report (--why, --json), standard output
    showreporterr,       // a finished line of a report, standard error
    showcannotread,      // a folder that could not be read; counts cannotreadfolders
    showodd,             // --strict found oddities in the file; counts oddfiles
    showtally,           // a fact the summary adds up (tally.cpp), on the thread that prints
};

// The options of a run, set by main() before the scan starts.
enum : uint8_t { plainreport, whyreport, jsonreport };
struct scanoptions {
    uint8_t report = plainreport;     // --why, --json
    bool recursive = false;           // -r, --recursive
    bool status = false;              // --status: the exit status says what was found
    bool strict = false;              // --strict: every oddity named, and counted by --status
    bool duplicates = false;          // --duplicates: groups of files with the same content
    const char* filesfrom = nullptr;  // --files-from: the list of names ("-": standard input)
    bool null = false;                // --null: the list's names end in a zero byte
};
// Whether a check looks at more than the verdict (examiner.h): only a run
// that shows it pays for it.
inline bool examining(const scanoptions& o)
{
    return o.strict || o.duplicates || o.report == jsonreport;
}
extern scanoptions runsettings;

// Counted beside the verdict counters, for --status and the reports: files
// that could not be opened, files counted clean whose track a large pause
// cut short, folders that could not be read, and patterns abandoned with ESC.
extern uint32_t cannotopenfiles;
extern uint32_t partialfiles;
extern uint32_t oddfiles;  // with --strict: files with oddities
extern uint32_t cannotreadfolders;
extern uint32_t abandonedpatterns;

// Where a check sends its lines: printed at once, or kept for the thread
// that prints.
class checkreport {
public:
    virtual ~checkreport() = default;
    virtual void add(uint8_t kind, const char* text) = 0;
    // True when nobody will see the lines any more: the check may stop.
    virtual bool cancelled() const { return false; }
};

// Checks one file: prints its progress and verdict lines and counts it.
// The path must stay unchanged during the call.
void checkfile(const char* path);
// The same check with its lines sent to report instead. Touches no shared
// state: any number may run at once, one per thread.
void checkfile(const char* path, checkreport& report);
// The same for the file name within the open folder dirfd, shown as path.
void checkfile(const char* path, int dirfd, const char* name, checkreport& report);
// Tells that the folder path could not be read (error: an errno, or
// foldermoved), in the form of the report asked for, and counts it.
void reportfolder(const char* path, int error, checkreport& report);
// What the scan does with one thing a pattern reached: checks the file, or
// tells of the folder. Printed at once, or sent to report.
struct match;
void checkmatch(const match& m);
void checkmatch(const match& m, checkreport& report);
// Appends to lines the records of one line as a run shows it: the bytes it
// prints (a name through shownname for the stream it goes to) and the
// verdict it counts. Touches no shared state, so a check on any thread
// formats its own lines; the thread that prints only writes them.
void formatline(std::string& lines, uint8_t kind, const char* text);
// A record is a tag, its bytes and a zero byte (neither names nor messages
// hold a zero): bytes for standard output or standard error, the bytes of a
// progress line before its 30 blanks and carriage return (standard error:
// the blanks are not kept, so that the files checked ahead take less of the
// memory they are allowed), or the kind of a line whose verdict is counted.
// A tally record carries a fact for the summary (tally.h).
enum : char { outrecord = 1, errrecord, progressrecord, countrecord, tallyrecord };
// Writes the records in order, each stream's after what the other one holds
// has gone out, and counts; on the thread that prints.
void writelines(const std::string& lines);
// The counter of the verdict a line of this kind carries, or null.
uint32_t* counter(uint8_t kind);
// Adds one to it, if any.
void countline(uint8_t kind);
// Formats one line and writes it at once, as a run of one job does.
void showandcount(uint8_t kind, const char* text);

// The progress lines: shown when the build shows them, on a terminal, and
// in the plain form wherever standard error goes (a report into a file or
// a pipe gets none of their bytes).
bool progressshown();
// The files found so far, all of them once the enumeration has ended: the
// progress line on a terminal counts them. On the thread that prints.
void setfound(uint64_t found, bool all);

// Whether standard output and standard error are terminals: names shown on
// one are escaped, names sent elsewhere go out byte for byte.
bool outisterminal();
bool erristerminal();

// The platform's long path name of path, or null when it has none. Keeps
// no state, so checks on several threads may call it.
const char* longname(const char* path);

// Files checked at once: NOXTUNE_JOBS when it is a number from 1 up (at most
// maxjobs), else the CPUs this process may run on.
enum : unsigned { maxjobs = 256 };
unsigned jobcount();
// Checks every file of the patterns, in order, then those of the names of
// list (or null), with jobs files at once; the output is that of one at a
// time whatever jobs is.
namespace tonkit::platform {
class namelist;
}
void scan(char** patterns, int count, unsigned jobs, tonkit::platform::namelist* list = nullptr);

// Writes the clearing line (progress mode) to err and the summary to out.
void writesummary(FILE* out, FILE* err);
// The process exit status for the count of possibly infected files.
int exitstatus();

#endif
