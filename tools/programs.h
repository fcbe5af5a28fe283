// What the installed programs share besides their output file: the options
// they all take and the form of their messages,
//   program: what went wrong
//   Try 'program --help'.
// and, for the reader's messages, the file and the track they concern.
#ifndef TONKIT_EXAMPLES_PROGRAMS_H
#define TONKIT_EXAMPLES_PROGRAMS_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

// Reads the command line: each argument goes first to own (while options
// are still read), then to the rules every program shares: "--" ends the
// options; --help or -h prints the usage and --version the versions, and
// the program then ends with 0; any other argument beginning with '-' is
// refused ("-" alone is an operand: standard input or output). Operands are
// collected in order, and there must be count of them, named by what ("IN
// and OUT"). own returns notmine for an argument that is not one of its
// options, taken for one it has read (it may read the next through i), or
// an exit status. Returns goon to go on, else the status to leave with.
// Exit statuses are 0 and above; each negative value has one meaning.
constexpr int goon = -1;
constexpr int notmine = -2;
constexpr int taken = -3;
using ownoptions = std::function<int(const std::string& arg, int& i)>;
int readarguments(const char* program, int argc, char** argv, void (*usage)(FILE*),
                  const ownoptions& own, size_t count, const char* what,
                  std::vector<std::string>& operands);

// Bad arguments: the message, the hint, and the status 2 to return.
int badargs(const char* program, const std::string& message);

// Appends everything fd still has to data. False, with errno set, when a
// read fails, and with errno EFBIG when there is more than 2 GiB - 1 bytes
// in all: the library's positions are 32-bit, and a part must never pass for
// the whole. With stream set (a pipe, a terminal, a device), reading stops
// early when the first bytes hold no "MThd" where the readers look for it:
// the answer is then known, and /dev/zero must not fill the memory first.
bool readall(int fd, std::vector<uint8_t>& data, bool stream);
// The reason to give for a failure of readall or open with error (errno).
std::string readerror(int error);

// Reads all of path ("-": standard input) into data, with readall: a file
// of more than 2 GiB - 1 bytes is refused unread, and from a pipe reading
// stops once its first bytes show that no header comes. status, when
// given, gets the input's status (to tell OUT from it). On failure why says
// what went wrong.
bool loadinput(const char* path, std::vector<uint8_t>& data, std::string& why,
               struct stat* status = nullptr);

// How a file operand is named in messages: "-" as what it stands for
// ("standard input"), any other name made safe for standard error.
std::string shownoperand(const std::string& name, const char* dash);

// A reader's error or warning about the file shown as shown (already made
// safe for standard error): "program: shown: track T, event at byte P: ..."
// for an error inside a track, "program: shown: track T: warning: ..." for
// a warning there; without the track part outside any (track 0).
void readermessage(const char* program, const char* shown, uint16_t track, int32_t eventpos,
                   const char* message, bool warning);

// Data that the reader leaves in the file (metafile, sysexfile and
// rawfileevent hand over a position and a length) may run past the end of
// a file that ends inside the event: the event is delivered, but the file
// is not whole. Says so as readermessage does, with how many of the declared
// bytes are there, and returns true; false (silent) when the data is all
// there. filelength is the input's length in bytes.
bool cutbytheend(const char* program, const char* shown, int16_t track, int32_t eventpos,
                 int32_t pos, int32_t length, int32_t filelength);

// Runs a program's work, run(argc, argv), and turns running out of memory
// (a listing line of hundreds of MiB, a huge song) into a message,
// "program: out of memory", and the status 1 of a file that could not be
// read or written whole, instead of an abort. The work's own objects are
// taken apart on the way out, so an output file it prepared is left as it
// was.
int runprogram(const char* program, int (*run)(int, char**), int argc, char** argv);

#endif
