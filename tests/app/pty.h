// Keys typed into a pseudo-terminal by the tests that drive noxtune's
// keyboard.
#ifndef NOXTUNE_TESTS_PTY_H
#define NOXTUNE_TESTS_PTY_H

#include <string>

#include <poll.h>
#include <unistd.h>

// Types keys on the master side and waits until their echo has come back:
// then they wait in the terminal for the program. False when the echo does
// not come within five seconds.
inline bool typeandwait(int master, const std::string& keys)
{
    if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        return false;
    size_t echoed = 0;
    while (echoed < keys.size()) {
        struct pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return false;
        char buf[256];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        echoed += static_cast<size_t>(n);
    }
    return true;
}

#endif
