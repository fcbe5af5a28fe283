/*
 * Writes one-shot messages to standard error and keeps no state; neither function exits, so ending
 * the program is left to the caller.
 */
#include "messages.h"

#include <cstdio>

int badargs(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
    return 2;
}

void readermessage(const char* program, const char* shown, int16_t track, int32_t eventpos,
                   const char* message, bool warning)
{
    // This test comes first because it takes errors and warnings alike; eventpos is printed only
    // for an error with track 1 or above.
    if (track <= 0)
        std::fprintf(stderr, "%s: %s: %s%s\n", program, shown, warning ? "warning: " : "",
                     message);
    else if (warning)
        std::fprintf(stderr, "%s: %s: track %d: warning: %s\n", program, shown, track, message);
    else
        std::fprintf(stderr, "%s: %s: track %d, event at byte %ld: %s\n", program, shown, track,
                     static_cast<long>(eventpos), message);
}
