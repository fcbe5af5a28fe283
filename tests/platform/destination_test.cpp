// destination as the library uses it (no signal handlers of its own, "-"
// a plain name): what is looked at is what gets opened, and bytes that go
// into an existing file are never cut short by a signal that can be held.
#include "platform/destination.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tonkit::platform::destination;

namespace {

// What a stage hook does, set by the test that runs it (a hook is a plain
// function).
std::string swapped;  // replaced at "looked"
std::string swapto;   // by a link to this, or by a regular file when empty
int signalat = 0;     // raised at "inplace"

void onstage(const char* stage)
{
    if (std::strcmp(stage, "looked") == 0 && !swapped.empty()) {
        unlink(swapped.c_str());
        if (swapto.empty())
            writetext(swapped, "planted");
        else
            symlink(swapto.c_str(), swapped.c_str());
    }
    if (std::strcmp(stage, "inplace") == 0 && signalat != 0)
        std::raise(signalat);
}

destination::options withhook()
{
    destination::options how;
    how.stage = onstage;
    return how;
}

bool writeall(FILE* file, const bytes& content)
{
    return std::fwrite(content.data(), 1, content.size(), file) == content.size();
}

// A FIFO or device is opened once, without following a link, and the
// opened file decides: what is planted in its place right after the look
// gets nothing, and the destination is refused for it.
TEST(Destination, WhatIsSwappedInAfterTheLookGetsNothing)
{
    struct {
        const char* name;
        bool link;            // a link to a FIFO with a reader, else a regular file
        std::string message;  // behind "cannot open PATH" or as it is
    } cases[] = {
        {"a link", true, ": Too many levels of symbolic links"},
        {"a regular file", false, ""},
    };
    for (const auto& c : cases) {
        tempdir dir;
        const std::string fifo = dir / "fifo";
        const std::string victim = dir / "victim";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(victim.c_str(), 0600), 0);
        const fiforeader victimreader(victim);
        swapped = fifo;
        swapto = c.link ? victim : "";
        {
            destination out(fifo.c_str(), withhook());
            EXPECT_EQ(out.prepare(nullptr), destination::failed) << c.name;
            EXPECT_EQ(out.message(),
                      c.link ? "cannot open " + fifo + c.message + "; " + fifo + " left unchanged"
                             : "it is no longer a device or a FIFO; " + fifo + " left unchanged")
                << c.name;
        }
        swapped.clear();
        EXPECT_EQ(victimreader.waiting(), "") << c.name;
        if (!c.link) {
            EXPECT_EQ(readtext(fifo), "planted");
        }
    }
}

// Into a hard-linked file the bytes go in place; a signal raised after the
// first block waits until the last is in, then ends the process: the file
// is whole. The library installs no handler, so the signal takes its
// default action.
TEST(Destination, ASignalWaitsUntilTheFileIsWhole)
{
    bytes result;
    for (size_t i = 0; i < 300000; ++i)
        result.push_back(static_cast<uint8_t>(i * 7 + 3));
    for (const int sig : {SIGTERM, SIGINT, SIGUSR1}) {
        tempdir dir;
        const std::string out = dir / "out.mid";
        writetext(out, std::string(400000, 'x'));
        ASSERT_EQ(link(out.c_str(), (dir / "other.mid").c_str()), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            signalat = sig;
            destination d(out.c_str(), withhook());
            const bool placed = d.prepare(nullptr) == destination::ready &&
                                writeall(d.file(), result) && d.place() == destination::ready;
            _exit(placed ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
        EXPECT_TRUE(readfile(out) == result) << sig << ": " << readfile(out).size() << " bytes";
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"other.mid", "out.mid"}));
    }
}

}  // namespace
