// The facts a run adds up beside the counters: how many files gave each
// reason and each kind of oddity (--why, --json), and the fingerprints of
// the files for --duplicates. Kept on the thread that prints, fed by the
// tally records of the files' lines, in the order the files are shown.
#ifndef NOXTUNE_TALLY_H
#define NOXTUNE_TALLY_H

#include <cstdio>
#include <string>

// One tally record's text: 'r' and a reason, 'o' and a kind of oddity, or
// 'd', the 32 hex digits of the bytes' fingerprint, those of the events'
// (32 '-' when the file did not parse) and the name.
void tally(const char* text);

// "Reasons:" and a line per reason and kind of oddity, the most frequent
// first; nothing when every file was clean.
void writereasons(FILE* out);
// The summary's fields for them: ,"reasons":{...},"oddities":{...}.
std::string jsonreasons();

// The groups of files with the same bytes, then those with the same
// events in every track that are not all the same bytes; each group once,
// in the order of its first file.
void writeduplicates(FILE* out);
// The same as JSON lines, one a group.
void writejsonduplicates(FILE* out);

#endif
