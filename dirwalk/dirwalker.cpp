// The directory walker over the platform's find-first / find-next.
#include "dirwalker.h"

#include <cstring>

using namespace tonkit::platform;

using namespace tonkit;

namespace tonkit {

namespace {

constexpr uint16_t earliest = (1 << 5) | 1;                        // 1980-01-01
constexpr uint16_t latest = (127 << 9) | (12 << 5) | 31;           // 2107-12-31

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
    return static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                 local.tm_mday);
}

dirwalker::dirwalker() : size_(-1), isdir_(0), date_(0)
{
    path_[0] = '\0';
}

int dirwalker::first(const char* pattern)
{
    if (pattern == nullptr || *pattern == '\0')
        return 1;
    const size_t length = std::strlen(pattern);
    if (length >= pathsize)
        return 1;
    std::memcpy(path_, pattern, length + 1);
    skipped_ = 0;
    return describe(findfirst(path_, findall, findrecord_));
}

int dirwalker::next()
{
    return describe(findnext(findrecord_));
}

int dirwalker::describe(int found)
{
    const size_t pos = namepos(path_);
    for (; found == 0; found = findnext(findrecord_)) {
        const findentry& e = findrecord_.entry();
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
    return 1;
}

int dirwalker::firstdir(const char* pattern)
{
    // Only "." and ".." are passed over by name: here, unlike on DOS, a
    // directory name may well end in a dot.
    for (int r = first(pattern); r == 0; r = next()) {
        const char* name = path_ + namepos(path_);
        if (isdir_ && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            return 0;
    }
    return 1;
}

}  // namespace tonkit
