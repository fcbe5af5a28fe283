// viruschecker: a midireader with the library's default handlers, except
// that errors and warnings go to the check's report, in the order they are
// found (errors are shown only by a report that asks for reasons).
#ifndef NOXTUNE_VIRUSCHECKER_H
#define NOXTUNE_VIRUSCHECKER_H

#include "noxtune.h"

#include "platform/regularfile.h"

#include <tonkit/tonkit.h>

class viruschecker : public tonkit::midireader {
public:
    // Opens name within the open folder dirfd (AT_FDCWD: a path from the
    // current folder) if it is a regular file (openregular: a name swapped
    // for a FIFO after the folder was read must not hang the scan): a file
    // of up to wholefile bytes is read whole, a larger one through the
    // 1024-byte window (stream mode 0). path is the name it is known by.
    viruschecker(const char* path, int dirfd, const char* name, checkreport& report);
    // Whether path could be opened and read.
    bool opened() const { return opened_; }
    ~viruschecker() override;  // closes the file

    void error(const char* message) override;
    void warning(const char* message) override;
    // Ends the parse early once nobody waits for the verdict.
    void progress(int16_t percent) override;

    uint16_t infected() const { return infected_; }

    // Files up to this size are read whole, with one read: the fewest system
    // calls a check can make, and the window then holds the whole file.
    static constexpr int32_t wholefile = 32767;

protected:
    // No check sets it yet; the verdict for it is in place for one that will.
    uint16_t infected_;

private:
    viruschecker(const char* path, const tonkit::platform::regularfile& in, checkreport& report);
    FILE* own_;       // the stream does not close a caller's file: the checker does
    uint8_t* block_;  // a small file's bytes (own_ reads them), freed last
    bool opened_;
    checkreport& report_;
};

#endif
