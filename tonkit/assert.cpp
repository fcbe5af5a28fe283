// The library's assertion report. The file name is the library's own name,
// whatever source file the check stands in, so messages stay stable.
#include "tonkit.h"

#include <cstdlib>

namespace tonkit {

void tonkit_assertreport(const char* text, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, "TONKIT", line);
    std::fflush(stderr);
}

void tonkit_assertfail(const char* text, int line)
{
    tonkit_assertreport(text, line);
    std::abort();
}

}  // namespace tonkit
