// Any library class with its messages silenced, for runs over hostile input
// where only results and resources matter.
#ifndef TONKIT_TESTS_QUIET_H
#define TONKIT_TESTS_QUIET_H

#include <tonkit/tonkit.h>

using namespace tonkit;

template <class base>
class quiet : public base {
public:
    using base::base;
    // largepause's default only warns, so silencing warning covers it too.
    void error(const char*) override {}
    void warning(const char*) override {}
};

#endif
