// The whole song in time order: every event of every track, with its track,
// its tick and its real time, in the order the tracks play together.
#ifndef TONKIT_SONGWALK_H
#define TONKIT_SONGWALK_H

#include "tonkit.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace tonkit {

// One event of the walk.
struct songstep {
    size_t track = 0;                  // index in song.tracks()
    size_t index = 0;                  // the event's index in its track
    const midievent* event = nullptr;  // the song's own event, not a copy
    uint32_t tick = 0;                 // event->tick()
    double seconds = 0;                // its real time, from the song's tempo map
};

// A walk over a song: every event once, by ascending tick; at equal ticks
// track by track in ascending index, and within a track in the track's
// order. That is the order midimerger delivers a file in, and the order
// of mido's merge_tracks (a stable sort of all tracks by time), but for the
// end-of-track events, which mido drops and the walk gives like any other.
// Real times come from miditempomap (exact, tempo events of every track
// apply to all). A track out of time order (an edit not yet sort()ed) is
// still walked in its own order, each of its events when it is the track's
// next.
//
//   tonkit::songwalk walk(song);
//   for (const tonkit::songstep& s : walk)
//       std::printf("%.3f s track %zu: %s\n", s.seconds, s.track + 1, s.event->name());
//
// The walk holds references to the song and its events: it costs one entry
// per track (a heap of the tracks by their next event's tick, so a step
// takes log(tracks)), copies no event, and is valid only while the song
// exists and is not changed. Any edit of the song (an insert, an added
// track, a new tick) leaves a walk begun before it undefined: begin a new
// one.
class songwalk {
public:
    // An input iterator: all iterators of one walk share its position, as
    // those of an istream do; the end compares equal to one whose walk is
    // over.
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = songstep;
        using difference_type = std::ptrdiff_t;
        using pointer = const songstep*;
        using reference = const songstep&;

        iterator() = default;
        reference operator*() const { return walk_->step_; }
        pointer operator->() const { return &walk_->step_; }
        iterator& operator++()
        {
            if (!walk_->next())
                walk_ = nullptr;
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(const iterator& other) const { return walk_ == other.walk_; }
        bool operator!=(const iterator& other) const { return walk_ != other.walk_; }

    private:
        friend class songwalk;
        explicit iterator(songwalk* walk) : walk_(walk) {}
        songwalk* walk_ = nullptr;
    };

    // A walk over song with its own tempo map, at the song's start. Not
    // over a temporary song, which would be gone before the first step.
    explicit songwalk(const midisong& song);
    explicit songwalk(const midisong&& song) = delete;
    songwalk(const songwalk&) = delete;
    songwalk& operator=(const songwalk&) = delete;

    // Starts the walk again from the song's start and gives its first
    // step (end() for a song without events).
    iterator begin();
    iterator end() { return iterator(); }

    // The step-by-step form: true with the next step in step(), false once
    // every event has been given. The first call after construction or
    // rewind() gives the first event.
    bool next();
    const songstep& step() const { return step_; }
    void rewind();

    // The tempo map the real times come from.
    const miditempomap& tempomap() const { return map_; }

private:
    // A track with events left, by the tick of its next event: the heap
    // holds the ticks itself, so that choosing reads no event.
    struct pending {
        uint32_t tick;
        size_t track;
        // Earlier, or as early and the lower index.
        bool operator<(const pending& o) const
        {
            return tick < o.tick || (tick == o.tick && track < o.track);
        }
    };
    void siftdown(size_t at);

    const midisong& song_;
    miditempomap map_;
    std::vector<pending> heap_;  // earliest first
    std::vector<size_t> next_;   // per track: index of its next event
    songstep step_;
    // The last real time computed, by tick: events at one tick share it.
    uint32_t timedtick_ = 0;
    double timedseconds_ = 0;
};

}  // namespace tonkit

#endif
