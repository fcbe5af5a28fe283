// The files a pattern reaches with -r: its name part matched in its folder
// and in every folder below, through the directory walker. A folder's files
// come in name order before its subfolders, each subfolder with everything
// below it, so the output reads as a listing of the tree. Only regular files
// are delivered; names and folders beginning with a dot are passed over (a
// dot name spelt out in full is taken as meant); links to folders are not
// followed, so no folder is walked twice.
#ifndef NOXTUNE_TREEMATCHES_H
#define NOXTUNE_TREEMATCHES_H

#include "dirwalk/dirwalker.h"

#include <functional>
#include <string>

class treematches {
public:
    // 0 and the first file of pattern, or 1. A folder as the pattern (or a
    // pattern ending in /) means every file in it and below. stop is asked
    // during the read of large folders; when it says so, the walk ends.
    int first(const char* pattern, std::function<bool()> stop);
    // 0 and the next file, or 1.
    int next();
    const char* path() const { return walker_.path(); }
    // The file's size in bytes when it was found.
    int64_t size() const { return walker_.record().entry().size; }

private:
    int regularfile(int found);
    tonkit::dirwalker walker_;
};

#endif
