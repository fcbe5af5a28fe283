// What the tests of the installed tools share: the support helpers that run
// a program (also on a pseudo-terminal) in a folder of the test's own, and a
// program stopped at one of the tools' test hooks.
#ifndef TONKIT_TESTS_TOOLS_PROGRAMS_H
#define TONKIT_TESTS_TOOLS_PROGRAMS_H

#include "support/corpus.h"
#include "support/files.h"
#include "support/pty.h"
#include "support/run.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

// A program started with a test hook that stops it (SIGSTOP) at a stage,
// for a test to act at a known moment and then let it go on.
class stoppedrun {
public:
    stoppedrun(const std::vector<std::string>& command, const std::string& stage,
               const std::vector<std::string>& env = {})
    {
        runoptions options;
        options.env = env;
        options.env.push_back("TONKIT_EXAMPLES_TEST_STOP=" + stage);
        child_ = start(command, options);
        int status = 0;
        waitpid(child_.pid, &status, WUNTRACED);
        stopped_ = WIFSTOPPED(status);
        if (!stopped_) {
            // Ended before the stage: finish() only collects what it wrote.
            setended(ended_, status);
            child_.pid = -1;
        }
    }
    ~stoppedrun()
    {
        if (child_.pid > 0) {
            kill(child_.pid, SIGKILL);
            kill(child_.pid, SIGCONT);
        }
        ::finish(child_);
    }
    stoppedrun(const stoppedrun&) = delete;
    stoppedrun& operator=(const stoppedrun&) = delete;

    bool stopped() const { return stopped_; }
    void signal(int sig) const { kill(child_.pid, sig); }
    // Lets the program go on to its end.
    runresult finish()
    {
        if (stopped_) {
            kill(child_.pid, SIGCONT);
            stopped_ = false;
        }
        runresult r = ::finish(child_);
        if (r.status == -1 && r.signal == 0) {
            r.status = ended_.status;
            r.signal = ended_.signal;
        }
        return r;
    }

private:
    runchild child_;
    runresult ended_;
    bool stopped_ = false;
};

#endif
