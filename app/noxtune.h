// noxtune: the scan front end. main() expands the patterns, checkfile()
// gives each file its verdict and counts it, the summary adds the counts up.
#ifndef NOXTUNE_NOXTUNE_H
#define NOXTUNE_NOXTUNE_H

#include <cstdint>
#include <cstdio>

// Build-time setting: 1 lists every clean file on standard output and shows
// no progress lines; 0 (the default) shows progress and lists no clean file.
#ifndef NOXTUNE_LISTCLEAN
#define NOXTUNE_LISTCLEAN 0
#endif
constexpr uint16_t listclean = NOXTUNE_LISTCLEAN;

constexpr const char* versiontext = "noxtune v1.0 (Apr 04 1999)";

// The verdict counters, zero at start; each opened file adds one to exactly
// one of them. 32 bits wide so that a large scan cannot wrap them.
extern uint32_t cleanfiles;     // parsed completely
extern uint32_t noheaderfiles;  // opened, but no readable header
extern uint32_t errorfiles;     // header read, parse failed
extern uint32_t infectedfiles;  // parsed, and the checker flagged it

// Checks one file: prints its progress and verdict lines and counts it.
// The path must stay unchanged during the call.
void checkfile(const char* path);
// The platform's long path name of path, or null when it has none.
const char* longname(const char* path);
// Writes the clearing line (progress mode) to err and the summary to out.
void writesummary(FILE* out, FILE* err);
// The process exit status for the count of possibly infected files.
int exitstatus();

#endif
