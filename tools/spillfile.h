// spillfile: records kept in order in numbered chains until a program
// wants them back, with a bounded amount of memory. What does not fit in
// memory goes to a temporary file without a name (std::tmpfile), made only
// when it is needed and gone when the program ends, however it ends.
//
// midiundump keeps here the lines of the tracks after the first until
// their turn: a listing gives the events of all tracks mixed, in time
// order, and the writer writes one track after the other.
#ifndef TONKIT_EXAMPLES_SPILLFILE_H
#define TONKIT_EXAMPLES_SPILLFILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>

class spillfile {
public:
    // Chains 0 to chains - 1; budget: the bytes of records held in memory,
    // all chains together, before they go to the file.
    explicit spillfile(size_t chains, size_t budget = size_t{4} << 20);
    ~spillfile();
    spillfile(const spillfile&) = delete;
    spillfile& operator=(const spillfile&) = delete;

    // Appends a record of n bytes to chain c. False after a failure (why()
    // says what went wrong); nothing works after one.
    bool add(size_t c, const char* data, size_t n) { return add(c, nullptr, 0, data, n); }
    // The same for a record made of two pieces, head and then data.
    bool add(size_t c, const void* head, size_t headlength, const char* data, size_t n);
    // The next record of chain c, in the order they were added, into
    // record; false at the chain's end, or after a failure (why() is not
    // empty then). A chain is read once; no record may be added to any
    // chain once reading has begun.
    bool next(size_t c, std::string& record);

    const std::string& why() const { return why_; }
    // Whether the records went beyond memory, into the file.
    bool spilled() const { return file_ != nullptr; }

private:
    // A chain's records: those in the file, as a list of segments that
    // each name the next, then those still in memory.
    struct chain {
        std::string held;  // records in memory: each a length (size_t) and its bytes
        off_t first = -1;  // its first segment in the file, -1 none
        off_t last = -1;   // its last segment, whose link a new one fills in
    };
    // Where the chain being read stands.
    struct cursor {
        size_t chain = SIZE_MAX;
        off_t nextsegment = -1;  // the segment after the one being read
        off_t at = 0;            // the next record in the file
        uint64_t left = 0;       // bytes of the current segment not yet read
        size_t heldat = 0;       // the next record in memory, once the file's are read
    };

    bool fail(int error);
    bool flushall();
    // A record too large to hold in memory, in its two pieces.
    struct bigrecord {
        const void* head;
        size_t headlength;
        const char* data;
        size_t length;
    };
    // Writes chain c's records in memory, then big (or none), as one
    // segment at the end of the file.
    bool writesegment(chain& c, const bigrecord* big);
    bool put(const void* data, size_t n);
    bool writeat(off_t at, const void* data, size_t n);
    bool readat(off_t at, void* data, size_t n);

    std::vector<chain> chains_;
    size_t budget_;
    size_t held_ = 0;  // bytes in memory, all chains
    FILE* file_ = nullptr;
    cursor read_;
    bool reading_ = false;
    std::string why_;
};

#endif
