// Wildcard enumeration of directory entries, in the manner of find-first /
// find-next: a pattern whose last component may hold * and ?, an attribute
// mask choosing which kinds of entries are delivered, and a record that
// carries the enumeration from one call to the next.
//
//   findrecord rec;
//   for (int r = findfirst("music/*.mid", findnormal, rec); r == 0; r = findnext(rec))
//       use(rec.name());
//
// A pattern that names an existing entry exactly is that entry alone, found
// with one lookup, even when its name holds * or ? (a file really called
// "what?.mid"). Otherwise names are matched case-insensitively (ASCII), so
// "*.mid" finds SONG.MID. Matches come sorted by name (byte order) so that
// every run sees the same order. Only the last path component is a pattern;
// the directory part is taken literally, with / as the separator.
//
// findfirst reads the whole directory but keeps only the matching names;
// each entry is looked at (stat) only when it is delivered, so an entry that
// has vanished or changed kind by then is passed over.
#ifndef TONKIT_PLATFORM_FINDFILE_H
#define TONKIT_PLATFORM_FINDFILE_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace tonkit::platform {

// Attribute bits, of an entry and of a mask. Regular files are always
// delivered; every set mask bit adds the entries of that kind.
enum : uint8_t {
    findnormal = 0x00,     // regular files (also through a symbolic link) only
    findhidden = 0x02,     // names beginning with a dot, "." and ".." among them
    findsystem = 0x04,     // neither regular file nor directory: devices, FIFOs,
                           // sockets, dangling links
    finddirectory = 0x10,  // directories
    findall = 0xFF,        // every entry
};

// One delivered entry.
struct findentry {
    std::string name;    // name within its directory, no directory part
    int64_t size = 0;    // bytes; 0 for what is not a regular file
    uint8_t isdir = 0;   // 1 for a directory (also through a link)
    uint8_t attrib = 0;  // findhidden | findsystem | finddirectory bits
    time_t mtime = 0;    // time of last modification
};

class findrecord {
public:
    enum : unsigned { pollevery = 4096 };  // directory entries between two calls of stop

    // The current entry: the last one delivered (it stays after the end), an
    // empty one before the first match.
    const findentry& entry() const { return current_; }
    const char* name() const { return current_.name.c_str(); }

    // Called by findfirst and findfolders once per pollevery entries read;
    // when it returns true the enumeration is abandoned and the call
    // returns 1. Lets a program answer a key during a very large folder.
    std::function<bool()> stop;
    // True when the last findfirst or findfolders was abandoned by stop.
    bool stopped() const { return stopped_; }
    // Matching entries passed over since findfirst or findfolders because
    // the system refused their path as too long (ENAMETOOLONG).
    unsigned toolong() const { return toolong_; }

private:
    friend int findfirst(const char*, uint8_t, findrecord&);
    friend int findfolders(const char*, bool, findrecord&);
    friend int findnext(findrecord&);
    void clear();
    // Reads folder for the names matching namepattern, sorts them and
    // delivers the first.
    int list(const char* namepattern, const char* folder);
    bool stopped_ = false;
    bool foldersonly_ = false;  // findfolders: nothing but folders
    unsigned toolong_ = 0;
    std::string dir_;  // the pattern's directory part
    uint8_t mask_ = findnormal;
    std::string names_;          // the matching names, each ended by a zero byte
    std::vector<size_t> order_;  // where each name starts in names_, in name order
    size_t next_ = 0;            // the next name of order_ to deliver
    findentry current_;
};

// Starts an enumeration: 0 and the first match in rec, or 1 when nothing
// matches (also when the pattern's directory does not exist or cannot be
// read, and when rec.stop abandoned it). An entry named exactly, or by a
// pattern without wildcards, is delivered whatever its name begins with, but
// still only if the mask admits its kind.
int findfirst(const char* pattern, uint8_t mask, findrecord& rec);
// The folders of dir ("" for the current one, else ending in /), links
// to folders included, in name order; names beginning with a dot only with
// hidden, and never "." and "..". Every folder is read, also when one is
// called "*". 0 and the first, or 1.
int findfolders(const char* dir, bool hidden, findrecord& rec);
// 0 and the next match in rec, or 1 when there is none.
int findnext(findrecord& rec);

// Who a folder is, for telling a folder seen before from a new one.
struct folderid {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator<(const folderid& o) const
    {
        return device != o.device ? device < o.device : inode < o.inode;
    }
};
// 1 and the identity of the folder at path when it is one to walk into: a
// folder, or with followlinks also a symbolic link to one; 0 otherwise.
int walkablefolder(const char* path, bool followlinks, folderid& id);

// Walking by descriptor: each folder is opened relative to the one above
// it and each entry is looked at relative to its folder, so no path the
// system is given is longer than one name, however deep the tree, and a
// folder swapped for a link behind the walk's back is never followed.

// An open folder's descriptor, closed when the last holder lets it go: the
// files of a folder may still be opened after the walk has moved on.
class folderhandle {
public:
    explicit folderhandle(int fd) : fd_(fd) {}
    ~folderhandle();
    folderhandle(const folderhandle&) = delete;
    folderhandle& operator=(const folderhandle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Opens the folder name of the open folder dirfd (AT_FDCWD: of the current
// one) to read its entries: its descriptor and identity, or -1 and errno.
// Never through a symbolic link unless followlink, and never anything but
// a folder (ENOTDIR, also for a link not followed), so nothing is waited
// on.
int openfolder(int dirfd, const char* name, bool followlink, folderid& id);
// The same for a path of any length, links followed: a path the system
// refuses as too long is opened one folder at a time.
int openfolderpath(const char* path, folderid& id);

// What one read of an open folder found. The files are the names that
// match a pattern as findfirst matches them: an entry named exactly as the
// pattern is the only one, wildcards never reach a name beginning with a
// dot, and neither folders nor special files are among them (links and
// entries of unknown kind are, to be looked at when delivered). The folders
// are those to walk into: real folders, not links to them, and no name
// beginning with a dot. Both in name order (byte order).
struct folderread {
    std::string names;            // every name kept, each ended by a zero byte
    std::vector<size_t> files;    // where each matching name starts in names
    std::vector<size_t> folders;  // where each folder's name starts in names
    int error = 0;                // errno when the folder could not be read to its end
    bool stopped = false;         // stop abandoned the read
    const char* name(size_t at) const { return names.data() + at; }
};
// Reads the open folder dirfd (which stays open) into out: the files
// matching namepattern and, with folders, the folders in it. stop is asked
// once per findrecord::pollevery entries. 0 when the folder was read to
// its end, else 1 (out.error or out.stopped says why, and holds what was
// read before).
int readfolder(int dirfd, const char* namepattern, bool folders, const std::function<bool()>& stop,
               folderread& out);
// Looks name up in the open folder dirfd (AT_FDCWD: a path from the
// current folder), following links: 1 and its description, or 0 and errno
// when there is no such entry to describe (ENOENT: it has gone).
int lookupat(int dirfd, const char* name, findentry& e);

// 1 when name matches pattern: * any run of characters, ? any one
// character, everything else itself regardless of ASCII case.
int wildmatch(const char* pattern, const char* name);
// 1 when text holds * or ?.
int haswildcards(const char* text);
// Index in path at which the name part begins: just after the last /, or 0.
size_t namepos(const char* path);

}  // namespace tonkit::platform

#endif
