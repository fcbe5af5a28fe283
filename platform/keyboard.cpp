// Keyboard polling over termios and poll().
#include "keyboard.h"

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct termios saved;
volatile sig_atomic_t active = 0;  // the terminal is in our mode
int atexitdone = 0;

const int restoresignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction former[3];
int installed[3];

void restore()
{
    if (active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        active = 0;
    }
}

// Only async-signal-safe calls: tcsetattr, then the signal once more with
// its default action (SA_RESETHAND reinstalled it), delivered on return.
void onsignal(int sig)
{
    restore();
    raise(sig);
}

}  // namespace

void keyboardopen()
{
    if (active || !isatty(STDIN_FILENO))
        return;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    struct termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: a key typed ahead is a key pressed.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        return;
    active = 1;
    if (!atexitdone) {
        atexitdone = 1;
        std::atexit(restore);
    }
    for (int i = 0; i < 3; ++i) {
        installed[i] = 0;
        if (sigaction(restoresignals[i], nullptr, &former[i]) != 0 ||
            former[i].sa_handler != SIG_DFL)
            continue;  // an ignored signal (nohup) or a caller's handler stays
        struct sigaction sa{};
        sa.sa_handler = onsignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        installed[i] = sigaction(restoresignals[i], &sa, nullptr) == 0;
    }
}

void keyboardclose()
{
    restore();
    for (int i = 0; i < 3; ++i) {
        if (installed[i])
            sigaction(restoresignals[i], &former[i], nullptr);
        installed[i] = 0;
    }
}

int keywaiting()
{
    if (!active)
        return 0;
    struct pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

int readkey()
{
    if (!keywaiting())
        return -1;
    unsigned char c;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}
