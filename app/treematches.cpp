#include "treematches.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonkit::platform;

namespace {

bool same(const folderid& a, const folderid& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// Errors that say there is no folder to read: it has gone, or is no longer
// a folder (a link now, which is not followed).
bool nofolder(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

}  // namespace

void treematches::clear()
{
    levels_.clear();
    seen_.clear();
    path_.clear();
}

void treematches::start(const char* pattern, bool recursive, std::function<bool()> stop)
{
    clear();
    pattern_ = pattern;
    recursive_ = recursive;
    stop_ = std::move(stop);
    begun_ = false;
    stopped_ = false;
    delivered_ = false;
}

bool treematches::next(match& m)
{
    if (!begun_) {
        begun_ = true;
        if (openroot(m))
            return true;
    }
    while (!levels_.empty()) {
        level& top = levels_.back();
        while (top.file < top.entries.files.size()) {
            const char* name = top.entries.name(top.entries.files[top.file++]);
            // Looked at as its turn comes: one that has gone or is no
            // longer a regular file is passed over. One that cannot be
            // looked at (a folder that may be listed but not entered) is
            // delivered all the same: its open says why it fails.
            findentry e;
            if (lookupat(top.folder->fd(), name, e)) {
                if ((e.attrib & (finddirectory | findsystem)) != 0)
                    continue;
            } else if (errno == ENOENT) {
                continue;
            }
            m.path.assign(path_, 0, top.end).append(name);
            m.folder = top.folder;
            m.namestart = top.end;
            m.size = e.size;
            m.newfolder = !top.gave;
            m.folderror = 0;
            top.gave = true;
            delivered_ = true;
            return true;
        }
        if (recursive_ && top.sub < top.entries.folders.size()) {
            const char* name = top.entries.name(top.entries.folders[top.sub++]);
            if (descend(name, m))
                return true;
            continue;
        }
        if (ascend(m))
            return true;
    }
    return false;
}

bool treematches::openroot(match& m)
{
    if (pattern_.empty())
        return false;
    const size_t pos = namepos(pattern_.c_str());
    namepattern_.assign(pattern_, pos, std::string::npos);
    path_.assign(pattern_, 0, pos);
    folderid id;
    int fd = -1;
    if (recursive_ && namepattern_.empty()) {
        namepattern_ = "*";  // "music/": all of it
    } else if (recursive_) {
        // A folder as the pattern means every file in it, and below.
        fd = openfolderpath(pattern_.c_str(), id);
        if (fd >= 0) {
            path_ = pattern_ + "/";
            namepattern_ = "*";
        } else if (const int error = errno; !nofolder(error)) {
            // A folder that is there but will not open is told of; a name
            // in a folder that cannot be looked into is left to the read of
            // that folder below, which tells of it.
            struct stat st;
            if (stat(pattern_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                path_ = pattern_ + "/";
                return notread(path_.size(), error, m);
            }
        }
    } else if (namepattern_.empty()) {
        return false;
    } else {
        // A name given in full is that file alone, found with one look-up:
        // names the shell expanded cost a stat each, not a read of their
        // folder. Only when there is none is the folder read, for the
        // names that match without regard to case.
        findentry e;
        if (lookupat(AT_FDCWD, pattern_.c_str(), e)) {
            if ((e.attrib & (finddirectory | findsystem)) != 0)
                return false;
            m.path = pattern_;
            m.folder = nullptr;
            m.namestart = 0;
            m.size = e.size;
            m.newfolder = false;
            m.folderror = 0;
            delivered_ = true;
            return true;
        }
    }
    if (fd < 0) {
        fd = openfolderpath(path_.empty() ? "." : path_.c_str(), id);
        if (fd < 0) {
            // A pattern whose folder does not exist matches nothing, as
            // ever; one whose folder is there but will not open is told.
            return nofolder(errno) ? false : notread(path_.size(), errno, m);
        }
    }
    // The pattern's own folder counts as seen, so that nothing below leads
    // back into it.
    seen_.insert(id);
    enter(fd, id);
    return readtop(m);
}

void treematches::enter(int fd, const folderid& id)
{
    levels_.emplace_back();
    levels_.back().end = path_.size();
    levels_.back().folder = std::make_shared<folderhandle>(fd);
    levels_.back().id = id;
    // Only the deepest folders stay open (and the pattern's own, the
    // anchor of every way back down): see regain.
    if (levels_.size() > keptopen + 1)
        levels_[levels_.size() - keptopen - 1].folder.reset();
}

bool treematches::readtop(match& m)
{
    level& l = levels_.back();
    if (readfolder(l.folder->fd(), namepattern_.c_str(), recursive_, stop_, l.entries) == 0)
        return false;
    if (l.entries.stopped) {
        stopped_ = true;
        clear();
        return false;
    }
    // Told first, in the folder's place; what was read of it follows.
    return notread(l.end, l.entries.error, m);
}

bool treematches::descend(const char* name, match& m)
{
    const size_t end = levels_.back().end;
    folderid id;
    const int fd = openfolder(levels_.back().folder->fd(), name, false, id);
    path_.resize(end);
    path_.append(name).append("/");
    if (fd < 0) {
        const int error = errno;
        if (nofolder(error))
            return false;
        return notread(path_.size(), error, m);
    }
    // No folder twice: a bind mount that leads back up cannot loop.
    if (!seen_.insert(id).second) {
        close(fd);
        return false;
    }
    enter(fd, id);
    return readtop(m);
}

bool treematches::ascend(match& m)
{
    // The folder is done, and everything below it.
    const std::shared_ptr<folderhandle> below = std::move(levels_.back().folder);
    levels_.pop_back();
    if (levels_.empty())
        return false;
    path_.resize(levels_.back().end);
    return levels_.back().folder == nullptr && regain(below, m);
}

// Opens the top folder again, let go on the way down: as the ".." of the
// folder just left, when that is still the same folder; else by name from
// the nearest folder above that is open (the pattern's own always is),
// each one checked to be the folder walked before. One that is not is out
// of reach with all below it: told, and the walk goes on above it.
bool treematches::regain(const std::shared_ptr<folderhandle>& below, match& m)
{
    const size_t top = levels_.size() - 1;
    folderid id;
    if (below != nullptr) {
        const int fd = openfolder(below->fd(), "..", false, id);
        if (fd >= 0 && same(id, levels_[top].id)) {
            levels_[top].folder = std::make_shared<folderhandle>(fd);
            return false;
        }
        if (fd >= 0)
            close(fd);
    }
    size_t from = top;
    while (levels_[from].folder == nullptr)
        --from;
    for (size_t k = from + 1; k <= top; ++k) {
        const size_t start = levels_[k - 1].end;
        const std::string name = path_.substr(start, levels_[k].end - 1 - start);
        const int fd = openfolder(levels_[k - 1].folder->fd(), name.c_str(), false, id);
        if (fd < 0 || !same(id, levels_[k].id)) {
            const int error = fd < 0 && !nofolder(errno) ? errno : foldermoved;
            if (fd >= 0)
                close(fd);
            const size_t end = levels_[k].end;
            levels_.resize(k);
            notread(end, error, m);
            path_.resize(levels_.back().end);
            return true;
        }
        levels_[k].folder = std::make_shared<folderhandle>(fd);
        // Those on the way stay open only within the deepest keptopen.
        if (k - 1 >= 1 && k - 1 + keptopen <= top)
            levels_[k - 1].folder.reset();
    }
    return false;
}

// m becomes the folder whose path is path_ up to end, which could not be
// read: shown without its last /, the current folder as ".".
bool treematches::notread(size_t end, int error, match& m)
{
    m.path.assign(path_, 0, end);
    if (m.path.size() > 1 && m.path.back() == '/')
        m.path.pop_back();
    if (m.path.empty())
        m.path = ".";
    m.folder = nullptr;
    m.namestart = 0;
    m.size = 0;
    m.newfolder = false;
    m.folderror = error;
    delivered_ = true;
    return true;
}
