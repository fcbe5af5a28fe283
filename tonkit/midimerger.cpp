// midimerger: the events of all tracks as one stream in ascending time.
//
// A scan records each track chunk's bounds and first delta time; then every
// step picks the earliest pending time and delivers, track by track in
// ascending track number, every event due then. Each track keeps its own read
// position, absolute time and running status; the real time runs once over
// the merged time line, so a tempo change in any track governs all tracks.
#include "tonkit.h"

#include "vocabulary.h"

#include <cstdlib>

namespace tonkit {

midimerger::midimerger(const char* path, FILE* file, uint8_t mode)
    : midireader(nullptr, nullptr, modewindow)
{
    open(path, file, mode);
}

midimerger::midimerger(uint8_t* block, int32_t length, uint8_t ownsblock)
    : midimerger(nullptr, nullptr, modewindow)
{
    open(block, length, ownsblock);
}

midimerger::~midimerger() { releasetracks(); }

int midimerger::open(const char* path, FILE* file, uint8_t mode)
{
    // A merger opened a second time must not leak the arrays of the first
    // (the reader's open lets go of the file and the window).
    releasetracks();
    quietheader_ = 0;
    return readtracks(midireader::open(path, file, mode));
}

int midimerger::open(uint8_t* block, int32_t length, uint8_t ownsblock)
{
    releasetracks();
    quietheader_ = 0;
    return readtracks(midireader::open(block, length, ownsblock));
}

int midimerger::readtracks(int result)
{
    if (!readheader())
        return 0;
    // The header's warnings have been given; readmidi reads it again to
    // start the merge and must not give them a second time.
    quietheader_ = 1;
    const size_t n = static_cast<size_t>(ntracks_);
    if (n > 0) {
        trackpos_ = static_cast<int32_t*>(std::malloc(n * sizeof *trackpos_));
        tracklimit_ = static_cast<int32_t*>(std::malloc(n * sizeof *tracklimit_));
        tracktime_ = static_cast<uint32_t*>(std::malloc(n * sizeof *tracktime_));
        trackdone_ = static_cast<uint8_t*>(std::malloc(n * sizeof *trackdone_));
        trackstatus_ = static_cast<int16_t*>(std::malloc(n * sizeof *trackstatus_));
        trackheap_ = static_cast<uint16_t*>(std::malloc(n * sizeof *trackheap_));
    }
    // No tracks counts as a failed allocation: such a merger has no arrays.
    if (trackpos_ == nullptr || tracklimit_ == nullptr || tracktime_ == nullptr ||
        trackdone_ == nullptr || trackstatus_ == nullptr || trackheap_ == nullptr)
        releasetracks();
    return result;
}

void midimerger::releasetracks()
{
    std::free(trackpos_);
    std::free(tracklimit_);
    std::free(tracktime_);
    std::free(trackdone_);
    std::free(trackstatus_);
    std::free(trackheap_);
    trackpos_ = tracklimit_ = nullptr;
    tracktime_ = nullptr;
    trackdone_ = nullptr;
    trackstatus_ = nullptr;
    trackheap_ = nullptr;
    heapsize_ = 0;
    ntracks_ = 0;
}

// Tracks are announced once each by the scan; while events are delivered no
// track starts or ends.
void midimerger::trackstart(uint16_t, uint32_t, int16_t) {}
void midimerger::trackend(uint16_t) {}

int midimerger::readmidi()
{
    if (!startmerge())
        return 0;
    while (!stoptrack_) {
        if (!readnext())
            break;
    }
    if (abort_)
        return 0;
    // Stopped by a large pause or a handler's stoptrack() with tracks still
    // due: they lose the rest.
    if (stoptrack_) {
        for (uint16_t k = 0; k < heapsize_; ++k) {
            const uint16_t track = static_cast<uint16_t>(trackheap_[k] + 1);
            if (cuttrack_ == 0 || track < cuttrack_)
                cuttrack_ = track;
        }
        if (cuttrack_ != 0)
            cuttick_ = ticks_;
    }
    return finishmerge();
}

int16_t midimerger::startmerge()
{
    const uint16_t callermask = rawmask_;
    longesttrack_ = 0;
    heapsize_ = 0;
    if (trackpos_ == nullptr)
        return 0;
    stoptrack_ = 0;
    pos_ = 0;
    eventpos_ = 0;
    if (!readheader())
        return 0;
    // The header just read may announce fewer tracks than open allocated
    // for, never more: open read the same header.
    const int n = ntracks_;
    for (int i = 0; i < n; ++i) {
        trackpos_[i] = tracklimit_[i] = 0;
        tracktime_[i] = 0;
        trackdone_[i] = 0;
        trackstatus_[i] = -1;
    }
    // With this bit readtrack reads a chunk's head, announces the track and
    // moves to the chunk's end without decoding events.
    rawmask_ = rawskiptracks;
    longestlength_ = 0;
    for (int i = 0; i < n; ++i) {
        // The chunk must begin right here: behind the header chunk, or right
        // behind the previous track chunk.
        trackpos_[i] = detail::endof(pos_, 8);
        track_ = static_cast<uint16_t>(i + 1);
        if (!readtrack(track_)) {
            rawmask_ = callermask;
            return 0;
        }
        tracklimit_[i] = detail::endof(trackpos_[i], chunklength_);
        if (chunklength_ > longestlength_) {
            longesttrack_ = static_cast<uint16_t>(i);
            longestlength_ = chunklength_;
            longeststart_ = trackpos_[i];
        }
        if (chunklength_ == 0) {
            trackdone_[i] = 1;
            continue;
        }
        seek(trackpos_[i]);
        tracktime_[i] = readvarlen();
        // A track whose first delta time cannot be read fails the scan,
        // before any event is delivered.
        if (abort_) {
            rawmask_ = callermask;
            return 0;
        }
        // A first delta time of 2^24 ticks or more is reported and treated
        // like any later one: the track's events come at their (late) time,
        // and the real-time step to that time decides whether the merge stops.
        // This holds for every track alike, the last one included.
        if (tracktime_[i] >= largedelta)
            largepause(tracktime_[i]);
        trackpos_[i] = pos_;
        seek(tracklimit_[i]);
    }
    rawmask_ = callermask;
    percent_ = 0;
    ticks_ = 0;
    for (int i = 0; i < n; ++i) {
        if (!trackdone_[i])
            trackheap_[heapsize_++] = static_cast<uint16_t>(i);
    }
    for (int at = heapsize_ / 2 - 1; at >= 0; --at)
        heapdown(static_cast<uint16_t>(at));
    return 1;
}

int16_t midimerger::readnext()
{
    // The earliest pending time; of several tracks due then, the lowest
    // index comes first. The heap yields exactly the track a pass over all
    // tracks in index order would choose.
    track_ = 0;
    if (trackpos_ == nullptr || heapsize_ == 0)
        return 0;
    const uint32_t t = tracktime_[trackheap_[0]];
    track_ = static_cast<uint16_t>(trackheap_[0] + 1);
    deltatime(t - ticks_);
    addticks(t - ticks_, msec_, msecremainder_);

    // Every track due at t, in ascending index, with all its events at t.
    // A track's time never falls below t (a wrapping sum ends the track),
    // so the tracks due at t stay at the top of the heap.
    while (heapsize_ > 0 && tracktime_[trackheap_[0]] == t) {
        const uint16_t i = trackheap_[0];
        do {
            if (!deliver(i, t))
                return 0;
        } while (!trackdone_[i] && tracktime_[i] == t);
        if (trackdone_[i])
            heappop();
        else
            heapdown(0);
    }
    return 1;
}

bool midimerger::heapbefore(uint16_t a, uint16_t b) const
{
    return tracktime_[a] < tracktime_[b] || (tracktime_[a] == tracktime_[b] && a < b);
}

void midimerger::heapdown(uint16_t at)
{
    const uint32_t size = heapsize_;
    uint32_t k = at;
    const uint16_t item = trackheap_[k];
    for (;;) {
        uint32_t child = 2 * k + 1;
        if (child >= size)
            break;
        if (child + 1 < size && heapbefore(trackheap_[child + 1], trackheap_[child]))
            ++child;
        if (!heapbefore(trackheap_[child], item))
            break;
        trackheap_[k] = trackheap_[child];
        k = child;
    }
    trackheap_[k] = item;
}

void midimerger::heappop()
{
    trackheap_[0] = trackheap_[--heapsize_];
    if (heapsize_ > 0)
        heapdown(0);
}

int16_t midimerger::finishmerge()
{
    percent_ = 100;
    progress(100);
    endofmidi();
    return 1;
}

int midimerger::deliver(int i, uint32_t t)
{
    if (i == longesttrack_ && longestlength_ != 0) {
        // The share of the longest track's data before its next event. 64
        // bits, so a long chunk cannot wrap the product; held below 100,
        // which only finishmerge reports (a delta time read across the
        // chunk's end can put the next event at or past it).
        int64_t p = (static_cast<int64_t>(trackpos_[i]) - longeststart_) * 100 / longestlength_;
        if (p > 99)
            p = 99;
        if (p > percent_) {
            percent_ = static_cast<int16_t>(p);
            progress(percent_);
        }
    }
    track_ = static_cast<uint16_t>(i + 1);
    runningstatus_ = trackstatus_[i];
    seek(trackpos_[i]);
    ticks_ = t;
    if (readevent(tracklimit_[i]) <= 0) {
        stopreading();
        return 0;
    }
    if (stoptrack_ || tracklimit_[i] <= pos_) {
        if (stoptrack_ && pos_ < tracklimit_[i])
            notecut(track_, t);
        trackdone_[i] = 1;
        return 1;
    }
    trackstatus_[i] = runningstatus_;
    const uint32_t d = readvarlen();
    const uint32_t next = tracktime_[i] + d;
    // A track time past 2^32 - 1 ticks cannot be placed on the time line:
    // the sum would wrap below the time already delivered. Such a track ends
    // here, and the pause is reported like any other that is too large.
    if (d >= largedelta || next < tracktime_[i])
        largepause(d);
    if (next < tracktime_[i]) {
        notecut(track_, t);
        trackdone_[i] = 1;
        return 1;
    }
    tracktime_[i] = next;
    trackpos_[i] = pos_;
    return 1;
}

}  // namespace tonkit
