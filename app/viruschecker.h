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

    // Hands the file's bytes, from the first on, to sink in pieces, as they
    // are now (read by descriptor, not by name); the bytes read, or -1 when
    // a read failed.
    template <class function>
    int64_t contents(function sink) const
    {
        uint8_t piece[64 * 1024];
        int64_t done = 0;
        for (;;) {
            const int64_t n = readat(done, piece, sizeof piece);
            if (n <= 0)
                return n < 0 ? -1 : done;
            sink(piece, static_cast<size_t>(n));
            done += n;
        }
    }

    // Files up to this size are read whole, with one read: the fewest system
    // calls a check can make, and the window then holds the whole file.
    static constexpr int32_t wholefile = 32767;

protected:
    // No check sets it yet; the verdict for it is in place for one that will.
    uint16_t infected_;

private:
    viruschecker(const char* path, const tonkit::platform::regularfile& in, checkreport& report);
    // Up to n bytes of the file from at into to; 0 at its end, -1 on failure.
    int64_t readat(int64_t at, uint8_t* to, size_t n) const;
    FILE* own_;       // the stream does not close a caller's file: the checker does
    uint8_t* block_;  // a small file's bytes (own_ reads them), freed last
    bool opened_;
    checkreport& report_;
};

#endif
