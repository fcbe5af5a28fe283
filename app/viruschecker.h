// viruschecker: a midireader with the library's default handlers, except
// that errors and warnings go to the check's report, in the order they are
// found (errors are shown only by a report that asks for reasons).
#ifndef NOXTUNE_VIRUSCHECKER_H
#define NOXTUNE_VIRUSCHECKER_H

#include "noxtune.h"

#include <tonkit/tonkit.h>

class viruschecker : public tonkit::midireader {
public:
    // Opens path for reading through the 1024-byte window (stream mode 0)
    // if it is a regular file (openregular); file() is null otherwise.
    viruschecker(const char* path, checkreport& report);
    ~viruschecker() override;  // closes the file

    void error(const char* message) override;
    void warning(const char* message) override;
    // Ends the parse early once nobody waits for the verdict.
    void progress(int16_t percent) override;

    uint16_t infected() const { return infected_; }

protected:
    // No check sets it yet; the verdict for it is in place for one that will.
    uint16_t infected_;

private:
    viruschecker(const char* path, FILE* file, checkreport& report);
    FILE* own_;  // the stream does not close a caller's file: the checker does
    checkreport& report_;
};

#endif
