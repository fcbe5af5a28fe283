// The track loop, the channel pre-scan and the decoding of channel, system
// common and real-time messages.
#include "ownslot.h"
#include "vocabulary.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// The tight loop's helpers are lambdas over its locals; inlined, the locals
// stay in registers.
#if defined(__GNUC__) || defined(__clang__)
#define TONKIT_LAMBDAINLINE __attribute__((always_inline))
#else
#define TONKIT_LAMBDAINLINE
#endif

namespace tonkit {

using detail::channeldatalength;
using detail::singlebytesystem;
using detail::systemdatalength;
using detail::mtrktag;

namespace {

// The percentage pos * 100 / length (64-bit: the product overflows 32 bits
// beyond 21 MB) is the same for every position in [low, low + span), so it
// is only worked out again when a position leaves that range. The range
// starts empty, so that the first position computes it; without a length it
// holds every position and the percentage stays 0.
class progressmeter {
public:
    explicit progressmeter(int64_t length) : length_(length)
    {
        if (length <= 0) {
            low_ = INT32_MIN;
            span_ = UINT32_MAX + uint64_t{1};
        }
    }
    int16_t at(int32_t pos)
    {
        // One unsigned test for low <= pos < low + span.
        if (static_cast<uint64_t>(pos - low_) >= span_)
            recompute(pos);
        return shown_;
    }
    // The first position past the range of the last at().
    int64_t high() const { return low_ + static_cast<int64_t>(span_); }

private:
    void recompute(int32_t pos)
    {
        const int64_t percent = static_cast<int64_t>(pos) * 100 / length_;
        low_ = (percent * length_ + 99) / 100;
        span_ = static_cast<uint64_t>(((percent + 1) * length_ + 99) / 100 - low_);
        // Held at 100: an event longer than the file leaves the position past
        // its end, and the read that then fails must not report 101 %.
        shown_ = static_cast<int16_t>(percent < 100 ? percent : 100);
    }

    int64_t length_;
    int64_t low_ = 0;
    uint64_t span_ = 0;
    int16_t shown_ = 0;
};

// Whether reader's slot for member holds the library's own function.
template <typename member>
bool libraryown(const midireader& reader, member slot)
{
    static const midireader plain(static_cast<uint8_t*>(nullptr), 0, 0);
    return detail::sameslot(reader, plain, slot);
}

}  // namespace

int midireader::readtrack(uint16_t n)
{
    chunkpos_ = pos_;
    if (abort_)
        return 0;
    stoptrack_ = 0;
    ticks_ = msec_ = msecremainder_ = 0;
    runningstatus_ = -1;
    eventpos_ = pos_;
    if (read32() != mtrktag) {
        error("missing midi track MTrk");
        return 0;
    }
    chunklength_ = read32();
    trackchannel_ = scantrack(chunklength_);
    if (abort_)
        return 0;
    trackstart(n, chunklength_, trackchannel_);
    chunkpos_ = eventpos_ = pos_;
    const int32_t end = detail::endof(chunkpos_, chunklength_);
    runningstatus_ = -1;

    if ((rawmask_ & rawskiptracks) == 0) {
        if (!events(end))
            return 0;
        // The tempo map of the track read first is complete; the next track
        // is judged at the fastest tempo set so far.
        firsttrack_ = 0;
        // A large pause or a handler's stoptrack() ended the track with
        // bytes still unread: the track is not whole, though the parse goes
        // on (cuttrack()).
        if (stoptrack_ && !abort_ && pos_ < end)
            notecut(n, ticks_);
    }
    stoptrack_ = 0;
    seek(end);
    eventpos_ = pos_;
    trackend(n);
    return 1;
}

// The track loop as the reader's rules state it, one step per event. Every
// byte comes through the virtual peek, every event through the virtual
// readevent: what a reader that overrides either of them gets.
int midireader::generalevents(int32_t end)
{
    progressmeter meter(midilength());
    while (!stoptrack_ && pos_ < end) {
        showprogress(meter.at(pos_));
        if (!trackevent(end))
            return 0;
    }
    return 1;
}

void midireader::showprogress(int16_t shown)
{
    if (shown != percent_) {
        percent_ = shown;
        progress(shown);
    }
}

// One event of the track loop, from its delta time on. 0 when the track
// fails (readtrack then returns 0).
int midireader::trackevent(int32_t end)
{
    const uint32_t delta = readvarlen();
    if (delta >= largedelta) {
        largepause(delta);
        stoptrack_ = 1;
        return 1;
    }
    deltatime(delta);
    if (abort_)
        return 0;
    ticks_ += delta;
    if (delta != 0)  // no time passes: addticks would change nothing
        addticks(delta, msec_, msecremainder_);
    return eventend(readevent(end));
}

// What the loop does with readevent's result.
inline int midireader::eventend(int32_t size)
{
    if (size == 0) {
        stoptrack_ = 0;
        return 0;
    }
    return abort_ ? 0 : 1;
}

// The same loop for a reader whose peek and readevent are the library's
// own, where nobody can tell how a byte is fetched: the same handler calls
// with the same state, in fewer steps. The parse state lives in locals
// between calls: every member a handler or a general step can see is
// stored before the call, and all of it is read again after it, which may
// have changed any of it. Events are decoded from the window without a
// peek, and one pointer test per event stands for three: the window holds
// the five bytes of a delta time of one or two bytes and a channel event,
// the track goes on, and the progress percentage stays. When it fails, the
// loop's own tests run as the general loop runs them (and after every call,
// which may have moved anything). A longer delta time, a window that ends
// sooner, meta and system events, and a raw mode mask take the general
// steps. Handlers that are the library's own (deltatime, noteon, noteoff)
// do nothing and are not called: for a reader that overrides none of
// them, a channel event costs no call and no store.
//
// A copier's loop (copies, see notecopy) writes each plain note itself,
// where the time step is the inline one and the writer has not failed. A
// note behind no pending delta time, with a status left out only where the
// copy's reader knows it, comes out as the bytes it has in the file but
// for a status byte of a moved channel, and so does every note after it
// that is not dropped: they go over as one run, from the window (a moved
// status byte apart), before anything else is called or written (store)
// and before the window can move.
//
// The song loader's loop (loads, see songnotes) appends each note that lies
// whole in the track, where the time step is the inline one, to the track's
// events as the loader makes it from the file; every other event goes back
// to its delta time and takes the general step, so that the loader's
// deltatime and readevent see it as they would in the general loop.
template <bool seesdeltas, bool seesnotes, bool copies, bool loads>
int midireader::plainevents(int32_t end, notecopy copy, songnotes song)
{
    progressmeter meter(midilength());
    int32_t pos, eventpos;
    uint32_t ticks, msec, rest, scale, tempo;
    int16_t running;
    uint8_t varlen;
    // cur points at pos in the window; the fast steps run while cur < stop.
    const uint8_t* cur;
    const uint8_t* stop;
    // The copier's run of notes not yet written, from run on; it ends where
    // the loop stands before a delta time (the delta's first byte once one
    // is decoded), and runstatus is its last note's output status. writes:
    // the writer has not failed.
    const uint8_t* run = nullptr;
    uint8_t runstatus = 0;
    bool writes = copies;
    auto flushrun = [&](const uint8_t* upto) TONKIT_LAMBDAINLINE {
        if (copies && run != nullptr) {
            copy.writer->copyrun(run, static_cast<uint16_t>(upto - run), runstatus);
            run = nullptr;
            writes = !copy.writer->writefailed();
        }
    };
    auto load = [&]() TONKIT_LAMBDAINLINE {
        pos = pos_;
        eventpos = eventpos_;
        ticks = ticks_;
        msec = msec_;
        rest = msecremainder_;
        scale = static_cast<uint32_t>(tickscale_);
        tempo = static_cast<uint32_t>(msperbeat_);
        running = runningstatus_;
        varlen = varlenbytes_;
        cur = stop = nullptr;  // the loop's tests run again first
        if (copies)
            writes = !copy.writer->writefailed();
    };
    // Before a delta time is decoded, or after the run was written.
    auto store = [&]() TONKIT_LAMBDAINLINE {
        flushrun(cur);
        pos_ = pos;
        eventpos_ = eventpos;
        ticks_ = ticks;
        msec_ = msec;
        msecremainder_ = rest;
        runningstatus_ = running;
        varlenbytes_ = varlen;
    };
    load();
    for (;;) {
        if (TONKIT_UNLIKELY(cur >= stop)) {
            // The general loop's tests, and a new stop.
            if (stoptrack_ || pos >= end)
                break;
            if (rawmask_ != 0) {
                store();
                return generalevents(end);
            }
            const int16_t shown = meter.at(pos);
            if (shown != percent_) {
                store();
                showprogress(shown);
                load();
                if (abort_) {  // the general step stops after the delta time
                    if (!trackevent(end))
                        return 0;
                    load();
                    continue;
                }
            }
            // Unsigned: a position before the window wraps past its end.
            const uint32_t offset = static_cast<uint32_t>(pos) - static_cast<uint32_t>(windowpos_);
            if (uint64_t{offset} + 5 > windowlength_) {
                store();
                if (!trackevent(end))
                    return 0;
                load();
                continue;
            }
            cur = buffer_ + offset;
            const int64_t left = std::min<int64_t>(end, meter.high()) - pos;
            stop = cur + std::min<int64_t>(windowlength_ - offset - 4, left);
        }
        if (TONKIT_UNLIKELY(cur[0] & cur[1] & 0x80)) {  // a delta time of 3 or 4 bytes
            store();
            if (!trackevent(end))
                return 0;
            load();
            continue;
        }
        // One- and two-byte delta times come mixed, in no order a branch
        // predictor could learn: decoded without a branch.
        const uint8_t* const at = cur;
        const uint32_t first = cur[0];
        const uint32_t two = first >> 7;
        const uint32_t longer = (first << 7) + cur[1] - 0x4000;
        const uint32_t delta = first + ((longer - first) & (0u - two));
        pos += static_cast<int32_t>(1 + two);
        cur += 1 + two;
        varlen = static_cast<uint8_t>(1 + two);
        // addticksstep, on the locals, where it applies.
        auto inlinestep = [&]() TONKIT_LAMBDAINLINE {
            const uint64_t total = rest + uint64_t{delta} * tempo;
            if (total <= UINT32_MAX) {
                msec += static_cast<uint32_t>(total) / scale;
                rest = static_cast<uint32_t>(total) % scale;
            } else {
                msec += static_cast<uint32_t>(total / scale);
                rest = static_cast<uint32_t>(total % scale);
            }
        };
        if (loads) {
            const uint8_t statusbyte = cur[0] >> 7;
            const int16_t status = statusbyte ? cur[0] : running;
            const uint8_t note[2] = {cur[statusbyte], cur[statusbyte + 1]};
            // Far from the last tick only: a sum that would pass it takes
            // the general step, where the loader's deltatime refuses it.
            if ((status & 0xE0) == 0x80 && ((note[0] | note[1]) & 0x80) == 0 && delta < 1000 &&
                rest < scale && pos + statusbyte + 2 <= end && ticks <= UINT32_MAX - 999) {
                ticks += delta;
                inlinestep();
                eventpos = pos;
                running = status;
                pos += statusbyte + 2;
                cur += statusbyte + 2;
                // A two-byte delta time below 128 was written longer than
                // needed.
                const uint8_t deltabytes = varlen == 2 && delta < 0x80 ? 2 : 0;
                // Made in place: no call, so that the loop's state stays in
                // registers.
                midievent& e = song.events->emplace_back(ticks, static_cast<uint8_t>(status),
                                                         (status & 0xF0) == 0x90 && note[1] != 0
                                                             ? eventkind::noteon
                                                             : eventkind::noteoff);
                e.size_ = 2;
                e.bytes_[0] = note[0];
                e.bytes_[1] = note[1];
                e.encoding_ = static_cast<uint8_t>(deltabytes | midievent::statusknown |
                                                   (statusbyte ? 0 : midievent::statusomitted));
                *song.lastend = pos;
                continue;
            }
            pos -= varlen;
            cur = at;
            store();
            if (!trackevent(end))
                return 0;
            load();
            continue;
        }
        if (copies) {
            // The five bytes from at hold the delta time, a status and two
            // data bytes.
            const uint8_t statusbyte = cur[0] >> 7;
            const int16_t status = statusbyte ? cur[0] : running;
            const uint8_t key = cur[statusbyte];
            const uint8_t velocity = cur[statusbyte + 1];
            if ((status & 0xE0) == 0x80 && ((key | velocity) & 0x80) == 0 && delta < 1000 &&
                rest < scale && writes) {
                ticks += delta;
                inlinestep();
                eventpos = pos;
                running = status;
                const int16_t channel = status & 0x0F;
                const int16_t to = copy.map[channel];
                pos += statusbyte + 2;
                cur += statusbyte + 2;
                if (TONKIT_LIKELY(to == channel && run != nullptr)) {
                    runstatus = static_cast<uint8_t>(status);
                    continue;
                }
                const uint8_t mapped = static_cast<uint8_t>((status & 0xF0) | (to & 0x0F));
                if (to >= 0 &&
                    (run != nullptr || copy.writer->writesassource(mapped, statusbyte))) {
                    if (run == nullptr)
                        run = at;
                    // Within a run a status left out is the mapped one of
                    // the note before, as the copy's reader knows it: only
                    // a status byte of a moved channel changes.
                    if (to != channel && statusbyte) {
                        const uint8_t* const statusat = cur - 3;
                        copy.writer->copyrun(run, static_cast<uint16_t>(statusat - run), mapped);
                        copy.writer->copyrun(&mapped, 1, mapped);
                        run = cur - 2;
                    }
                    runstatus = mapped;
                    continue;
                }
                flushrun(at);
                if (to < 0) {
                    copy.writer->deltatime(delta);
                } else {
                    copy.writer->copynote(delta, varlen, mapped, statusbyte, key, velocity);
                    writes = !copy.writer->writefailed();
                }
                continue;
            }
            flushrun(at);
        }
        if (seesdeltas) {
            store();
            deltatime(delta);
            load();
            if (abort_)
                return 0;
            // Its handler may have moved the position or the window.
            const uint32_t offset = static_cast<uint32_t>(pos) - static_cast<uint32_t>(windowpos_);
            cur = uint64_t{offset} + 3 <= windowlength_ ? buffer_ + offset : nullptr;
        }
        ticks += delta;
        // Every delta, 0 included (the time then stays): a test for 0
        // would be another branch the data decides.
        if (TONKIT_LIKELY(delta < 1000 && rest < scale)) {
            inlinestep();
        } else {
            const uint8_t* at = cur;
            store();
            addticks(delta, msec_, msecremainder_);
            load();
            if (abort_) {  // readevent's own first test
                stoptrack_ = 0;
                return 0;
            }
            cur = at;  // the window has not moved: nothing else ran
        }

        // readevent, for the channel messages; every other status, and a
        // window that no longer holds the event, to readevent itself.
        int16_t status = -1;
        uint8_t statusbyte = 0;
        if (TONKIT_LIKELY(cur != nullptr)) {
            status = cur[0];
            if (status < 0x80 && running >= 0)
                status = running;
            else
                statusbyte = 1;
        }
        if (TONKIT_UNLIKELY(static_cast<uint16_t>(status - 0x80) >= 0x70)) {
            store();
            const int32_t size = midireader::readevent(end);
            load();
            if (!eventend(size))
                return 0;
            continue;
        }
        const uint8_t* data = cur + statusbyte;
        eventpos = pos;
        running = status;
        const int16_t one = data[0];
        if (TONKIT_LIKELY((status & 0xE0) == 0x80)) {
            const int16_t other = data[1];
            pos += statusbyte + 2;
            cur = data + 2;
            if (TONKIT_LIKELY(((one | other) & 0x80) == 0)) {
                if (!seesnotes)
                    continue;  // nothing called, nothing changed
                store();
                if ((status & 0xF0) == 0x90 && other != 0)
                    noteon(status & 0x0F, one, other);
                else
                    noteoff(status & 0x0F, one, other);
            } else {
                store();
                channelmessage(status, data);
            }
        } else {
            pos += statusbyte + channeldatalength(status);
            store();
            channelmessage(status, data);
        }
        load();
        // readevent's result: the bytes from eventpos_ to pos_.
        if (!eventend(pos - eventpos))
            return 0;
    }
    store();
    return 1;
}

// Whether this reader's peek and readevent are the library's own.
bool midireader::plainreads() const
{
    return libraryown(*this, &midireader::peek) && libraryown(*this, &midireader::readevent);
}

// The track loop that fits this reader: the general one, or the tight one
// made for the handlers it overrides.
int midireader::events(int32_t end)
{
    if (!plainreads()) {
        const songnotes song = loadsnotes_ != nullptr && libraryown(*this, &midireader::peek)
                                   ? loadsnotes_(*this)
                                   : songnotes{nullptr, nullptr};
        if (song.events != nullptr)
            return plainevents<false, false, false, true>(end, notecopy{nullptr, nullptr}, song);
        return generalevents(end);
    }
    const notecopy copy =
        copiesnotes_ != nullptr ? copiesnotes_(*this) : notecopy{nullptr, nullptr};
    if (copy.writer != nullptr)
        return plainevents<true, true, true>(end, copy);
    const bool deltas = !libraryown(*this, &midireader::deltatime);
    const bool notes =
        !libraryown(*this, &midireader::noteon) || !libraryown(*this, &midireader::noteoff);
    if (deltas)
        return notes ? plainevents<true, true, false>(end, copy)
                     : plainevents<true, false, false>(end, copy);
    return notes ? plainevents<false, true, false>(end, copy)
                 : plainevents<false, false, false>(end, copy);
}

void midireader::settrackchannel(int16_t channel)
{
    TONKIT_ASSERT(channel >= -1 && channel <= 15);
    trackchannel_ = channel;
}

int16_t midireader::scantrack(uint32_t length)
{
    if (rawmask_ & rawskiptracks)
        return -1;
    const int32_t saved = pos_;
    uint16_t n = available(pos_);
    if (length < n)
        n = static_cast<uint16_t>(length);
    const uint8_t* bytes = peek(n);
    if (bytes == nullptr)
        return -1;
    const int32_t scanend = pos_ + n;
    int16_t status = -1;
    int16_t running = -1;
    int16_t result = -1;
    // A plain reader's scan takes the events that lie whole in the bytes
    // just peeked straight from them; the general steps go on from the
    // first one that does not.
    if (plainreads() && !quickscan(bytes, n, running, result)) {
        seek(saved);
        return result;
    }

    while (pos_ < scanend) {
        readvarlen();
        const uint8_t* p = peek(1);
        if (p != nullptr && p[0] < 0x80 && running >= 0) {
            status = running;
        } else {
            status = readbyte();
            if (status < 0x80)  // a failed read or a data byte without running status
                break;
        }
        int16_t channel = -1;
        if (status < 0xF0) {
            channel = status & 0x0F;
            consume(channeldatalength(status));
            running = status;
        } else if (status == 0xF0) {
            const uint32_t len =
                pos_ < scanend ? scansysex(static_cast<uint32_t>(scanend - pos_)) : 0;
            if (len == 0 || !skip(static_cast<int32_t>(len)))
                break;
        } else if (status == 0xF2 || status == 0xF3) {
            consume(systemdatalength(status));
        } else if (status == 0xFF) {
            readbyte();
            const uint32_t len = readvarlen();
            skip(len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len));
        } else if (singlebytesystem(status)) {
            // no data
        } else {
            break;  // F1, F4, F5, F7, F9, FD end the scan
        }
        if (channel >= 0) {
            if (result == -1) {
                result = channel;
            } else if (channel != result) {
                result = -2;
                break;
            }
        }
    }
    seek(saved);
    return result;
}

// scantrack's steps over the events that lie whole in the count bytes at
// the read position (bytes, all in the window), read from them directly: no
// read can fail or move the window there, so nothing else is different.
// The read position is left at the first event that does not lie whole in
// them. false when the scan has ended, with result final.
bool midireader::quickscan(const uint8_t* bytes, uint16_t count, int16_t& running, int16_t& result)
{
    const int32_t n = count;
    // The bytes of the last quantity read, for varlenbytes_ as readvarlen
    // would leave it; stored once, at the end (a byte store in the loop
    // would make the compiler reload everything after it).
    int lastquantity = 0;
    // The variable-length quantity at j as readvarlen reads it; false when
    // it does not end before n.
    auto quantity = [&](int32_t& j, uint32_t& value) {
        value = 0;
        int k = 0;
        while (k < 4) {
            if (j >= n)
                return false;
            const uint8_t b = bytes[j++];
            ++k;
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0)
                break;
        }
        lastquantity = k;
        return true;
    };
    // Every way out passes here.
    auto finish = [&](bool goeson) {
        if (lastquantity != 0)
            varlenbytes_ = static_cast<uint8_t>(lastquantity);
        return goeson;
    };
    int32_t i = 0;
    while (i < n) {
        int32_t j = i;
        uint32_t value;
        if (!quantity(j, value) || j >= n)
            break;
        int16_t status = bytes[j];
        if (status < 0x80 && running >= 0) {
            status = running;
        } else {
            ++j;
            if (status < 0x80)
                return finish(false);
        }
        int16_t channel = -1;
        if (status < 0xF0) {
            j += channeldatalength(status);
            if (j > n)
                break;
            channel = status & 0x0F;
            running = status;
        } else if (status == 0xF0) {
            if (j >= n)
                return finish(false);
            // scansysex's first answer, from a length field of one or two
            // bytes whose data ends in F7 here; every other case to it.
            uint32_t length = 0;
            const uint32_t field =
                detail::varlenat(bytes + j, static_cast<uint32_t>(n - j), length);
            if (field == 0 || field > 2 || static_cast<uint32_t>(n - j) < length + field ||
                bytes[j + static_cast<int32_t>(length + field) - 1] != 0xF7)
                break;
            j += static_cast<int32_t>(field + length);
        } else if (status == 0xF2 || status == 0xF3) {
            j += systemdatalength(status);
            if (j > n)
                break;
        } else if (status == 0xFF) {
            ++j;  // the type
            if (j > n || !quantity(j, value))
                break;
            // skip: refused past the end of the file, the position kept.
            const int64_t to =
                static_cast<int64_t>(pos_) + j + (value > INT32_MAX ? INT32_MAX : value);
            if (to <= midilength())
                j += static_cast<int32_t>(to - pos_ - j);
        } else if (singlebytesystem(status)) {
            // no data
        } else {
            return finish(false);
        }
        if (channel >= 0) {
            if (result == -1) {
                result = channel;
            } else if (channel != result) {
                result = -2;
                return finish(false);
            }
        }
        i = j;
    }
    pos_ += i;
    return finish(true);
}

int32_t midireader::readevent(int32_t end)
{
    if (abort_)
        return 0;
    eventpos_ = pos_;
    int16_t status;
    const uint8_t* p = peek(1);
    if (p != nullptr && p[0] < 0x80 && runningstatus_ >= 0) {
        status = runningstatus_;
    } else {
        status = readbyte();
        if (status < 0)
            return 0;
    }

    // 80..EF, a channel message, in one unsigned test: the common case.
    if (TONKIT_LIKELY(static_cast<uint16_t>(status - 0x80) < 0x70)) {
        const uint16_t count = channeldatalength(status);
        const uint8_t* data = consume(count);
        if (data == nullptr)
            return 0;
        runningstatus_ = status;
        const int16_t first = data[0];
        const int16_t second = count > 1 ? data[1] : 0;
        // Notes with valid bytes and no raw mode are handled here; all else
        // is a tail call, which keeps this path's register needs small.
        if (TONKIT_UNLIKELY((status & 0xE0) != 0x80 || ((first | second) & 0x80) != 0 ||
                            rawmask_ != 0))
            return channelmessage(status, data);
        if ((status & 0xF0) == 0x90 && second != 0)
            noteon(status & 0x0F, first, second);
        else  // 8n, or 9n with velocity 0
            noteoff(status & 0x0F, first, second);
        return pos_ - eventpos_;
    }
    return systemmessage(end, status);
}

int32_t midireader::channelmessage(int16_t status, const uint8_t* data)
{
    const int16_t channel = status & 0x0F;
    const int kind = status & 0xF0;
    const uint16_t count = channeldatalength(status);
    // Values are taken now: the look-ahead below may move the window.
    const int16_t first = data[0];
    const int16_t second = count > 1 ? data[1] : 0;

    if (((first | second) & 0x80) == 0) {
        // valid data bytes: nothing to warn about (the common case)
    } else if (kind == 0x80 || kind == 0x90) {
        if (first >= 0x80)
            warning("invalid note value used");
        if (second >= 0x80)
            warning("invalid note velocity used");
    } else if (kind == 0xB0) {
        if (second >= 0x80)
            warning("invalid control value used");
    } else if (kind == 0xC0) {
        if (first >= 0x80)
            warning("invalid program used");
    }

    static const uint16_t rawbit[7] = {rawnotes,   rawnotes,           rawpolypressure, rawcontrol,
                                       rawprogram, rawchannelpressure, rawpitchbend};
    if (rawmask_ != 0 && (rawmask_ & rawbit[(kind >> 4) - 8]) != 0) {
        rawevent(status, count, data);
        return pos_ - eventpos_;
    }

    switch (kind) {
    case 0x80: noteoff(channel, first, second); break;
    case 0x90:
        if (second == 0)
            noteoff(channel, first, 0);
        else
            noteon(channel, first, second);
        break;
    case 0xA0: polypressure(channel, first, second); break;
    case 0xB0:
        if (rawmask_ & rawcontrolgeneric) {
            control(channel, first, second);
            break;
        }
        if (first == detail::rpnmsbcontroller && second == 0 && readpitchbendrange(status))
            break;
        switch (first) {
#define TONKIT_DECODE(name, number) \
    case number: name(channel, second); break;
            TONKIT_CONTROLLERS(TONKIT_DECODE)
#undef TONKIT_DECODE
        default: control(channel, first, second); break;
        }
        break;
    case 0xC0: programchange(channel, first); break;
    case 0xD0: channelpressure(channel, first); break;
    default:  // 0xE0, pitch bend: the bytes are not masked
        pitchbend(channel, static_cast<uint16_t>(first + second * 128));
        break;
    }
    return pos_ - eventpos_;
}

// Registered parameter 0/0 (pitch bend range) written out in full, without
// running status, arrives as one call. The first control change (Bn 65 00)
// has been read; the eight bytes that would follow are looked at without
// being consumed unless they are the rest of the sequence. 1 when they were.
int midireader::readpitchbendrange(int16_t status)
{
    const uint8_t* q = peek(8);
    if (q == nullptr || q[0] != 0x00 || q[1] != status || q[2] != detail::rpnlsbcontroller ||
        q[3] != 0x00 || q[4] != 0x00 || q[5] != status || q[6] != detail::dataentrycontroller)
        return 0;
    const int16_t range = q[7];
    consume(8);
    pitchbendrange(status & 0x0F, range);
    return 1;
}

int32_t midireader::systemmessage(int32_t end, int16_t status)
{
    if (status < 0x80) {
        errorf("illegal midi command %02X", static_cast<unsigned>(status));
        return 0;
    }

    const bool raw = (rawmask_ & rawsystem) != 0;
    switch (status) {
    case 0xF0:
    case 0xF7:
        if (!readsysex(end))
            return 0;
        break;
    case 0xFF:
        if (!readmeta(end))
            return 0;
        break;
    case 0xF2:
    case 0xF3: {
        const uint16_t count = systemdatalength(status);
        const uint8_t* data = consume(count);
        if (data == nullptr)
            return 0;
        if (raw)
            rawevent(status, count, data);
        else if (status == 0xF2)
            songposition(static_cast<uint16_t>(data[0] + data[1] * 128));
        else
            songselect(data[0]);
        break;
    }
    default:
        if (!singlebytesystem(status)) {  // F1, F4, F5, F9, FD
            errorf("unexpected command byte %02X", static_cast<unsigned>(status));
            return 0;
        }
        if (raw) {
            rawevent(status, 0, nullptr);
            break;
        }
        switch (status) {
        case 0xF6: tunerequest(); break;
        case 0xF8: timingclock(); break;
        case 0xFA: realtimestart(); break;
        case 0xFB: realtimecontinue(); break;
        case 0xFC: realtimestop(); break;
        default: activesensing(); break;
        }
        break;
    }
    return pos_ - eventpos_;
}

}  // namespace tonkit
