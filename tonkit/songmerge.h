// Songs made from songs: all tracks merged into one, two songs merged, some
// tracks or some channels taken into a song of their own.
//
// Every event comes over as a copy with its source encoding, so the writer
// spells it as the source did wherever that still holds (a status left to
// running status only behind a channel event of that status, a delta time
// in the source's bytes where the new delta fits them). None of these
// changes the song it reads.
#ifndef TONKIT_SONGMERGE_H
#define TONKIT_SONGMERGE_H

#include "tonkit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonkit {

// The song as a format-0 file: one track holding every event of every
// track in songwalk's order (by tick; at equal ticks track by track, in
// each track's order), but the end-of-track events: one end of track
// closes the track at the song's end (its last event's tick), as mido's
// merge_tracks does. An event that its source wrote under running status
// keeps that spelling only behind the event it followed there (behind a
// sysex or meta event of another track, readers that keep to the format
// would not know the status). The division is the song's. Bytes of the
// source that are no event (a header chunk's surplus, bytes behind the
// tracks or behind a track's last event) are not carried over. A system
// exclusive message sent in packets (F0 without its F7, then F7 packets)
// is merged as it comes, even where another track's events come between
// its packets.
midisong mergetracks(const midisong& song);

// first's tracks followed by second's, in merged, in first's format (1
// when first's is 0, as a format-0 file holds one track) and division.
// The ticks of second are converted to first's division: tick * first's
// ticks a quarter / second's, rounded to the nearest tick (halves up), so
// exact whenever second's division divides it, within half a tick always,
// and events that round to one tick keep their order. Tempo events of both
// songs apply to all tracks afterwards, as any song's do: songs of
// different tempos do not keep their real times. The tracks come whole; a
// header chunk's surplus and bytes behind the tracks do not. false, merged
// left as it was, when the divisions differ and either is not in ticks a
// quarter (0, or SMPTE frames: bit 15 set), or when a converted tick would
// pass 2^32 - 1.
[[nodiscard]] bool mergesongs(const midisong& first, const midisong& second, midisong& merged);

// The tracks of song named by index (0-based), in the order given (an
// index twice gives the track twice), each whole with its encoding, into
// taken: format and division of song (format 1 when song's is 0 and more
// than one track is taken). Tempo events of the tracks not taken stay
// behind: take the track that holds them (track 0 in most format-1 files)
// to keep the song's real times. A header chunk's surplus and bytes behind
// the tracks are not taken. false, taken left as it was, when an index
// names no track.
[[nodiscard]] bool taketracks(const midisong& song, const std::vector<size_t>& tracks,
                              midisong& taken);

// song with only the channel events of the channels in channels (bit n for
// channel n, 0..15; 1 << 9 is the General MIDI percussion channel), and
// every event of no channel (tempo, texts, system exclusive): every track
// stays, so the times and the tempo do, and so does all that is no event.
// takechannels(song, 0xFFFF & ~(1 << 9)) is the song without its drums.
midisong takechannels(const midisong& song, uint16_t channels);

}  // namespace tonkit

#endif
