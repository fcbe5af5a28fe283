// The notes of a song as values: each note-on with the note-off that ends
// it, its times in ticks and seconds, and the program it sounds with.
#ifndef TONKIT_SONGNOTES_H
#define TONKIT_SONGNOTES_H

#include "tonkit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonkit {

// One note. A snapshot: it holds copies of what the events said when it was
// made and does not follow later edits of the song; its on and off indices
// name the events as they stood then, and go stale with any insert or erase
// in the track.
struct songnote {
    enum : size_t { npos = static_cast<size_t>(-1) };

    size_t track = 0;      // index in song.tracks()
    int16_t channel = 0;   // 0..15
    int16_t key = 0;       // 0..127
    int16_t velocity = 0;  // the note-on's, 1..127
    // The note-off's velocity (0 for a note-on of velocity 0), -1 when the
    // note never ends.
    int16_t offvelocity = -1;
    // The program in force on the channel when the note starts: the last
    // program change of that channel, in any track, that the song's time
    // order (songwalk) gives before the note-on; -1 when there is none (a
    // General MIDI player then sounds program 0).
    int16_t program = -1;
    uint32_t start = 0;       // the note-on's tick
    uint32_t end = 0;         // the note-off's tick; the song's end when never ended
    double startseconds = 0;  // real times of start and end, from the song's tempo map
    double endseconds = 0;
    size_t on = 0;      // the note-on's index in its track
    size_t off = npos;  // the note-off's, npos when never ended

    bool ended() const { return off != npos; }
    uint32_t duration() const { return end - start; }
    double durationseconds() const { return endseconds - startseconds; }
};

// Every note of song, in the order the song plays their note-ons (the order
// of songwalk). Note-ons and note-offs pair as miditrack::notepairs pairs
// them: within one track, a note-off ends the earliest unended note-on of
// its channel and key (first on, first off), and a note-off without one is
// no note, nor is a note-on whose key is above 127 (a damaged file's). A
// note that is never ended ends at the song's end (midisong::lengthticks(),
// the tick of its last event), its off npos.
std::vector<songnote> songnotes(const midisong& song);

}  // namespace tonkit

#endif
