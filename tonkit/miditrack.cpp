// miditrack: the edits of a track held in memory.
#include "tonkit.h"

#include <algorithm>

namespace tonkit {

size_t miditrack::insert(const midievent& e)
{
    // Behind the events at e's tick or earlier: events made at one tick
    // keep the order they were inserted in.
    auto at = std::upper_bound(events_.begin(), events_.end(), e.tick(),
                               [](uint32_t t, const midievent& x) { return t < x.tick(); });
    // An end of track at the same tick stays behind e.
    while (at != events_.begin() && (at - 1)->isendoftrack() && (at - 1)->tick() == e.tick() &&
           !e.isendoftrack())
        --at;
    size_t index = static_cast<size_t>(at - events_.begin());
    // A final end of track before e follows it to its tick.
    if (at == events_.end() && index > 0 && events_[index - 1].isendoftrack() &&
        !e.isendoftrack()) {
        --index;
        events_[index].settick(e.tick());
    }
    events_.insert(events_.begin() + static_cast<std::ptrdiff_t>(index), e);
    return index;
}

void miditrack::insert(size_t index, const midievent& e)
{
    TONKIT_ASSERT(index <= events_.size());
    events_.insert(events_.begin() + static_cast<std::ptrdiff_t>(index), e);
}

void miditrack::erase(size_t index)
{
    TONKIT_ASSERT(index < events_.size());
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(index));
}

void miditrack::erase(size_t first, size_t last)
{
    TONKIT_ASSERT(first <= last && last <= events_.size());
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(first),
                  events_.begin() + static_cast<std::ptrdiff_t>(last));
}

void miditrack::sort()
{
    // A final end of track goes last, at the latest tick of the track.
    const bool ended = !events_.empty() && events_.back().isendoftrack();
    std::stable_sort(events_.begin(), events_.end(),
                     [](const midievent& a, const midievent& b) { return a.tick() < b.tick(); });
    if (!ended)
        return;
    auto last = std::find_if(events_.rbegin(), events_.rend(),
                             [](const midievent& x) { return x.isendoftrack(); });
    const uint32_t end = events_.back().tick();
    if (last != events_.rbegin()) {
        midievent e = std::move(*last);
        events_.erase(std::next(last).base());
        e.settick(end);
        events_.push_back(std::move(e));
    }
}

std::vector<miditrack::notepair> miditrack::notepairs() const
{
    std::vector<notepair> pairs;
    // Per channel and key, the pairs still waiting for their note-off, in
    // the order they began: first on, first off.
    std::vector<std::vector<size_t>> open(16 * 128);
    std::vector<size_t> head(16 * 128, 0);
    for (size_t i = 0; i < events_.size(); ++i) {
        const midievent& e = events_[i];
        if (!e.isnote() || e.key() > 127)
            continue;
        const size_t slot = static_cast<size_t>(e.channel()) * 128 + static_cast<size_t>(e.key());
        if (e.isnoteon()) {
            open[slot].push_back(pairs.size());
            pairs.push_back({i, npos});
        } else if (head[slot] < open[slot].size()) {
            pairs[open[slot][head[slot]++]].off = i;
        }
    }
    return pairs;
}

}  // namespace tonkit
