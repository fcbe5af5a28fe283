// outputfile: how midicopy and midiundump put a finished MIDI file where
// the user asked, without harming what that name points to.
//
// The file is first written to a temporary file and read back whole; only
// then does it reach OUT, by the rules of platform/destination.h (the song's
// save follows them too): a new file gets the name, a regular file is
// replaced and keeps its mode, owner and group, or is written into where a
// rename would lose its hard links, owner or folder (signals that end the
// program held meanwhile), a link stays a link, a device, a FIFO and
// standard output ("-", /dev/stdout, /dev/fd/N) get the bytes; a directory,
// a block device, a socket, a terminal, a file the user may not write, the
// input itself and standard output closed at the start are refused with
// status 2. Here the programs let the layer own their signals: a named
// temporary file goes with every signal that ends the program and can be
// caught, and a write beyond a file size limit or into a closed pipe fails
// as a write error (SIGXFSZ and SIGPIPE are ignored).
#ifndef TONKIT_EXAMPLES_OUTPUTFILE_H
#define TONKIT_EXAMPLES_OUTPUTFILE_H

#include "platform/destination.h"

#include <tonkit/tonkit.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>

class outputfile {
public:
    // program names the messages; name is OUT as typed ("-": standard output).
    outputfile(const char* program, const char* name);
    outputfile(const outputfile&) = delete;
    outputfile& operator=(const outputfile&) = delete;

    // Decides where the result goes and creates the temporary file. input,
    // when given, is the input file's status: OUT may not be that file.
    // Returns 0 when ready, else the exit status after a message (2 for a
    // refusal, 1 for a failure).
    int prepare(const struct stat* input);
    // The temporary file, open for writing and reading, to be written from
    // position 0 (a midiwriter over it); null before prepare succeeded.
    FILE* file() const { return out_.file(); }
    // A name for the temporary file, as the writer is to call it.
    const char* tempname() const { return out_.tempname(); }
    // OUT as it may be printed in a message on standard error.
    const std::string& shown() const { return out_.shown(); }
    const char* program() const { return program_; }

    // The result was written and finished: reads it back through the same
    // descriptor (unless check is false), then puts it in place. Returns 0,
    // or 1 after a message. A program may leave the check out only where
    // the result is known to read back whole: a copy that parsed completely
    // and kept every pause of its input has that input's structure.
    int commit(bool check = true);

private:
    int said(int status) const;  // prints the destination's message
    bool readsback() const;

    const char* program_;
    tonkit::platform::destination out_;  // removes the temporary file unless placed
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
