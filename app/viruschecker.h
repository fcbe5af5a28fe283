// viruschecker: a midireader with the library's default handlers, except
// that errors are kept quiet: the verdict says all the user needs to know.
#ifndef NOXTUNE_VIRUSCHECKER_H
#define NOXTUNE_VIRUSCHECKER_H

#include <tonkit/tonkit.h>

class viruschecker : public midireader {
public:
    // Opens path for reading through the 1024-byte window (stream mode 0).
    explicit viruschecker(const char* path);
    ~viruschecker() override;

    void error(const char* message) override;

    uint16_t infected() const { return infected_; }

protected:
    // No check sets it yet; the verdict for it is in place for one that will.
    uint16_t infected_;
};

#endif
