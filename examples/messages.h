// Messages of the example programs, in one form for all of them:
//   program: what went wrong
//   Try 'program --help'.
// and, for the reader's messages, the file and the track they concern.
#ifndef TONKIT_EXAMPLES_MESSAGES_H
#define TONKIT_EXAMPLES_MESSAGES_H

#include <cstdint>
#include <string>

// Bad arguments: the message, the hint, and the status 2 to return.
int badargs(const char* program, const std::string& message);

// A reader's error or warning about the file shown as shown (already made
// safe for standard error): "program: shown: track T, event at byte P: ..."
// for an error inside a track, "program: shown: track T: warning: ..." for
// a warning there; without the track part outside any (track 0).
void readermessage(const char* program, const char* shown, int16_t track, int32_t eventpos,
                   const char* message, bool warning);

#endif
