// Enumeration of the directory entries matching a wildcard pattern, every
// kind of entry included: files, directories, hidden names, "." and "..".
// The walker keeps the current entry's full path, size, date and directory
// flag; firstdir looks for the first real subdirectory.
//
//   tonkit::dirwalker w;
//   for (int r = w.first("music/*"); r == 0; r = w.next())
//       std::printf("%s %ld\n", w.path(), static_cast<long>(w.size()));
//
// Results follow the find-first convention: 0 an entry was found, 1 none.
// The enumeration is the platform's: a pattern that names an existing entry
// exactly gives that entry alone (see platform/findfile.h).
//
// With the option recurse, the pattern's name part is matched in its folder
// and in every folder below it, depth first: a folder's matching entries in
// name order (byte order), then each of its subfolders in name order, with
// everything below it. "." and ".." are never delivered nor entered, links
// to folders are delivered but entered only with followlinks, and no folder
// is walked twice (a link or a bind mount that leads back up cannot loop).
//
// path_ is a buffer of pathsize bytes, terminator included: PATH_MAX, the
// longest path name the system takes, so every entry the system can open
// by name is delivered. A pattern that does not fit is refused: first and
// firstdir return 1 and the walker is left exactly as it was. An entry (or a
// folder to walk into) whose path would not fit is passed over and counted
// in skipped(): the system would refuse its name too.
#ifndef TONKIT_DIRWALK_DIRWALKER_H
#define TONKIT_DIRWALK_DIRWALKER_H

#include "platform/findfile.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tonkit {

class dirwalker {
public:
    enum : size_t { pathsize = PATH_MAX };

    // Options of first() and firstdir(), to be or-ed.
    enum : unsigned {
        recurse = 0x01,      // also in every folder below the pattern's
        followlinks = 0x02,  // with recurse: enter links to folders too
        nohidden = 0x04,     // wildcards never reach names beginning with a
                             // dot, and such folders are not entered
    };

    dirwalker();

    // 0 and the first entry matching pattern, or 1 (also for a null, empty
    // or too long pattern, which leave the walker unchanged).
    int first(const char* pattern, unsigned options = 0);
    // 0 and the next entry of the enumeration, or 1.
    int next();
    // 0 and the first matching directory other than "." and "..", or 1.
    // next() then goes on through the same enumeration, unfiltered.
    int firstdir(const char* pattern, unsigned options = 0);

    // The pattern, and after a match the entry's full path.
    const char* path() const { return path_; }
    // Bytes; -1 before the first match. Held at INT32_MAX for a larger
    // file: the exact size is record().entry().size.
    int32_t size() const { return size_; }
    bool isdir() const { return isdir_ != 0; }
    // Packed date of last modification (see dosdate); 0 before a match.
    uint16_t date() const { return date_; }
    // The current entry as the platform describes it (its kind in attrib).
    const platform::findrecord& record() const { return findrecord_; }
    // Folders between the pattern's and the current entry's: 0 for an
    // entry of the pattern's own folder.
    size_t depth() const { return levels_.empty() ? 0 : levels_.size() - 1; }
    // Entries (and folders to walk into) passed over since the last
    // first() because their full path would not fit in path_ or was
    // refused by the system as too long.
    unsigned skipped() const;

    // Called once per platform::findrecord::pollevery entries read from a
    // folder; when it returns true the walk ends (next() returns 1 and
    // stopped() is true). Lets a program answer a key in a large tree.
    std::function<bool()> stop;
    bool stopped() const { return stopped_; }

private:
    char path_[pathsize];
    int32_t size_;
    uint8_t isdir_;  // the entry's attributes masked with finddirectory
    uint16_t date_;
    platform::findrecord findrecord_;  // the entries of the current folder

    // A folder being walked: where its name part starts in path_, and its
    // subfolders once its own entries are done.
    struct level {
        size_t namestart = 0;
        bool listed = false;
        platform::findrecord subfolders;
    };

    // Takes the current entry of findrecord_, or the next one that fits;
    // with recurse, goes on into the next folder when a folder is done.
    int describe(int found);
    // With recurse: starts the entries of the next folder of the walk; 0
    // and its first entry, 1 when the walk is over.
    int nextfolder();
    // Starts the entries of the folder whose name part starts at namestart.
    int enter(size_t namestart);
    uint8_t mask() const;

    unsigned skipped_ = 0;
    unsigned options_ = 0;
    bool stopped_ = false;
    std::string namepattern_;            // the pattern's name part
    std::vector<level> levels_;          // with recurse: the folders being walked, outermost first
    std::set<platform::folderid> seen_;  // with recurse: every folder entered
};

// A time as a packed date: years since 1980 in bits 15-9, month 1-12 in
// bits 8-5, day 1-31 in bits 4-0, in local time. The format spans
// 1980-01-01 to 2107-12-31; earlier times give 1980-01-01 (0x0021), later
// ones 2107-12-31 (0xFF9F), so the result is always a valid date.
uint16_t dosdate(time_t t);

}  // namespace tonkit

#endif
