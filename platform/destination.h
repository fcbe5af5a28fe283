// Putting a finished file where a path says, without harming what the path
// names: the rules that midicopy, midiundump and midisong::save(path) share.
//
// The file is written into a temporary file first (file(), from position
// 0); place() puts it where the path points only once the caller has
// finished it, and leaves the destination as it was on any failure before:
//  - nothing there yet: the temporary file lies in the path's folder and
//    takes the name; a new file has the mode 0666 less the umask;
//  - a regular file: the temporary file is renamed over it, which keeps
//    its mode, owner and group (not its extended attributes and ACLs, nor
//    its inode: a program holding it open keeps the old bytes). Where that
//    rename would lose something
//    (other hard links, an owner or group the process may not give a file,
//    a folder that may not be written), the finished file is copied into
//    the existing one instead, as cp does: it keeps its inode, links, owner,
//    group, mode, extended attributes and ACLs. Room for the whole copy is
//    reserved before its first byte goes in, and every signal that ends a
//    program and can be caught (SIGPIPE and SIGXFSZ aside) is held until
//    its last byte is in: a full disk or such a signal leaves the file old
//    or new. What cannot be held (SIGKILL, a crash of the system, a power
//    cut, a disk that fails during the copy) can leave it part new, part
//    old; a failed write says so;
//  - a symbolic link: the link stays, its final target is treated as
//    above. Links are followed as the system's protected_symlinks rule
//    follows them for an open: a link in a sticky folder others may write to
//    (/tmp), owned by neither the user nor the folder's owner, is refused;
//  - a character device or a FIFO, /dev/stdout, /dev/stderr and /dev/fd/N
//    ("-" too where the options say so): the bytes are written into it, so
//    it stays what it was. A device or FIFO is opened once, never through a
//    link, and what was opened decides (a link swapped in after the look
//    fails the open); a FIFO that has no reader yet is opened at the end,
//    once the file is whole, in the same way, and waits for its reader;
//  - a directory, a block device, a socket, a terminal (/dev/tty and
//    /dev/pts/N among them), a file the user may not write, the input
//    itself, or standard output when the program was started with it
//    closed: refused.
// The temporary file has no name where the system allows (O_TMPFILE), so
// nothing is left behind whatever ends the process; elsewhere it is named
// ".PREFIX-" and six random letters, used only through the descriptor it
// was created with, and removed on every failure (and, for a program that
// lets this layer own its signals, on every signal that ends the program
// and can be caught).
#ifndef TONKIT_PLATFORM_DESTINATION_H
#define TONKIT_PLATFORM_DESTINATION_H

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace tonkit::platform {

class destination {
public:
    // Results; they are the programs' exit statuses.
    enum : int { ready = 0, failed = 1, refused = 2 };

    struct options {
        // A named temporary file is ".PREFIX-" and six random letters.
        const char* tempprefix = "tonkit";
        // "-" stands for standard output, as on the programs' command line;
        // otherwise it is a file called "-".
        bool dashisoutput = false;
        // Names in messages with control characters escaped (escapedname):
        // for messages that may reach a terminal.
        bool escapenames = false;
        // False takes a named temporary file even where nameless ones exist
        // (the tests reach that way through it).
        bool nameless = true;
        // For a program that lets this layer own its signals: every signal
        // that would end it removes a named temporary file first, and
        // SIGPIPE and SIGXFSZ are ignored, so that a write into a closed
        // pipe or beyond a size limit fails as a write error. A library
        // leaves its program's signals alone.
        bool ownsignals = false;
        // Tests: called at each stage ("looked": the path was looked at,
        // nothing opened yet; "created": the temporary file exists;
        // "inplace": the first block of the finished file went into what
        // the path names, the rest not yet).
        void (*stage)(const char* name) = nullptr;
    };

    // path is the destination as given ("-" see options); it is copied.
    destination(const char* path, const options& how);
    ~destination();  // removes the temporary file unless place() succeeded
    destination(const destination&) = delete;
    destination& operator=(const destination&) = delete;

    // Decides where the file goes and creates the temporary file. input,
    // when given, is the status of the file the result is made from: the
    // destination may not be that file. ready, else refused or failed with
    // message() set.
    int prepare(const struct stat* input);
    // The temporary file, open for writing and reading, to be written from
    // position 0; null before prepare succeeded. Each MiB written goes to
    // the disk at once, without waiting, so that the sync before the file
    // takes its name has little left to wait for.
    FILE* file() const { return file_; }
    // Its descriptor, for reading the file back (through a dup of it).
    int tempdescriptor() const { return fd_; }
    // A name for the temporary file, for a writer to call it by.
    const char* tempname() const { return tempname_.c_str(); }
    // The destination as messages name it ("standard output" for "-").
    const std::string& shown() const { return shown_; }

    // Writes out what file() still buffers: ready, or failed.
    int flush();
    // Puts the finished file in place: ready, or failed (refused, when what
    // was opened at the end turns out to be a terminal).
    int place();
    // A failure of the caller's own in the same form: the temporary file
    // goes, message() becomes "what[: reason]; DEST left unchanged" (error
    // 0 gives no reason), and the result is failed.
    int fail(const std::string& what, int error);

    // The last refusal or failure, naming the destination, without a line
    // end: "DEST: is a directory", "cannot create a file in F: REASON; DEST
    // left unchanged", "DEST: write error: REASON".
    const std::string& message() const { return message_; }

    // Calls the stage hook, when there is one.
    void stage(const char* name) const;

private:
    enum kind { newfile, replacefile, intofile, intodevice, intodescriptor };

    int refuse(const std::string& reason);
    int resolve(const struct stat* input);
    int descriptor(int fd, const struct stat* input);
    int follow(struct stat& st, bool& exists);
    int opendevice(bool wait);
    int openfolder();
    int createtemp(int folder, const std::string& shownfolder, bool keepname);
    int rename();
    int copyinto();
    int writeall(int out, off_t& written);
    void discard();
    void pendingname(bool set);
    std::string shownpath(const std::string& path) const;

    options how_;
    std::string name_;
    std::string shown_;
    std::string target_;  // the path that gets the result (a link's final target)
    std::string base_;    // its last component, in folder_
    int folder_ = -1;     // the folder of target_, for newfile and replacefile
    kind kind_ = newfile;
    bool fifo_ = false;     // intodevice: a FIFO (else a character device)
    struct stat old_ {};    // the file replaced, for replacefile and intofile
    int outfd_ = -1;        // intodevice: the device opened; intodescriptor: the descriptor
    bool ownsout_ = false;  // outfd_ is closed here
    std::string tempname_;
    int fd_ = -1;
    FILE* file_ = nullptr;
    std::vector<char> buffer_;  // file_'s, closed before it goes
    bool named_ = false;        // the temporary file has a name in folder_
    std::string message_;
};

// Gives a file just opened a stdio buffer of 64 KiB, kept in buffer, which
// must outlive the file: a system call per 64 KiB instead of per 4 KiB.
void givebuffer(FILE* file, std::vector<char>& buffer);

}  // namespace tonkit::platform

#endif
