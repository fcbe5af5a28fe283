// Wildcard enumeration over opendir/readdir and stat.
#include "findfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonkit::platform {

namespace {

unsigned char fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Describes an entry from what stat (following links) said of it; a failed
// stat with a successful lstat is a dangling link.
void describe(const struct stat& st, bool dangling, const char* name, findentry& e)
{
    e.name = name;
    e.size = 0;
    e.isdir = 0;
    e.attrib = name[0] == '.' ? findhidden : 0;
    e.mtime = st.st_mtime;
    if (dangling) {
        e.attrib |= findsystem;
    } else if (S_ISDIR(st.st_mode)) {
        e.isdir = 1;
        e.attrib |= finddirectory;
    } else if (S_ISREG(st.st_mode)) {
        e.size = st.st_size;
    } else {
        e.attrib |= findsystem;
    }
}

// Looks the entry at path (relative to dirfd) up: 1 and its description,
// or 0 when there is no such entry. One stat for everything but a dangling
// link.
int lookup(int dirfd, const char* path, const char* name, findentry& e)
{
    struct stat st;
    if (fstatat(dirfd, path, &st, 0) == 0) {
        describe(st, false, name, e);
        return 1;
    }
    // A dangling link is still an entry of its directory.
    if (fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    describe(st, true, name, e);
    return 1;
}

int admitted(const findentry& e, uint8_t mask)
{
    const uint8_t kind = e.attrib & (findsystem | finddirectory);
    return kind == 0 || (mask & kind) != 0;
}

// What the directory entry's type says for certain, without a stat: a
// directory or a special file is never delivered when the mask leaves its
// kind out. Links and unknown types are decided at delivery.
int ruledout(unsigned char type, uint8_t mask)
{
    switch (type) {
    case DT_DIR: return !(mask & finddirectory);
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK: return !(mask & findsystem);
    default: return 0;
    }
}

// Reads the open folder d to its end, handing each entry to keep, and asks
// stop once per pollevery entries: 0 when every entry was read, -1 when
// stop abandoned the read, else the errno of the read that failed.
template <class keeper>
int readentries(DIR* d, const std::function<bool()>& stop, keeper keep)
{
    unsigned sincepoll = 0;
    for (;;) {
        if (++sincepoll == findrecord::pollevery) {
            sincepoll = 0;
            if (stop && stop())
                return -1;
        }
        // readdir says nothing of an error but through errno.
        errno = 0;
        const dirent* de = readdir(d);
        if (de == nullptr)
            return errno;
        keep(*de);
    }
}

// Puts the names that order points at into name order.
void sortnames(const std::string& names, std::vector<size_t>& order)
{
    const char* base = names.data();
    std::sort(order.begin(), order.end(),
              [base](size_t a, size_t b) { return std::strcmp(base + a, base + b) < 0; });
}

bool dotordotdot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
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
                   (*pattern != '\0' && fold(static_cast<unsigned char>(*pattern)) ==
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

int haswildcards(const char* text) { return std::strpbrk(text, "*?") != nullptr; }

size_t namepos(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? static_cast<size_t>(slash - path + 1) : 0;
}

void findrecord::clear()
{
    stopped_ = false;
    foldersonly_ = false;
    toolong_ = 0;
    dir_.clear();
    names_.clear();
    order_.clear();
    next_ = 0;
    current_ = findentry();
}

int findfirst(const char* pattern, uint8_t mask, findrecord& rec)
{
    rec.clear();
    rec.mask_ = mask;
    if (pattern == nullptr)
        return 1;
    const size_t pos = namepos(pattern);
    const char* namepattern = pattern + pos;
    if (*namepattern == '\0')
        return 1;

    // A name given in full is that entry: one lookup, and never a second
    // entry that merely matches it (a.mid beside A.MID, what?.mid beside
    // whatX.mid). Shell-expanded names then cost one stat each, not a read
    // of their whole folder.
    findentry exact;
    if (lookup(AT_FDCWD, pattern, namepattern, exact)) {
        if (!admitted(exact, mask))
            return 1;
        rec.current_ = std::move(exact);
        return 0;
    }

    rec.dir_.assign(pattern, pos);
    return rec.list(namepattern, pos == 0 ? "." : rec.dir_.c_str());
}

int findfolders(const char* dir, bool hidden, findrecord& rec)
{
    rec.clear();
    rec.mask_ = hidden ? finddirectory | findhidden : finddirectory;
    rec.foldersonly_ = true;
    if (dir == nullptr)
        return 1;
    rec.dir_ = dir;
    return rec.list("*", *dir == '\0' ? "." : dir);
}

int findrecord::list(const char* namepattern, const char* folder)
{
    const int literal = !haswildcards(namepattern);
    DIR* d = opendir(folder);
    if (d == nullptr)
        return 1;
    const int read = readentries(d, stop, [&](const dirent& de) {
        const char* name = de.d_name;
        if (!wildmatch(namepattern, name))
            return;
        // A wildcard never reaches a hidden name unless the mask asks for
        // hidden entries; a name spelt out in full is taken as meant.
        if (name[0] == '.' && !literal && !(mask_ & findhidden))
            return;
        if (ruledout(de.d_type, mask_))
            return;
        // A walk into subfolders never needs the files, nor the way back up.
        if (foldersonly_ && (de.d_type == DT_REG || dotordotdot(name)))
            return;
        // Only the name is kept: the sort needs nothing else, and a folder
        // of a million entries then costs its names, not their stat data.
        order_.push_back(names_.size());
        names_.append(name, std::strlen(name) + 1);
    });
    closedir(d);
    if (read == -1) {
        clear();
        stopped_ = true;
        return 1;
    }
    sortnames(names_, order_);
    return findnext(*this);
}

int findnext(findrecord& rec)
{
    // Each entry is looked at when its turn comes; one that has gone or
    // is no longer of an admitted kind is passed over. At the end the last
    // entry delivered stays current.
    std::string path;
    while (rec.next_ < rec.order_.size()) {
        const char* name = rec.names_.data() + rec.order_[rec.next_++];
        path.assign(rec.dir_).append(name);
        findentry e;
        if (!lookup(AT_FDCWD, path.c_str(), name, e)) {
            rec.toolong_ += errno == ENAMETOOLONG;
            continue;
        }
        if (admitted(e, rec.mask_) && (e.isdir || !rec.foldersonly_)) {
            rec.current_ = std::move(e);
            if (rec.next_ == rec.order_.size()) {
                // Nothing more to deliver: the names go now, not with the record.
                std::string().swap(rec.names_);
                std::vector<size_t>().swap(rec.order_);
                rec.next_ = 0;
            }
            return 0;
        }
    }
    return 1;
}

int walkablefolder(const char* path, bool followlinks, folderid& id)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return 0;
    if (S_ISLNK(st.st_mode) && (!followlinks || stat(path, &st) != 0))
        return 0;
    if (!S_ISDIR(st.st_mode))
        return 0;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    return 1;
}

folderhandle::~folderhandle()
{
    if (fd_ >= 0)
        close(fd_);
}

int openfolder(int dirfd, const char* name, bool followlink, folderid& id)
{
    // O_DIRECTORY refuses anything else before it is opened: a FIFO is
    // never waited on. O_NONBLOCK all the same, should the kernel differ.
    const int fd = openat(dirfd, name,
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                              (followlink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    return fd;
}

int openfolderpath(const char* path, folderid& id)
{
    const int fd = openfolder(AT_FDCWD, path, true, id);
    if (fd >= 0 || errno != ENAMETOOLONG)
        return fd;
    // One folder at a time, each from the one before: no name the system
    // is given is longer than one part of the path.
    int at = openfolder(AT_FDCWD, *path == '/' ? "/" : ".", true, id);
    std::string part;
    for (const char* p = path; at >= 0 && *p != '\0';) {
        const char* end = std::strchr(p, '/');
        if (end == nullptr)
            end = p + std::strlen(p);
        part.assign(p, static_cast<size_t>(end - p));
        p = *end == '/' ? end + 1 : end;
        if (part.empty())
            continue;
        const int next = openfolder(at, part.c_str(), true, id);
        const int e = errno;
        close(at);
        errno = e;
        at = next;
    }
    return at;
}

int readfolder(int dirfd, const char* namepattern, bool folders, const std::function<bool()>& stop,
               folderread& out)
{
    out = folderread();
    // The listing gets a descriptor of its own, which closedir closes, and
    // the caller's stays open for the entries: a duplicate, since opening
    // "." again needs the right to look into the folder, which a folder
    // that may only be listed does not give. The two share a position:
    // the listing starts from the beginning whatever was read before.
    const int listfd = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    DIR* d = listfd >= 0 ? fdopendir(listfd) : nullptr;
    if (d == nullptr) {
        out.error = errno;
        if (listfd >= 0)
            close(listfd);
        return 1;
    }
    rewinddir(d);
    const bool literal = !haswildcards(namepattern);
    size_t exact = std::string::npos;  // an entry named exactly as the pattern
    bool exactfile = false;            // and it may be a file
    const int read = readentries(d, stop, [&](const dirent& de) {
        const char* name = de.d_name;
        if (dotordotdot(name))
            return;
        unsigned char type = de.d_type;
        if (type == DT_UNKNOWN && folders) {
            struct stat st;
            if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                type = DT_DIR;
        }
        const bool folder = type == DT_DIR;
        const bool isexact = std::strcmp(name, namepattern) == 0;
        const bool file = !ruledout(type, findnormal) && wildmatch(namepattern, name) &&
                          (name[0] != '.' || literal || isexact);
        const bool walked = folders && folder && name[0] != '.';
        if (!file && !walked && !isexact)
            return;
        const size_t at = out.names.size();
        out.names.append(name, std::strlen(name) + 1);
        if (isexact) {
            exact = at;
            exactfile = !ruledout(type, findnormal);
        } else if (file) {
            out.files.push_back(at);
        }
        if (walked)
            out.folders.push_back(at);
    });
    closedir(d);
    // A name given in full is that entry alone, whatever else matches it.
    if (exact != std::string::npos) {
        out.files.clear();
        if (exactfile)
            out.files.push_back(exact);
    }
    sortnames(out.names, out.files);
    sortnames(out.names, out.folders);
    if (read == 0)
        return 0;
    out.stopped = read == -1;
    out.error = read == -1 ? 0 : read;
    return 1;
}

int lookupat(int dirfd, const char* name, findentry& e) { return lookup(dirfd, name, name, e); }

}  // namespace tonkit::platform
