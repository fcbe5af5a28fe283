// outputfile: how midicopy and midiundump put a finished MIDI file where
// the user asked, without harming what that name points to.
//
// The file is first written to a temporary file and read back whole; only
// then does it reach OUT:
//  - OUT missing or a regular file: the temporary file lies in OUT's folder
//    and is renamed over OUT (an existing OUT keeps its mode and, where the
//    process may set them, its owner and group);
//  - OUT a symbolic link: the link stays, its final target gets the copy,
//    written beside the target and renamed there;
//  - OUT a character device or a FIFO, and "-" (standard output): the bytes
//    are written into it, so it stays what it was;
//  - OUT a directory, a block device or a socket, a file the user may not
//    write, the input itself, or "-" on a terminal: refused (status 2).
// The temporary file is used only through the descriptor mkstemp gave, and
// removed on every failure and on SIGINT, SIGTERM and SIGHUP.
#ifndef TONKIT_EXAMPLES_OUTPUTFILE_H
#define TONKIT_EXAMPLES_OUTPUTFILE_H

#include <tonkit/tonkit.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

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
    // descriptor, then puts it in place. Returns 0, or 1 after a message.
    int commit();

private:
    enum kind { newfile, replacefile, intodevice, intostdout };

    int refuse(const std::string& reason);                  // status 2
    int fail(const std::string& what, int error);           // status 1
    int resolve(const struct stat* input);                  // fills target_, kind_
    int createtemp(const std::string& folder, bool named);  // mkstemp, fdopen
    bool readsback();
    int rename();
    int copyinto();
    void discard();
    void stop(const char* stage) const;

    const char* program_;
    std::string name_;
    std::string shown_;
    std::string target_;  // the path that gets the result (a link's final target)
    kind kind_ = newfile;
    struct stat old_ {};  // the file replaced, for replacefile
    std::string tempname_;
    int fd_ = -1;
    FILE* file_ = nullptr;
    bool named_ = false;  // the temporary file still has its name in a folder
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
