// The oddities of a file that parses: what a reader lets pass but a player
// may take otherwise (a header behind other bytes, bytes after the last
// track, a track without its end, a tempo of the wrong size, data bytes
// with bit 7 set, real-time bytes inside a track...). Each is named with
// its track and the byte it begins at.
//
// The detection knows nothing of the reader: it is fed the file's parts as
// they are found, each event as its position and its bytes as they stand in
// the file, so that any decoder that knows where its events lie can feed it.
#ifndef NOXTUNE_ODDITIES_H
#define NOXTUNE_ODDITIES_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The kinds of oddity, one summary line each.
enum class oddclass : uint8_t {
    wrapped,           // the header behind other bytes
    headerlength,      // a header chunk longer than 6 bytes
    nodivision,        // a division of 0 ticks
    unknownchunk,      // a chunk of another kind where a track belongs
    trailing,          // bytes after the last track
    noendoftrack,      // a track that ends without an end of track
    endoftracklength,  // an end of track that declares data
    afterendoftrack,   // bytes after the end of track, inside its chunk
    metalength,        // a meta event of a fixed size with another size
    keyrange,          // a key signature out of range
    tempozero,         // a tempo of 0 microseconds per quarter
    databyte,          // a data byte of 0x80 or above
    realtime,          // a real-time message inside a track
    systemcommon,      // a system common message inside a track
    runningacross,     // running status across a meta or sysex event
    sysexlength,       // a sysex whose length field is missing or wrong
    longnumber,        // a delta time or length in more bytes than it needs
};
enum : uint8_t { oddclasscount = static_cast<uint8_t>(oddclass::longnumber) + 1 };
// What the summary calls the class ("bytes after the last track").
const char* oddclassname(oddclass c);

// A variable-length quantity of at most four bytes (as the reader takes
// them) from the n bytes at p: its value, and the bytes it took (0 when it
// does not end within them).
int quantity(const uint8_t* p, uint32_t n, uint32_t& value);

// One oddity: its text, where it was first found (track 0: outside the
// tracks), and how often the same text came.
struct oddity {
    oddclass kind;
    std::string text;
    uint16_t track;
    int32_t offset;
    uint32_t count;
};

// One event as it stands in the file.
struct eventbytes {
    uint16_t track;
    int32_t offset;        // where the event begins: its status byte, or its
                           // first data byte when running status stands for it
    uint32_t delta;        // its delta time
    uint8_t deltabytes;    // the bytes the delta time took
    uint8_t status;        // the status in effect (also under running status)
    const uint8_t* bytes;  // the event's bytes from offset on
    uint32_t size;         // how many of them bytes holds (at most length)
    uint32_t length;       // the event's bytes in the file, delta time not counted
};

class oddities {
public:
    // The header chunk was found at offset, with its chunk length; head
    // holds the file's first n bytes (up to the header at least as far as
    // they are at hand), to name a wrapper.
    void header(int32_t offset, uint32_t length, int16_t division, const uint8_t* head, size_t n);
    // Where track n (from 1) was to begin, another chunk stands: its tag
    // (4 bytes) and length.
    void otherchunk(uint16_t track, int32_t offset, const uint8_t* tag, uint32_t length);
    void trackstart(uint16_t track);
    void event(const eventbytes& e);
    // The track's chunk ends at end.
    void trackend(uint16_t track, int32_t end);
    // After the last track, at offset: n bytes of the file (bytes holds the
    // first of them, at least 8 when there are).
    void tail(int32_t offset, uint32_t n, const uint8_t* bytes, size_t held);

    // In the order first found.
    const std::vector<oddity>& found() const { return found_; }

private:
    void add(oddclass kind, const std::string& text, uint16_t track, int32_t offset);
    // The same for a fixed text: the common path of an event that is not
    // odd makes no string.
    void add(oddclass kind, const char* text, uint16_t track, int32_t offset);
    void highbyte(const eventbytes& e);
    void system(const eventbytes& e);
    void channel(const eventbytes& e);
    void meta(const eventbytes& e);
    void sysex(const eventbytes& e);

    std::vector<oddity> found_;
    std::unordered_map<std::string, size_t> index_;
    bool endseen_ = false;   // the track's end of track has been read
    bool afterend_ = false;  // told of the bytes after it
    int32_t endpos_ = 0;     // where the bytes after it begin
    // The last event changed nothing of running status but was a meta or
    // sysex event (1 meta, 2 sysex): a status left out next leans across it.
    uint8_t across_ = 0;
};

#endif
