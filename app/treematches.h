// The files a pattern reaches: its name part matched in its folder, and
// with -r in every folder below it. A folder's files come in name order
// before its subfolders, each subfolder with everything below it, so the
// output reads as a listing of the tree. Only regular files are delivered;
// names and folders beginning with a dot are passed over (a dot name spelt
// out in full is taken as meant); links to folders are not followed, and no
// folder is walked twice.
//
// The walk goes by descriptor: each folder is opened from the one above
// it, and a file is opened from its folder's descriptor, so depth has no
// limit and a folder swapped for a link meanwhile is never followed. The
// name shown is still the whole path. A folder that cannot be read is
// delivered too, for the scan to report: nothing it holds passes unseen.
#ifndef NOXTUNE_TREEMATCHES_H
#define NOXTUNE_TREEMATCHES_H

#include "platform/findfile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// One thing a pattern reaches: a file to check, or a folder that could not
// be read.
struct match {
    // As shown: the pattern's directory part as written, the folders below
    // it and the name; for a folder not read, the folder without its last /.
    std::string path;
    // The file is its name (path from namestart on) within folder; with no
    // folder, path itself, from the current folder.
    std::shared_ptr<const tonkit::platform::folderhandle> folder;
    size_t namestart = 0;
    int64_t size = 0;        // bytes, when it was found
    bool newfolder = false;  // the first file that holds its folder's descriptor
    // Not 0: path is a folder that could not be read, or not to its end;
    // an errno, or foldermoved.
    int folderror = 0;
};
// The folder went (moved, replaced) while the walk was below it: what of it
// was not yet walked is out of reach.
enum : int { foldermoved = -1 };

class treematches {
public:
    // Folders kept open on the way down besides the pattern's own: the
    // deepest ones. One further up is opened again on the way back, from
    // the folder below it (its ".."), so a walk holds a few descriptors
    // however deep the tree.
    enum : size_t { keptopen = 16 };

    // Starts on pattern. With recursive, a folder as the pattern (or one
    // ending in /) means every file in it and below. stop is asked during
    // the read of large folders; when it says so, the walk ends.
    void start(const char* pattern, bool recursive, std::function<bool()> stop);
    // The next file or unreadable folder: true and m, false at the end.
    bool next(match& m);
    // Whether stop ended the walk.
    bool stopped() const { return stopped_; }
    // Whether anything has been delivered since start.
    bool delivered() const { return delivered_; }
    // Lets go of every folder.
    void clear();

private:
    struct level {
        size_t end = 0;  // path_ up to here is the folder's path as shown, its last / included
        std::shared_ptr<tonkit::platform::folderhandle> folder;  // null while let go
        tonkit::platform::folderid id;
        tonkit::platform::folderread entries;
        size_t file = 0;    // the next of entries.files
        size_t sub = 0;     // the next of entries.folders
        bool gave = false;  // a file of it has been delivered
    };

    bool openroot(match& m);
    bool descend(const char* name, match& m);
    bool ascend(match& m);
    bool regain(const std::shared_ptr<tonkit::platform::folderhandle>& below, match& m);
    bool readtop(match& m);
    bool notread(size_t end, int error, match& m);
    void enter(int fd, const tonkit::platform::folderid& id);

    std::string pattern_;
    std::string namepattern_;
    bool recursive_ = false;
    bool begun_ = false;
    bool stopped_ = false;
    bool delivered_ = false;
    std::function<bool()> stop_;
    std::string path_;           // the path of the deepest folder being walked, as shown
    std::vector<level> levels_;  // the folders being walked, the pattern's own first
    std::set<tonkit::platform::folderid> seen_;  // every folder entered
};

#endif
