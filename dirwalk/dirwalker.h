// Enumeration of the directory entries matching a wildcard pattern, every
// kind of entry included: files, directories, hidden names, "." and "..".
// The walker keeps the current entry's full path, size, date and directory
// flag; firstdir looks for the first real subdirectory.
//
//   dirwalker w;
//   for (int r = w.first("music/*"); r == 0; r = w.next())
//       std::printf("%s %ld\n", w.path(), static_cast<long>(w.size()));
//
// Results follow the find-first convention: 0 an entry was found, 1 none.
// The enumeration is the platform's: a pattern that names an existing entry
// exactly gives that entry alone (see platform/findfile.h).
//
// path_ is a fixed buffer of pathsize bytes, terminator included. A pattern
// that does not fit is refused: first and firstdir return 1 and the walker
// is left exactly as it was. An entry whose directory part plus name would
// not fit is passed over as if it did not match, and counted in skipped().
#ifndef TONKIT_DIRWALK_DIRWALKER_H
#define TONKIT_DIRWALK_DIRWALKER_H

#include "platform/findfile.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace tonkit {

class dirwalker {
public:
    enum : size_t { pathsize = 260 };

    dirwalker();

    // 0 and the first entry matching pattern, or 1 (also for a null, empty
    // or too long pattern, which leave the walker unchanged).
    int first(const char* pattern);
    // 0 and the next entry of the enumeration, or 1.
    int next();
    // 0 and the first matching directory other than "." and "..", or 1.
    // next() then goes on through the same enumeration, unfiltered.
    int firstdir(const char* pattern);

    // The pattern, and after a match the entry's full path.
    const char* path() const { return path_; }
    // Bytes; -1 before the first match. Held at INT32_MAX for a larger
    // file: the exact size is record().entry().size.
    int32_t size() const { return size_; }
    bool isdir() const { return isdir_ != 0; }
    // Packed date of last modification (see dosdate); 0 before a match.
    uint16_t date() const { return date_; }
    const platform::findrecord& record() const { return findrecord_; }
    // Entries passed over since the last first() because their full path
    // would not fit in path_.
    unsigned skipped() const { return skipped_; }

private:
    char path_[pathsize];
    int32_t size_;
    uint8_t isdir_;        // the entry's attributes masked with finddirectory
    uint16_t date_;
    platform::findrecord findrecord_;

    // Takes the current entry of findrecord_, or the next one that fits.
    int describe(int found);
    unsigned skipped_ = 0;
};

// namepos(path), the index at which the name part of path begins, is the
// platform's (declared in platform/findfile.h): just after the last /, or 0.
// Drive letters do not exist here.

// A time as a packed date: years since 1980 in bits 15-9, month 1-12 in
// bits 8-5, day 1-31 in bits 4-0, in local time. The format spans
// 1980-01-01 to 2107-12-31; earlier times give 1980-01-01 (0x0021), later
// ones 2107-12-31 (0xFF9F), so the result is always a valid date.
uint16_t dosdate(time_t t);

}  // namespace tonkit

#endif
