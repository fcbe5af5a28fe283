// songwalk: a k-way merge of a song's tracks by tick.
#include "songwalk.h"

#include <utility>

namespace tonkit {

songwalk::songwalk(const midisong& song) : song_(song), map_(song) { rewind(); }

void songwalk::siftdown(size_t at)
{
    const size_t n = heap_.size();
    for (;;) {
        size_t first = at;
        const size_t left = 2 * at + 1;
        if (left < n && heap_[left] < heap_[first])
            first = left;
        if (left + 1 < n && heap_[left + 1] < heap_[first])
            first = left + 1;
        if (first == at)
            return;
        std::swap(heap_[at], heap_[first]);
        at = first;
    }
}

void songwalk::rewind()
{
    next_.assign(song_.trackcount(), 0);
    heap_.clear();
    for (size_t t = 0; t < song_.trackcount(); ++t)
        if (!song_.track(t).empty())
            heap_.push_back({song_.track(t)[0].tick(), t});
    for (size_t i = heap_.size() / 2; i > 0; --i)
        siftdown(i - 1);
    step_ = songstep();
    timedtick_ = 0;
    timedseconds_ = 0;
}

bool songwalk::next()
{
    if (heap_.empty())
        return false;
    const size_t t = heap_[0].track;
    const miditrack& track = song_.track(t);
    const size_t i = next_[t];
    step_.track = t;
    step_.index = i;
    step_.event = &track[i];
    step_.tick = track[i].tick();
    if (step_.tick != timedtick_) {
        timedtick_ = step_.tick;
        timedseconds_ = map_.seconds(timedtick_);
    }
    step_.seconds = timedseconds_;
    // The track's next event keeps its place at the top or sinks; an
    // earlier one (a track out of order) stays on top, as it should.
    if (++next_[t] == track.size()) {
        heap_[0] = heap_.back();
        heap_.pop_back();
    } else {
        heap_[0].tick = track[i + 1].tick();
    }
    siftdown(0);
    return true;
}

songwalk::iterator songwalk::begin()
{
    rewind();
    return next() ? iterator(this) : iterator();
}

}  // namespace tonkit
