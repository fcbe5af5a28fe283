// The reports users ask for by name. --why gives every file that is not
// clean one line on standard output saying what went wrong and where, and
// its warnings once each with a count, naming the file, on standard error.
// --json gives every file one JSON object on a line of standard output and
// the summary as the last line.
#ifndef NOXTUNE_REPORT_H
#define NOXTUNE_REPORT_H

#include "noxtune.h"
#include "oddities.h"
#include "platform/shownname.h"

#include <tonkit/tonkit.h>

#include <string>
#include <unordered_map>
#include <vector>

// What a keeper's report tells of a file beyond its verdict (--json,
// --strict, --duplicates): its size and digests, and what the examiner
// found.
struct keeperfacts {
    int64_t size = -1;  // -1: the bytes could not be read
    std::string md5, sha256;
    std::string bytesprint;  // fingerprint of the bytes, for --duplicates
    bool header = false;     // the header was read: the next two are known
    int32_t headeroffset = 0;
    int32_t trailing = -1;  // -1: the parse did not reach the last track's end
    bool whole = false;     // every event was read: the counts are known
    uint64_t events = 0;
    uint64_t notes = 0;
    bool hasseconds = false;
    double seconds = 0;
    std::vector<oddity> odd;
    std::string eventprint;  // fingerprint of the events, for --duplicates
};

// Passes one file's lines on and, for a report, keeps what the report
// needs: the reader's first error and where it was found, and the warnings
// with their counts. Without a report it only passes the lines on.
class filereport : public checkreport {
public:
    explicit filereport(checkreport& out) : out_(out) {}
    // The reader whose track and position an error is reported with.
    void watch(const tonkit::midireader* reader) { reader_ = reader; }
    void add(uint8_t kind, const char* text) override;
    bool cancelled() const override { return out_.cancelled(); }
    // The file name within the open folder dirfd did not open, for the
    // reason error: kept for the report, asked while the name is as it was.
    void openfailed(int dirfd, const char* name, int error);
    // The check is over: verdict is the kind of its verdict line (showpartial
    // for a clean parse with a cut track). Adds the report's lines.
    void finish(uint8_t verdict, const char* name, const tonkit::midireader& reader,
                const keeperfacts* facts = nullptr);

private:
    std::string reason(uint8_t verdict, const tonkit::midireader& reader) const;
    std::string json(uint8_t verdict, const char* name, const tonkit::midireader& reader,
                     const std::string& why, const keeperfacts* facts) const;
    // --strict's lines for the oddities of a file.
    void oddlines(const char* name, const keeperfacts& facts);
    // The reason's kind, as the summary by reason counts it.
    std::string reasonkey(uint8_t verdict, const std::string& why) const;

    checkreport& out_;
    const tonkit::midireader* reader_ = nullptr;
    bool haveerror_ = false;
    std::string error_;       // the first error since the parse began
    std::string openreason_;  // why the file did not open
    // The track of the error, 1 to 65535 as the reader counts them (0: in
    // the header).
    uint16_t errortrack_ = 0;
    int32_t erroroffset_ = 0;
    std::vector<std::pair<std::string, uint32_t>> warnings_;  // in the order first found
    std::unordered_map<std::string, size_t> warningindex_;
};

// JSON strings as every program of the project writes them (shownname.h).
using tonkit::platform::jsonstring;

// Where an oddity was found, as a --why line says it.
std::string oddplace(const oddity& o);

// The last line of --json: the counts.
void writejsonsummary(FILE* out);

#endif
