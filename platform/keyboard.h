// The console keyboard, polled between two pieces of work.
//
// Keys are read only when standard input is a terminal; otherwise
// keywaiting() is always 0 and nothing is ever read, so input piped into
// the program is left alone.
#ifndef TONKIT_PLATFORM_KEYBOARD_H
#define TONKIT_PLATFORM_KEYBOARD_H

enum { keyescape = 27 };

// Puts a terminal on standard input into non-canonical mode without echo,
// so that single keys arrive at once and do not show. The former settings
// come back with keyboardclose(), at exit, and on SIGINT, SIGTERM and SIGHUP
// (which then take their usual effect). Keys typed before the call stay
// waiting. Calling it again while open does nothing.
void keyboardopen();
// Restores the terminal settings saved by keyboardopen().
void keyboardclose();
// 1 when a key is waiting; never blocks.
int keywaiting();
// The code of the waiting key (0..255), consumed without echo; -1 when
// none is waiting. Never blocks.
int readkey();

#endif
