// What midifix knows of a file it mends: where its parts lie, the events of
// each track as the library reads them, and every change it makes, each
// with the track and the byte of the input it concerns.
//
// The file is read in three steps: mendlayout.cpp walks the chunks from the
// header on and finds how far each track really goes; mendtrack.cpp reads
// one track's bytes with the library's reader, event by event, noting where
// each event lies; mendwrite.cpp decides what each event becomes and writes
// the result with the library's writer.
#ifndef TONKIT_TOOLS_MEND_H
#define TONKIT_TOOLS_MEND_H

#include <tonkit/tonkit.h>

#include <cstdint>
#include <string>
#include <vector>

// How the run treats what it cannot keep as it stands.
struct mendoptions {
    bool keeptrailing = false;  // bytes after the last track stay behind it
    bool keepunknown = false;   // unknown chunks stay, behind the tracks
    bool dropbad = false;       // data bytes of 0x80 and above: drop the event, not clip
};

// One change, as the report gives it.
struct change {
    std::string what;      // a short name of the kind of change ("realtime")
    std::string text;      // what was found and what was done
    uint16_t track = 0;    // 1-based; 0 for the file's structure
    int64_t offset = -1;   // the byte of the input it concerns, -1 none
    int64_t length = 0;    // bytes of the input it concerns from there
    int64_t tick = -1;     // the tick in its track, -1 none
    uint32_t dropped = 0;  // events the reader delivered that the output lacks
    bool lost = false;     // something of the tracks is not in the output
};

// An event of a track as the reader delivered it, and where it lies.
struct item {
    enum : uint8_t {
        plain,      // an event the reader decoded
        undefined,  // a status the reader refuses (F1, F4, F5, F9, FD), skipped here
        addedf7,    // a system exclusive message whose final F7 is missing
    };
    tonkit::midievent event;
    uint32_t delta = 0;
    int32_t deltaat = 0;  // input offset of its delta time
    int32_t at = 0;       // of its status byte (or its first data byte)
    int32_t end = 0;      // just behind it, as far as its length fields say
    uint8_t how = plain;
};

// One track as read: its events up to where reading stopped.
struct trackread {
    std::vector<item> items;  // an end of track, when found, is the last
    bool endoftrack = false;  // the track has an end of track
    // Reading stopped before the track's bytes ran out: at (an input
    // offset) is where the first event not read begins (its delta time).
    enum : uint8_t { whole, fault, cut, pause } stop = whole;
    int32_t stopat = 0;
    std::string message;  // the reader's error for a fault
    // A pause that readers cannot place, and the events read after it.
    uint32_t pausedelta = 0;
    size_t pausefrom = 0;  // the index in items of the first event after it
    int32_t unread = 0;    // bytes at the track's end not read after pauses
};

// A chunk of the input in the order found, from its tag.
struct chunkpart {
    int32_t at = 0;
    int32_t length = 0;  // all its bytes, tag and length field included
    size_t tracksbefore = 0;
};

// A track chunk: where its events are read and what was read.
struct trackpart {
    int32_t tag = 0;
    uint32_t declared = 0;  // its length field
    int32_t data = 0;       // first byte of its events
    int32_t bound = 0;      // its events are read up to here
    trackread read;
};

// The whole input as midifix sees it.
struct mendfile {
    int32_t header = -1;        // offset of "MThd", -1 none
    uint32_t headerlength = 6;  // as it will be written
    int16_t format = 0;
    uint16_t ntracks = 0;  // as the header announces
    int16_t division = 0;
    std::vector<uint8_t> headerextra;  // header bytes behind the six, kept
    std::vector<trackpart> tracks;
    std::vector<chunkpart> unknown;  // chunks of other tags, in file order
    int32_t trailing = 0;            // bytes from here to the end lie after the last track
    std::vector<change> changes;
};

// Notes a change of file; returns it for the fields the arguments leave.
change& addchange(mendfile& file, const char* what, std::string text, uint16_t track,
                  int64_t offset, int64_t length, int64_t tick = -1);

// Reads the structure and every track of data (the input, whole).
void readlayout(const std::vector<uint8_t>& data, const mendoptions& options, mendfile& file);

// Reads the events of one track: its bytes from..bound of data, division as
// the header gives it, running the running status in force at from (-1
// none). The events' offsets are those of data.
trackread readtrackevents(const std::vector<uint8_t>& data, int32_t from, int32_t bound,
                          int16_t division, int16_t running = -1);

// The reader's number of data bytes of a channel status (80..EF).
int channeldatabytes(uint8_t status);

// One event of the output, or one left out (its delta time still counts).
struct outevent {
    tonkit::midievent event;
    uint32_t delta = 0;
    int32_t at = 0;  // where it stands in the input
    bool drop = false;
    bool tail = false;  // in the cut-off end of its track: its time goes too
};
using outtrack = std::vector<outevent>;

// Decides what every event of file becomes, noting each change.
std::vector<outtrack> planevents(const std::vector<uint8_t>& data, const mendoptions& options,
                                 mendfile& file);
// Writes the mended file through out: header, tracks, and what the options
// keep behind them. finish() is the caller's.
void writemended(tonkit::midiwriter& out, const std::vector<uint8_t>& data,
                 const mendoptions& options, const mendfile& file,
                 const std::vector<outtrack>& tracks);
// Reads written (the mended file) as the readers do: 1 when every track is
// read whole; 0 when a pause that readers cannot place ends a track early,
// after ending that track's plan there (a change is noted: write it again);
// -1 when it does not read at all.
int checkpauses(const std::vector<uint8_t>& written, mendfile& file, std::vector<outtrack>& tracks);

#endif
