// What a program sets up at its start, and the signals that can end it.
//
// A program started with standard input, output or error closed would give
// those numbers to the first files it opens: its messages would land in its
// own output file, or its output in a temporary file it copies from.
#ifndef TONKIT_PLATFORM_PROCESS_H
#define TONKIT_PLATFORM_PROCESS_H

#include <vector>

namespace tonkit::platform {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed
// (for reading on 0, for writing on 1 and 2), so that no file the program
// opens later takes their place. Call it first in main, before anything
// opens a file. A program that cannot do it ends with status 127.
void openstandardfds();
// True when descriptor fd (0, 1 or 2) was closed at openstandardfds() and
// is the /dev/null put there: standard output then goes nowhere the user
// chose, and a program asked to write its result there should refuse.
bool standardfdwasclosed(int fd);

// Every signal whose default action ends the process and that a handler can
// catch (all but SIGKILL and SIGSTOP): the classic ones, SIGTRAP, SIGPROF,
// SIGPWR, SIGSTKFLT, SIGPOLL where the system has them, and every real-time
// signal. SIGPIPE and SIGXFSZ are among them. Built at the first call; call
// it once before installing handlers, not inside one.
const std::vector<int>& endingsignals();

}  // namespace tonkit::platform

#endif
