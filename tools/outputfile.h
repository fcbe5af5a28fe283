// outputfile: how midicopy and midiundump put a finished MIDI file where
// the user asked, without harming what that name points to.
//
// The file is first written to a temporary file and read back whole; only
// then does it reach OUT:
//  - OUT missing: the temporary file lies in OUT's folder and gets OUT's
//    name; a new file has the mode 0666 less the umask;
//  - OUT a regular file: the temporary file is renamed over OUT, which
//    keeps its mode, owner and group. Where that rename would lose
//    something (OUT has other hard links, its owner or group is not one the
//    process may give a file, the folder may not be written), the checked
//    result is written into the existing file instead, as cp does: OUT keeps
//    its inode, links, owner, group and mode. Extended attributes and ACLs
//    are carried only by that second way;
//  - OUT a symbolic link: the link stays, its final target is treated as
//    above. Links are followed as the system's protected_symlinks rule
//    allows: a link in a sticky folder others may write to (/tmp), owned by
//    neither the user nor the folder's owner, is refused;
//  - OUT a character device or a FIFO, "-", /dev/stdout, /dev/stderr and
//    /dev/fd/N: the bytes are written into it, so it stays what it was;
//  - OUT a directory, a block device or a socket, a file the user may not
//    write, the input itself, a terminal, or standard output when the
//    program was started with it closed: refused (status 2).
// The temporary file has no name until it is complete where the system
// allows (O_TMPFILE), so nothing is left behind whatever ends the program;
// elsewhere it is named, used only through the descriptor it was created
// with, and removed on every failure and on every signal that ends the
// program and can be caught. A write beyond a file size limit or into a
// closed pipe fails as a write error (SIGXFSZ and SIGPIPE are ignored).
// The temporary file goes to the disk as it grows, a MiB at a time, so that
// the fsync before it takes its name has little left to wait for.
#ifndef TONKIT_EXAMPLES_OUTPUTFILE_H
#define TONKIT_EXAMPLES_OUTPUTFILE_H

#include <tonkit/tonkit.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

// Gives a file just opened a stdio buffer of 64 KiB, kept in buffer, which
// must outlive the file: a system call per 64 KiB instead of per 4 KiB.
void givebuffer(FILE* file, std::vector<char>& buffer);

class outputfile {
public:
    // program names the messages; name is OUT as typed ("-": standard output).
    outputfile(const char* program, const char* name);
    ~outputfile();  // removes the temporary file unless commit succeeded
    outputfile(const outputfile&) = delete;
    outputfile& operator=(const outputfile&) = delete;

    // Decides where the result goes and creates the temporary file. input,
    // when given, is the input file's status: OUT may not be that file.
    // Returns 0 when ready, else the exit status after a message (2 for a
    // refusal, 1 for a failure).
    int prepare(const struct stat* input);
    // The temporary file, open for writing and reading, to be written from
    // position 0 (a midiwriter over it); null before prepare succeeded.
    FILE* file() const { return file_; }
    // A name for the temporary file, as the writer is to call it.
    const char* tempname() const { return tempname_.c_str(); }
    // OUT as it may be printed in a message on standard error.
    const std::string& shown() const { return shown_; }
    const char* program() const { return program_; }

    // The result was written and finished: reads it back through the same
    // descriptor (unless check is false), then puts it in place. Returns 0,
    // or 1 after a message. A program may leave the check out only where
    // the result is known to read back whole: a copy that parsed completely
    // and kept every pause of its input has that input's structure.
    int commit(bool check = true);

private:
    enum kind { newfile, replacefile, intofile, intodevice, intodescriptor };

    int refuse(const std::string& reason);             // status 2
    int fail(const std::string& what, int error);      // status 1
    int resolve(const struct stat* input);             // fills target_, kind_
    int descriptor(int fd, const struct stat* input);  // "-", /dev/fd/N
    int follow(struct stat& st, bool& exists);         // OUT's chain of links
    int openfolder();                                  // folder_, base_
    int createtemp(int folder, const std::string& shownfolder, bool keepname);
    bool readsback();
    int place();
    int copyinto();
    void discard();
    void stop(const char* stage) const;

    const char* program_;
    std::string name_;
    std::string shown_;
    std::string target_;  // the path that gets the result (a link's final target)
    std::string base_;    // its last component, in folder_
    int folder_ = -1;     // the folder of target_, for newfile and replacefile
    kind kind_ = newfile;
    struct stat old_ {};  // the file replaced, for replacefile and intofile
    int outfd_ = -1;      // for intodescriptor
    std::string tempname_;
    int fd_ = -1;
    FILE* file_ = nullptr;
    std::vector<char> buffer_;  // file_'s, closed before it goes
    bool named_ = false;        // the temporary file has a name in folder_
};

// A writer into an outputfile's temporary file. Its failures name OUT,
// once ("program: OUT: message; OUT left unchanged"); failed tells.
class outputwriter : public tonkit::midiwriter {
public:
    explicit outputwriter(const outputfile& out);
    bool failed = false;
    void error(const char* message) override;

private:
    const outputfile& out_;
};

#endif
