// The test helpers that run programs: a wrong one would weaken every test
// of the programs without failing any, so they are tested themselves.
#include "support/pty.h"
#include "support/run.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(Run, ExitStatusSignalAndStreams)
{
    const struct {
        const char* script;
        int status;
        int signal;
        const char* out;
        const char* err;
    } cases[] = {
        {"echo out; echo err >&2; exit 3", 3, 0, "out\n", "err\n"},
        // A signal is never taken for an exit status, nor the other way round.
        {"kill -KILL $$", -1, SIGKILL, "", ""},
        {"exit 137", 137, 0, "", ""},
        {"read line; echo \"[$line]\"", 0, 0, "[]\n", ""},  // standard input /dev/null
    };
    for (const auto& c : cases) {
        const runresult r = run({"/bin/sh", "-c", c.script});
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_EQ(r.signal, c.signal) << c.script;
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
    }
}

TEST(Run, OptionsReachTheProgram)
{
    tempdir d;
    writetext(d / "in.txt", "typed\n");
    const inputfile in(d / "in.txt");
    runoptions o;
    o.cwd = d.path();
    o.env = {"TONKIT_HELPER=set", "HOME"};
    o.stdinfd = in.fd();
    const runresult r =
        run({"/bin/sh", "-c", "read line; echo \"$line $TONKIT_HELPER ${HOME-unset}\"; pwd"}, o);
    EXPECT_EQ(r.out, "typed set unset\n" + d.path() + "\n");
    EXPECT_EQ(r.status, 0) << r.err;

    runoptions closed;
    closed.closed = {1};
    EXPECT_NE(run({"/bin/sh", "-c", "echo lost"}, closed).status, 0);
    runoptions gone;
    gone.errorpipeclosed = true;
    EXPECT_EQ(run({"/bin/sh", "-c", "echo lost >&2; echo after"}, gone).signal, SIGPIPE);
}

// What the test set up wrongly throws instead of looking like the
// program's own failure.
TEST(Run, WhatCannotBeStartedThrows)
{
    tempdir d;
    EXPECT_THROW(run({d / "missing"}), std::runtime_error);
    runoptions o;
    o.cwd = d / "missing";
    EXPECT_THROW(run({"/bin/true"}, o), std::runtime_error);
    EXPECT_EQ(entries(d.path()), std::vector<std::string>{});
}

// A file that cannot be written, read or listed fails the test, never
// leaving it to go on with nothing.
TEST(Files, WhatCannotBeDoneThrows)
{
    tempdir d;
    EXPECT_THROW(writefile(d / "missing/file", {1}), std::system_error);
    EXPECT_THROW(readtext(d / "missing"), std::system_error);
    EXPECT_THROW(entries(d / "missing"), std::system_error);
    EXPECT_THROW(inputfile(d / "missing"), std::system_error);
    EXPECT_THROW(deepchain(d / "missing", 2), std::runtime_error);
    writetext(d / "file", "text");
    EXPECT_EQ(readfile(d / "file"), (bytes{'t', 'e', 'x', 't'}));
    EXPECT_EQ(d.files(), std::vector<std::string>{"file"});
}

TEST(Run, OnATerminalBothStreamsAreTheTerminal)
{
    const runresult r =
        runonterminal({"/bin/sh", "-c", "test -t 1 && test -t 2 && ! test -t 0 && echo yes"});
    EXPECT_EQ(r.out, "yes\r\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
