// Wildcard enumeration over opendir/readdir and stat.
#include "findfile.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

unsigned char fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Describes the entry at path, following links. 0 when it has vanished.
int describe(const std::string& path, const char* name, findentry& e)
{
    struct stat st;
    e.name = name;
    e.attrib = name[0] == '.' ? findhidden : 0;
    if (stat(path.c_str(), &st) != 0) {
        // A dangling link is still an entry of its directory.
        if (lstat(path.c_str(), &st) != 0)
            return 0;
        e.attrib |= findsystem;
        e.mtime = st.st_mtime;
        return 1;
    }
    e.mtime = st.st_mtime;
    if (S_ISDIR(st.st_mode)) {
        e.isdir = 1;
        e.attrib |= finddirectory;
    } else if (S_ISREG(st.st_mode)) {
        e.size = st.st_size;
    } else {
        e.attrib |= findsystem;
    }
    return 1;
}

}  // namespace

int wildmatch(const char* pattern, const char* name)
{
    // Iterative matching with one backtrack point: the latest *. Linear in
    // practice and never recursive, whatever the pattern.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' ||
                   (*pattern != '\0' &&
                    fold(static_cast<unsigned char>(*pattern)) ==
                        fold(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return 0;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

int haswildcards(const char* text)
{
    return std::strpbrk(text, "*?") != nullptr;
}

size_t namepos(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? static_cast<size_t>(slash - path + 1) : 0;
}

int findfirst(const char* pattern, uint8_t mask, findrecord& rec)
{
    rec.entries_.clear();
    rec.current_ = 0;
    if (pattern == nullptr)
        return 1;
    const size_t pos = namepos(pattern);
    const std::string dir(pattern, pos);
    const char* namepattern = pattern + pos;
    if (*namepattern == '\0')
        return 1;
    const int literal = !haswildcards(namepattern);

    DIR* d = opendir(pos == 0 ? "." : dir.c_str());
    if (d == nullptr)
        return 1;
    while (const dirent* de = readdir(d)) {
        const char* name = de->d_name;
        if (!wildmatch(namepattern, name))
            continue;
        // A wildcard never reaches a hidden name unless the mask asks for
        // hidden entries; a name spelt out in full is taken as meant.
        if (name[0] == '.' && !literal && !(mask & findhidden))
            continue;
        findentry e;
        if (!describe(dir + name, name, e))
            continue;
        const uint8_t kind = e.attrib & (findsystem | finddirectory);
        if (kind != 0 && !(mask & kind))
            continue;
        rec.entries_.push_back(std::move(e));
    }
    closedir(d);
    if (rec.entries_.empty())
        return 1;
    std::sort(rec.entries_.begin(), rec.entries_.end(),
              [](const findentry& a, const findentry& b) { return a.name < b.name; });
    return 0;
}

int findnext(findrecord& rec)
{
    // At the end the last entry stays current, so entry() stays valid.
    if (rec.current_ + 1 >= rec.entries_.size())
        return 1;
    ++rec.current_;
    return 0;
}

const findentry& findrecord::entry() const
{
    static const findentry none;
    return entries_.empty() ? none : entries_[current_];
}
