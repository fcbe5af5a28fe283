// A subclass steers a parse through named operations: stopreading() ends
// it, stoptrack() ends the current track (the merger: the merge), stopped()
// tells; the writer's omitendoftrack() leaves a track without its end.
#include "support/files.h"
#include "support/recorder.h"
#include "support/writing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// Two tracks on channels 0 and 1: notes at ticks 0 and 96, and 0 and 48.
const bytes song = mthd(1, 2, 96) + mtrk(bytes{0x00, 0x90, 60, 100, 0x60, 0x90, 61, 100} + eot) +
                   mtrk(bytes{0x00, 0x91, 64, 100, 0x30, 0x91, 65, 100} + eot);

enum class op { stopreading, stoptrack };

// Calls the operation once, right after the handler call logged as at.
template <class base>
class stopper : public recording<base> {
public:
    stopper(const std::string& at, op what)
        : recording<base>(nullptr, nullptr, 0), at_(at), what_(what)
    {
        this->logdeltas = false;
    }
    void header(int16_t f, uint16_t n, int16_t d) override
    {
        recording<base>::header(f, n, d);
        check();
    }
    void noteon(int16_t c, int16_t n, int16_t v) override
    {
        recording<base>::noteon(c, n, v);
        check();
    }
    void endoftrack() override
    {
        recording<base>::endoftrack();
        check();
    }
    void trackend(uint16_t t) override
    {
        recording<base>::trackend(t);
        check();
    }

private:
    void check()
    {
        if (done_ || this->calls.empty() || this->calls.back() != at_)
            return;
        done_ = true;
        if (what_ == op::stopreading)
            this->stopreading();
        else
            this->stoptrack();
    }
    std::string at_;
    op what_;
    bool done_ = false;
};

struct steercase {
    const char* name;
    bool merger;
    const char* at;
    op what;
    int result;
    lines calls;
    int16_t cuttrack;
};

const lines wholeread{"header 1 2 96",     "trackstart 1 12 0", "noteon 0 60 100",
                      "noteon 0 61 100",   "endoftrack",        "trackend 1",
                      "trackstart 2 12 1", "noteon 1 64 100",   "noteon 1 65 100",
                      "endoftrack",        "trackend 2",        "endofmidi"};

const steercase steercases[] = {
    {"stopreadingatanote",
     false,
     "noteon 0 60 100",
     op::stopreading,
     0,
     {"header 1 2 96", "trackstart 1 12 0", "noteon 0 60 100"},
     0},
    {"stopreadingattheheader", false, "header 1 2 96", op::stopreading, 0, {"header 1 2 96"}, 0},
    // Even in the last trackend: the parse failed, no endofmidi.
    {"stopreadingatthelasttrackend", false, "trackend 2", op::stopreading, 0,
     lines(wholeread.begin(), wholeread.end() - 1), 0},
    {"stoptrackatanote",
     false,
     "noteon 0 60 100",
     op::stoptrack,
     1,
     {"header 1 2 96", "trackstart 1 12 0", "noteon 0 60 100", "trackend 1", "trackstart 2 12 1",
      "noteon 1 64 100", "noteon 1 65 100", "endoftrack", "trackend 2", "endofmidi"},
     1},
    // At the track's own end nothing is lost.
    {"stoptrackattheend", false, "endoftrack", op::stoptrack, 1, wholeread, 0},
    {"mergerstoptrackendsthemerge",
     true,
     "noteon 1 64 100",
     op::stoptrack,
     1,
     {"header 1 2 96", "noteon 0 60 100", "noteon 1 64 100", "endofmidi"},
     1},
    {"mergerstopreading",
     true,
     "noteon 1 64 100",
     op::stopreading,
     0,
     {"header 1 2 96", "noteon 0 60 100", "noteon 1 64 100"},
     0},
};

void PrintTo(const steercase& c, std::ostream* os) { *os << c.name; }

class SteerCases : public ::testing::TestWithParam<steercase> {};

template <class base>
void run(const steercase& c)
{
    tempfile f(song);
    stopper<base> r(c.at, c.what);
    ASSERT_EQ(r.open(f.path(), nullptr, 0), 1);
    if (c.merger)
        r.logtracks = false;
    r.calls.clear();
    EXPECT_EQ(r.readmidi(), c.result);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.stopped(), c.what == op::stopreading ? 1 : 0);
    if (c.result == 1) {
        EXPECT_EQ(r.cuttrack(), c.cuttrack);
    }
    // The next parse starts afresh (the stop came once).
    r.calls.clear();
    EXPECT_EQ(r.readmidi(), 1);
    EXPECT_EQ(r.stopped(), 0);
    EXPECT_EQ(r.calls.back(), "endofmidi");
}

TEST_P(SteerCases, Calls)
{
    const steercase& c = GetParam();
    if (c.merger)
        run<midimerger>(c);
    else
        run<midireader>(c);
}

INSTANTIATE_TEST_SUITE_P(Steering, SteerCases, ::testing::ValuesIn(steercases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Steering, OmittedEndOfTrackStaysOutUntilTheNextTrack)
{
    const bytes got = written([](midiwriter& w) {
        w.header(1, 0, 96);
        w.trackstart();
        w.noteon(0, 60, 100);
        w.omitendoftrack();
        w.trackstart();  // the next track has its end again
    });
    EXPECT_EQ(got, mthd(1, 2, 96) + mtrk(bytes{0x00, 0x90, 60, 100}) + mtrk(eot));
}

}  // namespace
