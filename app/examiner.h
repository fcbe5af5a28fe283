// examiner: the checker of a run that wants more than the verdict (--strict,
// --json, --duplicates). It gives the same verdict from the same parse, and
// meanwhile feeds every event, as its position and its bytes, to the
// oddities and to the counts of a keeper's report: the events, the notes,
// the song's length, and a fingerprint of the events as values.
//
// It overrides the parsing steps, so its parse takes the reader's general
// loop; a plain check keeps the tighter one of viruschecker.
#ifndef NOXTUNE_EXAMINER_H
#define NOXTUNE_EXAMINER_H

#include "digests.h"
#include "oddities.h"
#include "viruschecker.h"

#include <memory>
#include <string>
#include <vector>

class examiner : public viruschecker {
public:
    using viruschecker::viruschecker;

    int readmidi() override;
    int readheader() override;
    void header(int16_t format, uint16_t ntracks, int16_t division) override;
    int readtrack(uint16_t n) override;
    int32_t readevent(int32_t end) override;
    void deltatime(uint32_t ticks) override;
    void trackend(uint16_t track) override;

    // After readmidi: what was found. Meaningful once the header was read.
    const oddities& odd() const { return odd_; }
    int32_t headeroffset() const { return headeroffset_; }
    // The bytes after the last track; -1 when the parse did not get there.
    int32_t trailing() const { return trailing_; }
    uint64_t events() const { return events_; }
    uint64_t notes() const { return notes_; }
    // The song's length in seconds; false when the division gives none.
    bool seconds(double& s) const;
    // The fingerprint of every track's events as values (tick, status and
    // data, not how the file spelled them), with the division; asked once.
    // Only a reader that asked for it (printevents) makes it.
    std::string eventprint();
    void printevents() { printing_ = true; }

private:
    struct tempochange {
        uint32_t tick;
        uint32_t tempo;
        uint16_t track;
    };
    void feedprint(uint32_t tick, uint8_t status, const uint8_t* data, uint32_t n, int32_t rest,
                   uint32_t restlength);

    oddities odd_;
    int32_t headeroffset_ = 0;
    int32_t trailing_ = -1;
    uint64_t events_ = 0;
    uint64_t notes_ = 0;
    uint32_t delta_ = 0;
    uint8_t deltabytes_ = 0;
    std::vector<tempochange> tempos_;
    std::vector<uint32_t> endticks_;  // per track read, its last event's tick
    // The events as values, gathered here and hashed in pieces: one call
    // of the digest per few hundred events, not two per event.
    void print(const void* data, size_t n);
    bool printing_ = false;
    std::string printed_;
    std::unique_ptr<fingerprint> eventprint_{new fingerprint};
};

#endif
