// mididump: prints every event of a Standard MIDI File in time order, one
// per line: absolute tick, real time in milliseconds, track, event.
//
// Built on midimerger, which delivers the events of all tracks as one
// stream; the handlers below only format what they are given. The listing's
// grammar is written down in mididump.1, and midiundump reads it back.
#include <tonkit/tonkit.h>

#include "listing.h"
#include "textbuffer.h"
#include "programs.h"
#include "platform/process.h"
#include "platform/shownname.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

const char* const program = "mididump";

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: %s [--raw MASK] FILE\n"
                 "Prints the events of a Standard MIDI File in time order, one per line:\n"
                 "absolute tick, real time in milliseconds, track number, event.\n"
                 "Channels are numbered 1 to 16. FILE - reads standard input.\n"
                 "\n"
                 "  --raw MASK  deliver message groups undecoded (the reader's raw mode mask):\n"
                 "              0x10 notes, 0x20 poly pressure, 0x40 control changes,\n"
                 "              0x80 program changes, 0x100 channel pressure, 0x200 pitch\n"
                 "              bends, 0x400 meta events, long system exclusive and system\n"
                 "              messages, 0x408 all system exclusive too, 0x04 meta events\n"
                 "              as raw data, 0x01 no pitch bend range look-ahead\n"
                 "  --help      show this text\n"
                 "  --version   show the program's and the library's version\n"
                 "\n"
                 "The whole file is read into memory first, so that files of many tracks\n"
                 "are dumped as fast as files of one.\n"
                 "A file timed in SMPTE frames (negative division) shows its frames per\n"
                 "second and ticks per frame in the header line; its real time is counted\n"
                 "from frames, exactly and without regard to tempo events.\n"
                 "midiundump turns the listing back into a file.\n"
                 "\n"
                 "Exit status: 0 success, 1 the file could not be read or was not read to\n"
                 "its end (an error, or a pause too large to place), 2 bad arguments.\n",
                 program);
}

int badargs(const char* message, const char* what)
{
    return ::badargs(program, message + shownname(what, isterminal(stderr)));
}

// ---- what the file holds outside its tracks ----

// Where a file's parts lie, from its chunk heads, in 64-bit arithmetic so
// that no length field can wrap a position: the bytes before the header
// chunk (a RIFF wrapper's head, say), the header chunk's bytes beyond its
// six, the events of each track, and the bytes behind the last track the
// header announces. Readers skip these outside parts; the listing carries
// them so that the round trip gives back every byte.
struct filelayout {
    size_t headerat = 0;   // the header's tag, "MThd"
    size_t headerend = 0;  // behind the header chunk (at most the file's end)
    // Per announced track whose chunk head is reached: where its events begin.
    std::vector<int32_t> chunkdata;
    size_t tracksend = 0;  // behind the last announced track (at most the file's end)
};

uint32_t bigendian32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The layout of block; without a header (or one cut short) nothing lies
// outside the tracks.
filelayout layoutof(std::vector<uint8_t>& block)
{
    filelayout l;
    l.headerend = l.tracksend = block.size();
    static uint8_t none[1];
    // The header is found as the reader finds it: the same search.
    midireader r(block.empty() ? none : block.data(), static_cast<int32_t>(block.size()), 0);
    const int32_t found = r.findheader();
    if (found < 0 || static_cast<size_t>(found) + 14 > block.size())
        return l;
    const size_t size = block.size();
    l.headerat = static_cast<size_t>(found);
    const uint16_t ntracks =
        static_cast<uint16_t>(block[l.headerat + 10] << 8 | block[l.headerat + 11]);
    uint64_t at = l.headerat + 8 + static_cast<uint64_t>(bigendian32(block, l.headerat + 4));
    l.headerend = static_cast<size_t>(std::min<uint64_t>(at, size));
    for (uint16_t t = 0; t < ntracks; ++t) {
        if (at > INT32_MAX - 8) {
            at = size;
            break;
        }
        l.chunkdata.push_back(static_cast<int32_t>(at + 8));
        if (at + 8 > size) {
            at = size;
            break;
        }
        at += 8 + static_cast<uint64_t>(bigendian32(block, static_cast<size_t>(at) + 4));
    }
    l.tracksend = static_cast<size_t>(std::min<uint64_t>(at, size));
    return l;
}

// ---- formatting ----

// Texts are shown in double quotes; anything outside printable ASCII, and
// the quote and backslash themselves, is escaped so that a file's bytes
// never reach the terminal as control codes.
std::string quoted(uint16_t length, const uint8_t* data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "\"";
    for (uint16_t i = 0; i < length; ++i) {
        const uint8_t c = data[i];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            const char esc[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
            s.append(esc, sizeof esc);
        }
    }
    return s + "\"";
}

// A division with bit 15 set counts SMPTE frames: the high byte is minus the
// frames per second (-29 stands for 30 drop-frame, 29.97 frames a second),
// the low byte the ticks per frame.
struct smptetiming {
    int fps = 0;            // as coded: 24, 25, 29 or 30 (any 1..128 is taken)
    int ticksperframe = 0;  // 0 leaves the time at 0, as division 0 does

    explicit smptetiming(int16_t division)
    {
        if (division >= 0)
            return;
        fps = -static_cast<int8_t>(static_cast<uint16_t>(division) >> 8);
        ticksperframe = static_cast<uint16_t>(division) & 0xFF;
    }
    bool smpte() const { return fps != 0; }
    // Whole milliseconds of ticks, exact: no tempo takes part.
    unsigned long long msec(uint32_t ticks) const
    {
        if (ticksperframe == 0)
            return 0;
        if (fps == 29)  // a frame lasts 1001/30000 s
            return static_cast<unsigned long long>(ticks) * 1001 /
                   (30ull * static_cast<unsigned>(ticksperframe));
        return static_cast<unsigned long long>(ticks) * 1000 /
               (static_cast<unsigned long long>(fps) * static_cast<unsigned>(ticksperframe));
    }
};

// A pause that a reader going track by track cannot place (the rules are at
// largepause in tonkit.h) ends the track there, while the merger judges
// only the steps of the merged time line,
// which other tracks' events may cut short. midicopy, noxtune and the
// read-back of midiundump's result read track by track: a listing is only
// called whole if each track is listed as far as they read it. This reader
// finds how far that is, silently, as a file position per track: the same
// whatever raw mode mask the listing is made with.
class trackreach : public midireader {
public:
    explicit trackreach(std::vector<uint8_t>& block) : midireader(nullptr, nullptr, 0)
    {
        static uint8_t none[1];
        if (open(block.empty() ? none : block.data(), static_cast<int32_t>(block.size()), 0))
            readmidi();
    }
    void error(const char*) override {}
    void warning(const char*) override {}
    void header(int16_t, uint16_t ntracks, int16_t) override
    {
        const size_t n = ntracks > 0 ? static_cast<size_t>(ntracks) : 0;
        cutpos_.assign(n, -1);
        cuttick_.assign(n, 0);
    }
    // A delta of 2^24 or more ends the track before the event behind it
    // (the read position is that event's), a pause of an hour after it.
    void largepause(uint32_t) override
    {
        if (known(track()) && cutpos_[index(track())] < 0) {
            cutpos_[index(track())] = tell();
            cuttick_[index(track())] = ticks();
            pending_ = true;
        }
    }
    int32_t readevent(int32_t end) override
    {
        const int32_t size = midireader::readevent(end);
        if (pending_ && known(track()))
            cutpos_[index(track())] = tell();
        pending_ = false;
        return size;
    }
    void trackend(uint16_t) override { pending_ = false; }

    // Whether an event of track t at file position pos is beyond where the
    // track stops.
    bool beyond(uint16_t t, int32_t pos) const
    {
        return known(t) && cutpos_[index(t)] >= 0 && pos >= cutpos_[index(t)];
    }
    // The tick where track t stops.
    uint32_t cuttick(uint16_t t) const { return known(t) ? cuttick_[index(t)] : 0; }

private:
    std::vector<int32_t> cutpos_;    // per track: where a large pause ended it, or -1
    std::vector<uint32_t> cuttick_;  // per track: the tick it had reached then
    bool pending_ = false;           // a pause of an hour: the event behind it is read

    bool known(uint16_t t) const { return t >= 1 && static_cast<size_t>(t) <= cutpos_.size(); }
    static size_t index(uint16_t t) { return static_cast<size_t>(t - 1); }
};

// A reader's error, kept to be given later, where it belongs in the listing.
struct readererror {
    uint16_t track;
    int32_t eventpos;
    std::string message;
};

// The merger reads the head of every track's chunk before it delivers any
// event, so a track whose chunk is missing (a file cut short, another chunk
// where a track is due) would leave the listing empty, while a reader that
// goes track by track has read every track before it. This silent merger
// finds that track and keeps the errors it gave, so that the listing shows
// the tracks before it and then the error, as the checker meets them.
class chunkscan : public midimerger {
public:
    explicit chunkscan(std::vector<uint8_t>& block) : midimerger(nullptr, nullptr, 0)
    {
        static uint8_t none[1];
        if (!open(block.empty() ? none : block.data(), static_cast<int32_t>(block.size()), 0))
            return;
        errors.clear();  // the header's: the listing reports those itself
        if (!startmerge())
            failedtrack = track();  // 0: the header itself
    }
    void error(const char* message) override { errors.push_back({track(), eventpos(), message}); }
    void warning(const char*) override {}

    uint16_t failedtrack = 0;  // the track whose chunk could not be read, 0 none
    std::vector<readererror> errors;
};

// The listing's lines come from the events as values: the adapter makes
// one of every handler call, and listing.h says how each kind is written.
class dumper : public eventadapter<midimerger> {
public:
    // Constructed without a file and then opened (see main), so that the
    // messages about the header reach this class's handlers.
    dumper(const char* shown, const std::vector<uint8_t>& block, const filelayout& layout,
           textbuffer& out)
        : eventadapter(nullptr, nullptr, 0), shown_(shown), block_(block), layout_(layout),
          out_(out)
    {}

    unsigned long events = 0;
    int32_t announcedtracks = -1;  // as the header says; -1 before it is read
    bool outputfailed = false;
    bool cutbyend = false;  // an event's data runs past the end of the file

    // Messages name the file and the track; an error also the byte offset
    // of the event that failed. The reader reports a file that ends inside
    // a delta time twice (once from the byte read, once from the quantity):
    // the same error at the same place is printed once.
    void error(const char* message) override { report({track(), eventpos(), message}); }
    void report(const readererror& e)
    {
        if (e.track == lasterrortrack_ && e.eventpos == lasterrorpos_ && e.message == lasterror_)
            return;
        lasterrortrack_ = e.track;
        lasterrorpos_ = e.eventpos;
        lasterror_ = e.message;
        readermessage(program, shown_, e.track, e.eventpos, e.message.c_str(), false);
    }

    // Merges the first n tracks only (chunkscan found the next one missing).
    void mergeonly(uint16_t n) { mergedtracks_ = n; }
    // The header is read (and listed) as the file has it; the merge then
    // covers only the tracks it may.
    int readheader() override
    {
        const int ok = eventadapter::readheader();
        if (ok && mergedtracks_ >= 0 && ntracks_ > mergedtracks_)
            ntracks_ = static_cast<uint16_t>(mergedtracks_);
        return ok;
    }
    void warning(const char* message) override
    {
        readermessage(program, shown_, track(), eventpos(), message, true);
    }

    // How far a reader that goes track by track reads each track; null:
    // every track to its end.
    void setreach(const trackreach* reach) { reach_ = reach; }
    // The track and tick where the listing stopped short, 0 when it did not.
    int16_t stoppedtrack() const { return stoppedtrack_ != 0 ? stoppedtrack_ : cuttrack(); }
    uint32_t stoppedtick() const { return stoppedtrack_ != 0 ? stoppedtick_ : cuttick(); }

    // The merger reads each event here, with track() set to its track and
    // the read position at the event (behind its delta time).
    int32_t readevent(int32_t end) override
    {
        const uint16_t t = track();
        if (stoppedtrack_ == 0 && reach_ != nullptr && reach_->beyond(t, tell())) {
            stoppedtrack_ = t;
            stoppedtick_ = reach_->cuttick(t);
            stoptrack_ = 1;
        }
        // The merger's delta times are its own; the file's, and the bytes
        // they took, are the distance from the track's previous event.
        deltabytes_ = 0;
        if (t >= 1 && static_cast<size_t>(t) <= trackend_.size()) {
            const size_t i = static_cast<size_t>(t - 1);
            if (trackend_[i] < 0)
                trackend_[i] = chunkdata(t);
            const int32_t took = tell() - trackend_[i];
            deltabytes_ = took > minimalbytes(ticks() - tracktick_[i]) && took <= 4 ? took : 0;
            tracktick_[i] = ticks();
            const int32_t size = eventadapter::readevent(end);
            trackend_[i] = tell();
            return size;
        }
        return eventadapter::readevent(end);
    }

    // Called when the merger is opened and again when the merge starts.
    void header(int16_t format, uint16_t ntracks, int16_t division) override
    {
        if (announcedtracks >= 0 || outputfailed)
            return;
        announcedtracks = ntracks;
        const size_t n = ntracks > 0 ? static_cast<size_t>(ntracks) : 0;
        trackend_.assign(n, -1);
        tracktick_.assign(n, 0);
        afterchannel_.assign(n, 0);
        timing_ = smptetiming(division);
        out_.put("header format=");
        out_.putnumber(static_cast<long long>(format));
        out_.put(" tracks=");
        out_.putnumber(static_cast<long long>(ntracks));
        out_.put(" division=");
        out_.putnumber(static_cast<long long>(division));
        if (timing_.smpte()) {
            out_.put(" fps=");
            if (timing_.fps == 29)
                out_.put("29.97");
            else
                out_.putnumber(static_cast<long long>(timing_.fps));
            out_.put(" ticksperframe=");
            out_.putnumber(static_cast<long long>(timing_.ticksperframe));
        }
        // Tells midiundump that a line without spelling= was spelled
        // plainly in the file, not merely written before spellings were
        // listed (or by hand), which it writes the writer's way.
        out_.put(" spellings=marked");
        endline();
        outsideline(listing::leading, 0, layout_.headerat);
        outsideline(listing::headerextra, layout_.headerat + 14, layout_.headerend);
    }
    // The bytes behind the last track, the listing's last line: given once
    // the tracks are listed whole.
    void listtrailing() { outsideline(listing::trailing, layout_.tracksend, block_.size()); }

    // Data the reader leaves in the file: the line shows the length the
    // event declares, and the bytes the file has of it.
    void rawfileevent(int16_t status, FILE* file, int32_t pos, int32_t length) override
    {
        declared_ = length;
        eventadapter::rawfileevent(status, file, pos, length);
        // A raw meta event's bytes begin with its type.
        const bool end = status == 0xFF && pos >= 0 && static_cast<size_t>(pos) < block_.size() &&
                         block_[static_cast<size_t>(pos)] == 0x2F;
        checkwhole(pos, length, end);
    }
    void metafile(int16_t type, FILE* file, int32_t pos, int32_t length) override
    {
        declared_ = length;
        eventadapter::metafile(type, file, pos, length);
        checkwhole(pos, length, type == 0x2F);
    }
    void sysexfile(FILE* file, int32_t pos, int32_t length) override
    {
        declared_ = length;
        eventadapter::sysexfile(file, pos, length);
        checkwhole(pos, length, false);
    }

    // A text's kind, as the reader names it ("trackname"), for its line.
    void text(int16_t type, uint16_t length, const char* name, const uint8_t* data) override
    {
        textname_ = name;
        eventadapter::text(type, length, name, data);
        textname_ = nullptr;
    }

    void event(const midievent& e) override
    {
        const int32_t declared = declared_;
        const char* const textname = textname_;
        declared_ = -1;
        // A status left to running status behind the track's meta, sysex or
        // system events is spelled runningacross (see listing.h).
        const uint16_t t = track();
        across_ = false;
        if (t >= 1 && static_cast<size_t>(t) <= afterchannel_.size()) {
            across_ = e.ischannel() && e.runningstatus() && afterchannel_[t - 1] == 0;
            afterchannel_[t - 1] = e.ischannel() ? 1 : 0;
        }
        if (outofrange(e) || knownsysexelsewise(e))
            return;
        // A tempo of other than three bytes is shown whole, as a meta event
        // (the reader takes the tempo from the first three).
        const eventkind k = e.kind() == eventkind::tempo && e.length() != 3
                                ? eventkind::meta
                                : listing::listedkind(e.kind());
        if (!begin())
            return;
        const kindplan& plan = planof(k);
        out_.putpadded(plan.name, plan.namelength);
        int32_t values[maxfields];
        const size_t count =
            std::min(listing::valuesof(e, k, values, maxfields), plan.fields.size());
        for (size_t i = 0; i < count; ++i) {
            const fieldplan& f = plan.fields[i];
            out_.putpadded(f.prefix, f.prefixlength);
            if (f.hex)
                out_.puthexnumber(static_cast<uint32_t>(values[i]));
            else
                out_.putnumber(static_cast<long long>(values[i]));
            if (f.named != naming::none)
                putname(f.named, values[i], e.channel());
        }
        if (k == eventkind::text) {
            out_.put(' ');
            out_.put(textname != nullptr ? textname : "-");
            out_.put(' ');
            out_.put(quoted(static_cast<uint16_t>(e.length()), e.data()));
        } else if (listing::hasdata(k)) {
            // A raw event's bytes are all that follows its status, a meta
            // event's type included.
            const bool raw = k == eventkind::rawevent || k == eventkind::rawfileevent;
            const uint32_t length = raw ? e.size() : e.length();
            out_.put(" length=");
            out_.putnumber(static_cast<unsigned long long>(
                declared >= 0 ? static_cast<uint32_t>(declared) : length));
            out_.put(" data=");
            out_.puthex(length, raw ? e.payload() : e.data());
        }
        putspelling(e);
        end();
    }

private:
    // How the lines of a kind are written, worked out from the listing's
    // fields once per kind.
    enum class naming : uint8_t { note, controller, program, none };
    struct fieldplan {
        char prefix[16] = {};  // " key=", the longest key with room to spare
        size_t prefixlength = 0;
        bool hex = false;
        naming named = naming::none;
    };
    struct kindplan {
        bool known = false;
        char name[32] = {};  // the kind's name, the longest with room to spare
        size_t namelength = 0;
        std::vector<fieldplan> fields;
    };
    struct namecache {
        bool known = false;
        std::string text;  // " name", or empty for none
    };
    static constexpr size_t maxfields = 16;

    const char* shown_;  // the file's name as it may be printed on stderr
    const std::vector<uint8_t>& block_;
    const filelayout& layout_;
    textbuffer& out_;
    int32_t mergedtracks_ = -1;  // the tracks merged, -1 all
    smptetiming timing_{0};
    const trackreach* reach_ = nullptr;
    int16_t stoppedtrack_ = 0;
    uint32_t stoppedtick_ = 0;
    int16_t lasterrortrack_ = -1;
    int32_t lasterrorpos_ = -1;
    std::string lasterror_;
    int32_t declared_ = -1;              // a file event's declared length, for its line
    const char* textname_ = nullptr;     // a text's kind
    int32_t deltabytes_ = 0;             // the current event's delta time took more bytes
    std::vector<int32_t> trackend_;      // per track: where its last event ended, -1 none yet
    std::vector<uint32_t> tracktick_;    // per track: its last event's tick
    std::vector<uint8_t> afterchannel_;  // per track: its last event was a channel event
    bool across_ = false;                // the current event is spelled runningacross

    static int32_t minimalbytes(uint32_t value)
    {
        int32_t n = 1;
        while (n < 4 && (value >> (7 * n)) != 0)
            ++n;
        return n;
    }
    // Where the events of track t begin.
    int32_t chunkdata(uint16_t t) const
    {
        const size_t i = static_cast<size_t>(t - 1);
        return i < layout_.chunkdata.size() ? layout_.chunkdata[i] : tell();
    }

    // Data the reader left in the file may run past its end: the file is
    // not whole. An end of track is the exception: readers do not test its
    // length and count its data as garbage, so the listing is whole and
    // only warns.
    void checkwhole(int32_t pos, int32_t length, bool endoftrack)
    {
        const int32_t size = static_cast<int32_t>(block_.size());
        if (!endoftrack) {
            if (cutbytheend(program, shown_, track(), eventpos(), pos, length, size))
                cutbyend = true;
            return;
        }
        if (static_cast<int64_t>(pos) + length <= size)
            return;
        char message[160];
        std::snprintf(message, sizeof message,
                      "the end of track is cut off by the end of the file: %lld of its %ld bytes "
                      "of data are there, and readers do not test its length",
                      static_cast<long long>(pos < size ? size - pos : 0),
                      static_cast<long>(length));
        warning(message);
    }

    // A line for bytes the file holds outside its tracks, from..end of the
    // block; none when there are none.
    void outsideline(const char* name, size_t from, size_t end)
    {
        if (end <= from || end > block_.size() || outputfailed)
            return;
        out_.put(name);
        out_.put(" length=");
        out_.putnumber(static_cast<unsigned long long>(end - from));
        out_.put(" data=");
        out_.puthex(static_cast<uint32_t>(end - from), block_.data() + from);
        endline();
    }

    // A message whose data bytes break the format's 0..127 rule (the reader
    // warns and hands them over as read) is listed undecoded, as the bytes
    // it was, taken from the file: midiundump refuses such numbers in the
    // decoded forms, and writes a raw line as it stands. A pitch bend range
    // of such a value is listed as its three control changes.
    bool outofrange(const midievent& e)
    {
        const bool common = e.status() == 0xF2 || e.status() == 0xF3;
        if ((!e.ischannel() && !common) || e.kind() == eventkind::rawevent)
            return false;
        if (e.kind() == eventkind::pitchbendrange) {
            if (e.value() <= 0x7F && e.payload()[1] <= 0x7F)
                return false;
            const uint8_t b = static_cast<uint8_t>(0xB0 | e.channel());
            rawline(b, 101, 0, 2);
            rawline(b, 100, 0, 2);
            rawline(b, 6, e.payload()[1], 2);
            return true;
        }
        // The bytes just read: the adapter's event keeps 7 bits of a
        // pitch bend or a song position.
        const uint32_t count = e.size();
        const int32_t at = tell() - static_cast<int32_t>(count);
        if (at < 0 || static_cast<size_t>(tell()) > block_.size())
            return false;
        bool bad = false;
        for (uint32_t i = 0; i < count; ++i)
            bad = bad || block_[static_cast<size_t>(at) + i] > 0x7F;
        if (bad)
            rawline(e.status(), block_[static_cast<size_t>(at)],
                    count > 1 ? block_[static_cast<size_t>(at) + 1] : 0, count,
                    listing::spellingof(e, deltabytes_, across_));
        return bad;
    }
    // A known system exclusive message is listed by its name, which stands
    // for the library's pattern; one that the file spells otherwise (another
    // device number) is listed as the sysex it is.
    bool knownsysexelsewise(const midievent& e)
    {
        if (!e.issysex() || *kindinfo(e.kind()).fields != '\0')
            return false;  // not one of the named ones, which have no fields
        const midievent named = listing::makeevent(0, e.kind(), {}, {});
        if (named.size() == e.size() && std::memcmp(named.payload(), e.payload(), e.size()) == 0)
            return false;
        if (!begin())
            return true;
        out_.put(kindname(eventkind::sysex));
        out_.put(" length=");
        out_.putnumber(static_cast<unsigned long long>(e.size()));
        out_.put(" data=");
        out_.puthex(e.size(), e.payload());
        putspelling(e);
        end();
        return true;
    }
    void rawline(uint8_t status, uint8_t first, uint8_t second, uint32_t count,
                 const std::string& spelling = std::string())
    {
        if (!begin())
            return;
        const uint8_t data[2] = {first, second};
        out_.put(kindname(eventkind::rawevent));
        out_.put(" status=");
        out_.puthexnumber(status);
        out_.put(" length=");
        out_.putnumber(static_cast<unsigned long long>(count));
        out_.put(" data=");
        out_.puthex(count, data);
        if (!spelling.empty()) {
            out_.put(" spelling=");
            out_.put(spelling.data(), spelling.size());
        }
        end();
    }

    void putspelling(const midievent& e)
    {
        char words[listing::spellingroom];
        const size_t n = listing::spellingof(e, deltabytes_, words, across_);
        if (n > 0) {
            out_.put(" spelling=", 10);
            out_.put(words, n);
        }
    }

    // Names for people, not read back, after the numbers they stand for.
    // Names with spaces are quoted so that every line splits into fields.
    static std::string shownname(const char* name)
    {
        const size_t n = std::strlen(name);
        bool plain = n > 0;
        for (size_t i = 0; i < n; ++i)
            if (name[i] <= ' ' || name[i] >= 0x7F || name[i] == '"' || name[i] == '\\')
                plain = false;
        if (plain)
            return " " + std::string(name, n);
        return " " + quoted(static_cast<uint16_t>(n < 0xFFFF ? n : 0xFFFF),
                            reinterpret_cast<const uint8_t*>(name));
    }
    static std::string nameof(naming named, int32_t value, int16_t channel)
    {
        const int16_t v = static_cast<int16_t>(value);
        switch (named) {
        case naming::note: return shownname(channel == 9 ? drumname(v) : notename(v));
        case naming::controller: {
            const char* name = controllername(v);
            return name != nullptr ? shownname(name) : std::string();
        }
        default: return shownname(programname(v, channel));
        }
    }
    // The names of a listing are few (128 of each kind, per channel), and
    // each is looked up and checked once.
    void putname(naming named, int32_t value, int16_t channel)
    {
        if (value < 0 || value > 127 || channel < 0 || channel > 15) {
            out_.put(nameof(named, value, channel));
            return;
        }
        const size_t i = (static_cast<size_t>(named) * 16 + static_cast<size_t>(channel)) * 128 +
                         static_cast<size_t>(value);
        if (names_.empty())
            names_.resize(3 * 16 * 128);
        namecache& c = names_[i];
        if (!c.known) {
            c.text = nameof(named, value, channel);
            c.known = true;
        }
        out_.put(c.text.data(), c.text.size());
    }

    std::vector<kindplan> plans_;
    std::vector<namecache> names_;

    template <size_t size>
    static void setpadded(char (&to)[size], size_t& length, const char* text)
    {
        length = std::strlen(text);
        TONKIT_ASSERT(length <= size);  // the names are the program's own
        std::memcpy(to, text, std::min(length, size));
    }
    const kindplan& planof(eventkind k)
    {
        if (plans_.empty())
            plans_.resize(eventkindcount);
        kindplan& p = plans_[static_cast<size_t>(k)];
        if (!p.known) {
            setpadded(p.name, p.namelength, kindname(k));
            for (const listing::field& f : listing::fieldsof(k)) {
                fieldplan fp;
                setpadded(fp.prefix, fp.prefixlength, (std::string(" ") + f.key + "=").c_str());
                fp.hex = f.hex;
                if (std::strcmp(f.name, "note") == 0)
                    fp.named = naming::note;
                else if (std::strcmp(f.name, "controller") == 0)
                    fp.named = naming::controller;
                else if (std::strcmp(f.name, "program") == 0)
                    fp.named = naming::program;
                p.fields.push_back(fp);
            }
            p.known = true;
        }
        return p;
    }

    // One event: absolute tick, milliseconds, track, then the text. msec()
    // is kept by the reader as it goes (with division 0 it stays 0); SMPTE
    // timing is counted here from the frames. False when the event is left
    // out: the listing ended before it (see readevent).
    bool begin()
    {
        if (stoppedtrack_ != 0)
            return false;
        const unsigned long long ms = timing_.smpte() ? timing_.msec(ticks()) : msec();
        out_.putnumber(static_cast<unsigned long long>(ticks()), 10);
        out_.put(' ');
        out_.putnumber(ms, 10);
        out_.put(' ');
        out_.putnumber(static_cast<long long>(track()), 3);
        out_.put("  ", 2);
        return true;
    }
    void end()
    {
        ++events;
        endline();
    }
    // A full disk or a closed pipe ends the merge: the rest would be lost.
    void endline()
    {
        if (!out_.endline()) {
            outputfailed = true;
            stoptrack();
        }
    }
};

struct options {
    std::string path;
    uint16_t mask = 0;
};

// Fills opts from the command line; returns goon to go on, else the exit
// status to leave with (help, version, bad arguments).
int parseargs(int argc, char** argv, options& opts)
{
    // --raw, with its mask behind '=' or in the next argument.
    const ownoptions own = [&](const std::string& arg, int& i) {
        if (arg != "--raw" && arg.rfind("--raw=", 0) != 0)
            return notmine;
        const char* value = arg.size() > 5 ? argv[i] + 6 : nullptr;
        if (value == nullptr) {
            if (i + 1 >= argc)
                return badargs("--raw needs a mask", "");
            value = argv[++i];
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long m = std::strtoul(value, &end, 0);
        if (*value == '\0' || *value == '-' || *end != '\0' || errno != 0 || m > 0xFFFF)
            return badargs("--raw needs a mask from 0 to 0xFFFF, not ", value);
        opts.mask = static_cast<uint16_t>(m);
        return taken;
    };
    std::vector<std::string> files;
    const int status = readarguments(program, argc, argv, usage, own, 1, "FILE", files);
    if (status != goon)
        return status;
    opts.path = files[0];
    return goon;
}

}  // namespace

static int work(int argc, char** argv)
{
    openstandardfds();
    options opts;
    if (const int status = parseargs(argc, argv, opts); status != goon)
        return status;
    const std::string shown = shownoperand(opts.path, "standard input");

    // The merger jumps between tracks at nearly every event; from a block in
    // memory a jump costs nothing, from a file a seek and a read.
    std::vector<uint8_t> data;
    std::string why;
    if (!loadinput(opts.path.c_str(), data, why)) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", program, shown.c_str(), why.c_str());
        return 1;
    }
    // The listing is gathered in blocks of its own; stdio adds nothing.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    static textbuffer out(stdout);

    int ok;
    bool cut = false;
    {
        const trackreach reach(data);
        const filelayout layout = layoutof(data);
        const chunkscan scan(data);
        dumper d(shown.c_str(), data, layout, out);
        d.setrawmask(opts.mask);
        d.setreach(&reach);
        if (scan.failedtrack != 0)
            d.mergeonly(static_cast<uint16_t>(scan.failedtrack - 1));
        // An empty file is still a source: it has no header, and says so.
        static uint8_t none[1];
        const int opened =
            d.open(data.empty() ? none : data.data(), static_cast<int32_t>(data.size()), 0);
        // A header that announces no tracks describes a complete, empty file.
        if (opened && d.announcedtracks == 0) {
            ok = 1;
        } else {
            ok = opened && d.readmidi();
        }
        // The tracks before a missing one are listed; then its error. (With
        // none before it, the merge had nothing to do and said nothing.)
        if (scan.failedtrack != 0 && (ok || scan.failedtrack == 1)) {
            for (const readererror& e : scan.errors)
                d.report(e);
            ok = 0;
        }
        // The file ends inside an event (said at the event): not whole.
        if (d.cutbyend)
            ok = 0;
        if (d.outputfailed) {
            ok = 0;  // said below
        } else if (ok && d.stoppedtrack() != 0) {
            std::fprintf(stderr,
                         "%s: %s: track %d stopped at tick %lu: a pause too large to place; "
                         "the events after it are not shown\n",
                         program, shown.c_str(), d.stoppedtrack(),
                         static_cast<unsigned long>(d.stoppedtick()));
            cut = true;
        } else if (!ok) {
            std::fprintf(stderr, "%s: %s: not a valid midi file (%lu events shown)\n", program,
                         shown.c_str(), d.events);
        } else {
            d.listtrailing();
        }
    }
    // A standard output closed at the start went to /dev/null.
    if (standardfdwasclosed(1) || !out.flush() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: error writing the output: %s\n", program,
                     std::strerror(standardfdwasclosed(1) ? EBADF : errno));
        return 1;
    }
    return ok && !cut ? 0 : 1;
}

int main(int argc, char** argv) { return runprogram(program, work, argc, argv); }
