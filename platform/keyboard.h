// The console keyboard, polled between two pieces of work.
//
// Keys are read only when standard input is a terminal and neither
// standard output nor standard error is a pipe, a FIFO or a socket: output
// into one goes to another program, which may be reading the same terminal
// (a pager: `noxtune ... | less`), and a change of the terminal's mode would
// outlive both. Otherwise keywaiting() is always 0, nothing is ever read and
// the terminal is never touched, so input piped into the program is left
// alone too.
#ifndef TONKIT_PLATFORM_KEYBOARD_H
#define TONKIT_PLATFORM_KEYBOARD_H

namespace tonkit::platform {

enum {
    keyescape = 27,
    keysequence = 0x100,  // a key that sends a sequence: an arrow, F1, Alt+x
};

// Puts a terminal on standard input into non-canonical mode without echo,
// so that single keys arrive at once and do not show, unless the output
// leads to another program (above): then it does nothing at all. Keys typed
// before the call stay waiting. Calling it again while open does nothing.
//
// The terminal is changed only while the process group is in its foreground
// (or the terminal is not the controlling one): started in the background,
// the program neither stops nor touches it, and takes the keys once brought
// to the foreground. The former settings come back with keyboardclose(), at
// exit, on std::terminate (an uncaught exception), and on every signal whose
// default action ends the process (endingsignals() in process.h: SIGINT,
// SIGTERM, SIGPIPE, SIGTRAP, SIGPROF, the real-time signals and all the
// others), which then takes its usual effect. They come back only while the
// terminal still has the settings raw mode gave it: a program that changed
// them since keeps its own. SIGTSTP (Ctrl-Z) restores them and then stops;
// SIGCONT puts the keyboard mode back.
// A signal found ignored or handled (nohup) is left alone. The handlers may
// run on any thread; the calls below belong to one thread.
void keyboardopen();
// Restores the terminal settings saved by keyboardopen() and gives the
// signals their former handling.
void keyboardclose();
// 1 when a key is waiting; never blocks.
int keywaiting();
// The code of the waiting key (0..255), consumed without echo; -1 when
// none is waiting. A key that sends a sequence beginning with ESC (ESC [ C
// for an arrow, ESC O P, ESC x for Alt+x) is read whole and gives
// keysequence: only an ESC with nothing behind it gives keyescape. Blocks
// at most a few milliseconds, and only after an ESC, for the rest of a
// sequence.
int readkey();

}  // namespace tonkit::platform

#endif
