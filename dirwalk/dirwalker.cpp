// The directory walker over the platform's find-first / find-next.
#include "dirwalker.h"

#include <cstring>

using namespace tonkit::platform;

using namespace tonkit;

namespace tonkit {

namespace {

constexpr uint16_t earliest = (1 << 5) | 1;               // 1980-01-01
constexpr uint16_t latest = (127 << 9) | (12 << 5) | 31;  // 2107-12-31

}  // namespace

uint16_t dosdate(time_t t)
{
    struct tm local;
    // localtime_r fails only when the year does not fit its int: far
    // outside the format either way.
    if (localtime_r(&t, &local) == nullptr)
        return t < 0 ? earliest : latest;
    const long year = static_cast<long>(local.tm_year) + 1900;
    if (year < 1980)
        return earliest;
    if (year > 2107)
        return latest;
    return static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

dirwalker::dirwalker() : size_(-1), isdir_(0), date_(0) { path_[0] = '\0'; }

int dirwalker::first(const char* pattern, unsigned options)
{
    if (pattern == nullptr || *pattern == '\0')
        return 1;
    const size_t length = std::strlen(pattern);
    if (length >= pathsize)
        return 1;
    std::memcpy(path_, pattern, length + 1);
    skipped_ = 0;
    options_ = options;
    stopped_ = false;
    levels_.clear();
    seen_.clear();
    findrecord_.stop = stop;
    if (!(options & recurse))
        return describe(findfirst(path_, mask(), findrecord_));

    const size_t pos = namepos(path_);
    namepattern_.assign(path_ + pos);
    // The pattern's own folder is entered even through a link: the caller
    // named it. It counts as seen, so that nothing below leads back into it.
    const std::string root = pos == 0 ? std::string(".") : std::string(path_, pos);
    folderid id;
    if (walkablefolder(root.c_str(), true, id))
        seen_.insert(id);
    return describe(enter(pos));
}

unsigned dirwalker::skipped() const
{
    unsigned n = skipped_ + findrecord_.toolong();
    for (const level& l : levels_)
        n += l.subfolders.toolong();
    return n;
}

int dirwalker::next() { return describe(findnext(findrecord_)); }

uint8_t dirwalker::mask() const
{
    return static_cast<uint8_t>((options_ & nohidden) ? findall & ~findhidden : findall);
}

int dirwalker::enter(size_t namestart)
{
    std::memcpy(path_ + namestart, namepattern_.c_str(), namepattern_.size() + 1);
    levels_.emplace_back();
    levels_.back().namestart = namestart;
    return findfirst(path_, mask(), findrecord_);
}

int dirwalker::describe(int found)
{
    for (;;) {
        const size_t pos = namepos(path_);
        for (; found == 0; found = findnext(findrecord_)) {
            const findentry& e = findrecord_.entry();
            if ((options_ & recurse) && (e.name == "." || e.name == ".."))
                continue;
            if (pos + e.name.size() >= pathsize) {
                ++skipped_;
                continue;
            }
            std::memcpy(path_ + pos, e.name.c_str(), e.name.size() + 1);
            size_ = e.size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e.size);
            isdir_ = static_cast<uint8_t>(e.attrib & finddirectory);
            date_ = dosdate(e.mtime);
            return 0;
        }
        stopped_ = stopped_ || findrecord_.stopped();
        if (!(options_ & recurse) || stopped_)
            return 1;
        found = nextfolder();
        if (levels_.empty() || stopped_)
            return 1;
    }
}

int dirwalker::nextfolder()
{
    while (!levels_.empty()) {
        level& top = levels_.back();
        int r;
        if (!top.listed) {
            // Its own entries are done: now the folders in it, in name order.
            top.listed = true;
            top.subfolders.stop = stop;
            const std::string dir(path_, top.namestart);
            r = findfolders(dir.c_str(), !(options_ & nohidden), top.subfolders);
        } else {
            r = findnext(top.subfolders);
        }
        for (; r == 0; r = findnext(top.subfolders)) {
            const std::string& name = top.subfolders.entry().name;
            const size_t namestart = top.namestart + name.size() + 1;
            if (namestart + namepattern_.size() >= pathsize) {
                ++skipped_;
                continue;
            }
            std::memcpy(path_ + top.namestart, name.c_str(), name.size() + 1);
            // Links are entered only when asked for, and no folder twice: so
            // neither a link nor a bind mount can lead the walk in a circle.
            folderid id;
            if (!walkablefolder(path_, (options_ & followlinks) != 0, id) ||
                !seen_.insert(id).second)
                continue;
            path_[namestart - 1] = '/';
            return enter(namestart);
        }
        if (top.subfolders.stopped()) {
            stopped_ = true;
            return 1;
        }
        levels_.pop_back();
    }
    return 1;
}

int dirwalker::firstdir(const char* pattern, unsigned options)
{
    // Only "." and ".." are passed over by name: here, unlike on DOS, a
    // directory name may well end in a dot.
    for (int r = first(pattern, options); r == 0; r = next()) {
        const char* name = path_ + namepos(path_);
        if (isdir_ && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            return 0;
    }
    return 1;
}

}  // namespace tonkit
