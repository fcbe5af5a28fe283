/*
 * Runs one recursive walk and filters out folders and system entries; first starts the walk that
 * next continues.
 */
#include "treematches.h"

#include <sys/stat.h>

using namespace tonkit;
using namespace tonkit::platform;

int treematches::first(const char* pattern, std::function<bool()> stop)
{
    std::string p = pattern;
    struct stat st;
    if (!p.empty() && p.back() == '/')
        p += '*';
    else if (stat(pattern, &st) == 0 && S_ISDIR(st.st_mode))
        p += "/*";
    walker_.stop = std::move(stop);
    return regularfile(walker_.first(p.c_str(), dirwalker::recurse | dirwalker::nohidden));
}

int treematches::next() { return regularfile(walker_.next()); }

int treematches::regularfile(int found)
{
    // Starts with the entry the caller just fetched; any nonzero walker result comes back as 1.
    for (; found == 0; found = walker_.next()) {
        if ((walker_.record().entry().attrib & (finddirectory | findsystem)) == 0)
            return 0;
    }
    return 1;
}
