#include "outputfile.h"

#include "platform/shownname.h"

#include <tonkit/tonkit.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

using namespace tonkit;
using tonkit::platform::destination;

namespace {

// Tests make the races around the result deterministic: with this variable
// naming a stage, the program stops itself there (SIGSTOP) until the test
// lets it go on.
void stopat(const char* stage)
{
    const char* at = std::getenv("TONKIT_EXAMPLES_TEST_STOP");
    if (at != nullptr && std::strcmp(at, stage) == 0)
        std::raise(SIGSTOP);
}

destination::options howfor(const char* program)
{
    destination::options how;
    how.tempprefix = program;
    how.dashisoutput = true;
    how.escapenames = platform::isterminal(stderr);
    // Tests reach the fallback of file systems without nameless files this way.
    const char* named = std::getenv("TONKIT_EXAMPLES_TEST_NAMEDTEMP");
    how.nameless = named == nullptr || *named == '\0';
    how.ownsignals = true;
    how.stage = stopat;
    return how;
}

// Reads the finished file back, silently: a truncated or damaged result (a
// disk that filled up at the last window) fails here, and so does one that a
// reader would not read to its end.
class readback : public midireader {
public:
    readback(const char* name, FILE* file) : midireader(name, file, 0) {}
    void error(const char*) override {}
    void warning(const char*) override {}
};

}  // namespace

outputfile::outputfile(const char* program, const char* name)
    : program_(program), out_(name, howfor(program))
{}

int outputfile::said(int status) const
{
    if (status != destination::ready)
        std::fprintf(stderr, "%s: %s\n", program_, out_.message().c_str());
    return status;
}

int outputfile::prepare(const struct stat* input) { return said(out_.prepare(input)); }

bool outputfile::readsback() const
{
    const int copy = dup(out_.tempdescriptor());
    if (copy < 0)
        return false;
    FILE* in = fdopen(copy, "rb");
    if (in == nullptr) {
        ::close(copy);
        return false;
    }
    std::vector<char> buffer;
    platform::givebuffer(in, buffer);
    bool whole;
    {
        readback check(out_.tempname(), in);
        whole = check.readmidi() == 1 && check.cuttrack() == 0;
    }
    std::fclose(in);
    return whole;
}

int outputfile::commit(bool check)
{
    if (const int status = out_.flush())
        return said(status);
    out_.stage("written");
    if (check && !readsback())
        return said(out_.fail("the result does not read back as a whole MIDI file", 0));
    out_.stage("checked");
    return said(out_.place());
}

outputwriter::outputwriter(const outputfile& out)
    : midiwriter(out.tempname(), out.file()), out_(out)
{}

void outputwriter::error(const char* message)
{
    if (!failed)
        std::fprintf(stderr, "%s: %s: %s; %s left unchanged\n", out_.program(),
                     out_.shown().c_str(), message, out_.shown().c_str());
    failed = true;
}
