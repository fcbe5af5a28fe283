// midiundump: turns a listing printed by mididump back into a Standard MIDI
// File, written with midiwriter: one track per track number, delta times
// from the absolute ticks, the header from the listing's first line.
//
// The file is written as the listing is read, so that memory does not grow
// with the listing: the events of the first track go to the writer at
// once, the lines of the later tracks wait in a spill file (spillfile.h)
// until their track's turn. The file reaches OUT the way midicopy's copy
// does (outputfile.h), and only after the last line was read: a listing
// with a fault leaves OUT as it was.
#include <tonkit/tonkit.h>

#include "listing.h"
#include "programs.h"
#include "outputfile.h"
#include "spillfile.h"
#include "platform/process.h"
#include "platform/shownname.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

using namespace tonkit::platform;

using namespace tonkit;

namespace {

const char* const program = "midiundump";

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: %s LISTING OUT\n"
                 "Writes the Standard MIDI File that a listing of mididump describes.\n"
                 "LISTING - reads standard input, OUT - writes standard output.\n"
                 "\n"
                 "  --help      show this text\n"
                 "  --version   show the program's and the library's version\n"
                 "\n"
                 "Every line is read as mididump prints it (man mididump has the grammar);\n"
                 "the millisecond column and the names are not read, blank lines and lines\n"
                 "beginning with # are skipped, a word beginning with # starts a comment,\n"
                 "and lines may end in CR LF. A line's spelling= says how the file spelled\n"
                 "its event; without it the event is written plainly, or, in a listing whose\n"
                 "header line lacks spellings=marked, the writer's way. Events of one track\n"
                 "must not go back in time. A line that cannot be read is reported with\n"
                 "its number, and then nothing is written. OUT is treated as midicopy\n"
                 "treats it.\n"
                 "Exit status: 0 success, 1 a faulty listing or a file that could not be read\n"
                 "or written, 2 bad arguments or an OUT refused.\n",
                 program);
}

// ---- one line of the listing, split into its words ----

// The words point into the line, which outlives them: a data= field of
// 128 MiB is not copied to be read. A quoted text, unescaped, is the
// word's own.
struct word {
    std::string_view key;    // before '=', empty for a bare or quoted word
    std::string_view value;  // after '=', the bare word, or the quoted text unescaped
    bool quoted = false;
    std::string text;  // a quoted word's text, which value views
};

// Splits text into words at blanks, up to a word that begins with # (a
// comment). A word in double quotes may hold blanks and the escapes \",
// \\ and \xNN. False (with why) for an unfinished quote or a bad escape.
bool splitwords(std::string_view text, std::vector<word>& words, std::string& why)
{
    // A quoted word's value views its own text, once the words no longer move.
    const auto done = [&words] {
        for (word& w : words)
            if (w.quoted)
                w.value = w.text;
        return true;
    };
    size_t i = 0;
    const size_t n = text.size();
    while (true) {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= n)
            return done();
        word w;
        if (text[i] == '"') {
            w.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    w.text += c;
                    continue;
                }
                if (i < n && (text[i] == '"' || text[i] == '\\')) {
                    w.text += text[i++];
                } else if (i + 2 < n && text[i] == 'x' &&
                           std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                           std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                    w.text += static_cast<char>(
                        std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                    i += 3;
                } else {
                    why = "a text holds an unknown escape (\\\", \\\\ and \\xNN are known)";
                    return false;
                }
            }
            if (!closed) {
                why = "a text lacks its closing quote";
                return false;
            }
            if (i < n && text[i] != ' ' && text[i] != '\t') {
                why = "a text's closing quote is not followed by a blank";
                return false;
            }
        } else {
            // A word that begins with # starts a comment: the rest of the
            // line is not read.
            if (text[i] == '#')
                return done();
            const size_t start = i;
            while (i < n && text[i] != ' ' && text[i] != '\t')
                ++i;
            const std::string_view token = text.substr(start, i - start);
            const size_t eq = token.find('=');
            if (eq == std::string_view::npos) {
                w.value = token;
            } else {
                w.key = token.substr(0, eq);
                w.value = token.substr(eq + 1);
            }
        }
        words.push_back(std::move(w));
    }
}

// ---- the lines, read one at a time ----

// The listing's header line.
struct listingheader {
    int format = 0, tracks = 0, division = 0;
    // The header line's spellings=marked: mididump listed how the file
    // spelled each event, so a line without spelling= stands for the plain
    // spelling. Without the mark (a listing written by hand or before
    // spellings were listed) events are written the writer's way.
    bool marked = false;
};

// What one line says.
struct lineread {
    enum kind { nothing, header, outside, event } what = nothing;
    const char* part = nullptr;  // outside: listing::leading, headerextra or trailing
    std::vector<uint8_t> bytes;  // outside: its bytes
    size_t track = 0;            // event: its track, from 1
    midievent e;                 // event
    // event: spelled runningacross, its status left to running status
    // behind the meta, sysex or system lines before it
    bool across = false;
};

// The reader of one listing: each line in turn, the first fault ends it.
class parser {
public:
    explicit parser(const std::string& shown) : shown_(shown) {}

    const listingheader& header() const { return header_; }

    // Line number of the listing, as it may be printed; false after the
    // fault was reported.
    bool line(unsigned long number, std::string_view text, lineread& r)
    {
        number_ = number;
        r.what = lineread::nothing;
        // A listing edited on another system ends its lines in CR LF: the CR
        // belongs to the line end (mididump escapes every CR of a text).
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (text.empty() || text[0] == '#' ||
            text.find_first_not_of(" \t\r") == std::string_view::npos)
            return true;
        words_.clear();
        std::string why;
        if (!splitwords(text, words_, why))
            return fault(why);
        used_.assign(words_.size(), false);
        if (!headerseen_)
            return headerline(r);
        if (ended_ && !rereading_)
            return fault(std::string("the ") + listing::trailing +
                         " line must be the listing's last");
        if (!words_.empty() && words_[0].key.empty() && !words_[0].quoted)
            for (const char* part : {listing::leading, listing::headerextra, listing::trailing})
                if (words_[0].value == part)
                    return outsideline(part, r);
        if (!eventline(r))
            return false;
        eventseen_ = true;
        return true;
    }
    // False when the listing had no header line.
    bool finish()
    {
        number_ = 0;
        if (!headerseen_)
            return fault("the listing has no header line");
        return true;
    }
    // Track t's lines are read a second time, from the start: its ticks
    // are checked again as they go.
    void rereadtrack(size_t t)
    {
        lasttick_[t - 1] = 0;
        rereading_ = true;
    }

private:
    const std::string& shown_;
    unsigned long number_ = 0;
    listingheader header_;
    bool headerseen_ = false;
    bool eventseen_ = false;
    bool ended_ = false;              // the trailing line was read
    bool rereading_ = false;          // lines of a track read again (see rereadtrack)
    std::vector<const char*> parts_;  // the outside parts read
    std::vector<word> words_;
    std::vector<bool> used_;
    std::vector<uint32_t> lasttick_;
    bool across_ = false;  // the line being decoded is spelled runningacross

    bool fault(const std::string& why)
    {
        if (number_ == 0)
            std::fprintf(stderr, "%s: %s: %s\n", program, shown_.c_str(), why.c_str());
        else
            std::fprintf(stderr, "%s: %s: line %lu: %s\n", program, shown_.c_str(), number_,
                         why.c_str());
        return false;
    }
    static std::string shown(std::string_view text)
    {
        return shownname(std::string(text).c_str(), isterminal(stderr));
    }

    // The value of key=..., marked as read; null when the line has none.
    const std::string_view* field(const char* key)
    {
        for (size_t i = 0; i < words_.size(); ++i) {
            if (!used_[i] && !words_[i].quoted && words_[i].key == key) {
                used_[i] = true;
                return &words_[i].value;
            }
        }
        return nullptr;
    }
    // A number field within low..high, decimal (hex: two hex digits, as
    // status bytes and meta types are printed).
    bool number(const char* key, long low, long high, int32_t& value, bool hex = false)
    {
        const std::string_view* text = field(key);
        if (text == nullptr)
            return fault(std::string("the event needs ") + key + "=");
        long long v;
        if (parsenumber(*text, hex, low, high, v))
            value = static_cast<int32_t>(v);
        else
            return fault(std::string(key) + "=" + shown(*text) + " is not " +
                         (hex ? "two hex digits" : "a number") + " from " + std::to_string(low) +
                         " to " + std::to_string(high));
        return true;
    }
    static bool parsenumber(std::string_view text, bool hex, long long low, long long high,
                            long long& value)
    {
        if (text.empty() || (hex && text.size() != 2))
            return false;
        size_t i = 0;
        bool negative = false;
        if (!hex && text[0] == '-') {
            negative = true;
            i = 1;
        }
        if (i >= text.size() || text.size() - i > 18)
            return false;
        long long v = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else
                return false;
            v = v * (hex ? 16 : 10) + digit;
        }
        if (negative)
            v = -v;
        if (v < low || v > high)
            return false;
        value = v;
        return true;
    }
    // The data=HEX field of an event whose length= says how many bytes.
    bool data(std::vector<uint8_t>& bytes)
    {
        int32_t length;
        if (!number("length", 0, INT32_MAX, length))
            return false;
        const std::string_view* hex = field("data");
        if (hex == nullptr)
            return fault("the event needs data=");
        if (hex->size() != 2 * static_cast<size_t>(length))
            return fault("data= holds " + std::to_string(hex->size() / 2) +
                         (hex->size() % 2 ? " and a half" : "") + " bytes, length= says " +
                         std::to_string(length));
        bytes.clear();
        bytes.reserve(static_cast<size_t>(length));
        for (size_t i = 0; i < hex->size(); i += 2) {
            long long byte;
            if (!parsenumber(hex->substr(i, 2), true, 0, 255, byte))
                return fault("data= holds a character that is no hex digit");
            bytes.push_back(static_cast<uint8_t>(byte));
        }
        return true;
    }
    // Every word of the line was read, apart from at most names names
    // (bare or quoted words: note and program names, a text's kind).
    bool alldone(int names)
    {
        for (size_t i = 0; i < words_.size(); ++i) {
            if (used_[i])
                continue;
            if (words_[i].key.empty() && names-- > 0)
                continue;
            return fault(
                "the word '" +
                shown(words_[i].key.empty() ? words_[i].value : std::string(words_[i].key) + "=") +
                "' does not belong to this event");
        }
        return true;
    }

    bool headerline(lineread& r)
    {
        if (words_.empty() || !words_[0].key.empty() || words_[0].value != "header")
            return fault("the first line must be the header line (header format=...)");
        used_[0] = true;
        int32_t format, tracks, division;
        if (!number("format", 0, 2, format) || !number("tracks", 0, 65535, tracks) ||
            !number("division", -32768, 32767, division))
            return false;
        // Shown for people; the division says it all.
        field("fps");
        field("ticksperframe");
        if (const std::string_view* spellings = field("spellings")) {
            if (*spellings != "marked")
                return fault("spellings=" + shown(*spellings) + " is not 'marked'");
            header_.marked = true;
        }
        if (!alldone(0))
            return false;
        header_.format = format;
        header_.tracks = tracks;
        header_.division = division;
        lasttick_.assign(static_cast<size_t>(tracks), 0);
        headerseen_ = true;
        r.what = lineread::header;
        return true;
    }

    // NAME length= data=: bytes outside the tracks. The leading bytes and
    // the header's extra bytes belong before the first track, the trailing
    // ones behind the last.
    bool outsideline(const char* part, lineread& r)
    {
        used_[0] = true;
        for (const char* seen : parts_)
            if (seen == part)
                return fault(std::string("a second ") + part + " line");
        if (part != listing::trailing && eventseen_)
            return fault(std::string("the ") + part +
                         " line must come before the events, right behind the header line");
        if (!data(r.bytes) || !alldone(0))
            return false;
        parts_.push_back(part);
        ended_ = part == listing::trailing;
        r.what = lineread::outside;
        r.part = part;
        return true;
    }

    bool eventline(lineread& r)
    {
        // TICK MSEC TRACK KIND fields...
        if (words_.size() < 4)
            return fault("an event line needs a tick, a time, a track and an event");
        for (int i = 0; i < 4; ++i)
            used_[i] = true;
        // The milliseconds are the reader's to compute: only their form is checked.
        long long tick, ms, track;
        for (int i = 0; i < 3; ++i)
            if (!words_[i].key.empty() || words_[i].quoted)
                return fault("an event line begins with its tick, its time and its track");
        if (!parsenumber(words_[0].value, false, 0, UINT32_MAX, tick) ||
            !parsenumber(words_[1].value, false, 0, LLONG_MAX / 16, ms))
            return fault("an event line begins with its tick and its time in milliseconds");
        if (!parsenumber(words_[2].value, false, 1, header_.tracks, track))
            return fault("track " + shown(words_[2].value) + " is not one of the header's " +
                         std::to_string(header_.tracks) + " tracks");
        const size_t t = static_cast<size_t>(track - 1);
        const uint32_t at = static_cast<uint32_t>(tick);
        if (at < lasttick_[t])
            return fault("tick " + std::to_string(at) + " is before the previous event of track " +
                         std::to_string(track) + " (tick " + std::to_string(lasttick_[t]) + ")");
        // The readers end a track at such a pause: the file would not be read whole.
        if (at - lasttick_[t] >= midireader::largedelta)
            return fault("a pause of 2^24 ticks or more after the previous event of track " +
                         std::to_string(track) + " (tick " + std::to_string(lasttick_[t]) + ")");
        if (words_[3].quoted || !words_[3].key.empty())
            return fault("the event's name is missing");
        if (!decode(words_[3].value, at, r.e))
            return false;
        r.across = across_;
        lasttick_[t] = at;
        r.what = lineread::event;
        r.track = static_cast<size_t>(track);
        return true;
    }

    // The event a line names, from its fields; false after a fault. The
    // kinds and their fields are the library's table (listing.h).
    bool decode(std::string_view name, uint32_t tick, midievent& e)
    {
        across_ = false;
        eventkind k;
        if (!findkind(name.data(), static_cast<uint32_t>(name.size()), k) ||
            listing::listedkind(k) != k || !listing::makeable(k))
            return fault("unknown event '" + shown(name) + "'");
        std::vector<int32_t> values;
        int names = 0;  // words for people: note, controller and program names
        for (const listing::field& f : listing::fieldsof(k)) {
            int32_t v;
            if (!number(f.key, f.low, f.high, v, f.hex))
                return false;
            if (std::strcmp(f.name, "denominator") == 0 && v != 0 && (v & (v - 1)) != 0)
                return fault("denominator=" + std::to_string(v) + " is not a power of two (or 0)");
            if (std::strcmp(f.name, "note") == 0 || std::strcmp(f.name, "controller") == 0 ||
                std::strcmp(f.name, "program") == 0)
                names = 1;
            values.push_back(v);
        }
        std::vector<uint8_t> bytes;
        if (k == eventkind::text) {
            size_t quotedat = words_.size();
            for (size_t i = 4; i < words_.size(); ++i)
                if (words_[i].quoted && !used_[i])
                    quotedat = i;
            if (quotedat == words_.size())
                return fault("a text event needs its text in double quotes");
            used_[quotedat] = true;
            bytes.assign(words_[quotedat].value.begin(), words_[quotedat].value.end());
            names = 1;  // the text's kind
        } else if (listing::hasdata(k) && !data(bytes)) {
            return false;
        }
        e = listing::makeevent(tick, k, values, bytes);
        // A marked listing's channel message writes its status byte unless
        // the line says the source left it to running status.
        if (e.ischannel() && header_.marked)
            e.setencoding(midievent::statusknown);
        if (const std::string_view* spelling = field("spelling")) {
            std::string why;
            if (!listing::applyspelling(std::string(*spelling), e, why, &across_))
                return fault(why);
        }
        return alldone(names);
    }
};

// The longest line read, newline aside: 256 MiB holds a data= field of
// 128 MiB, far beyond any real event, and keeps input without newlines
// (/dev/zero) from filling the memory.
constexpr size_t maxline = size_t{256} << 20;

// The lines of a listing, read in blocks.
class linereader {
public:
    explicit linereader(FILE* in) : in_(in) {}
    // The next line, without its newline; false at the end of the input or
    // on a read error (ferror tells). A line longer than maxline comes back
    // with maxline + 1 characters, the rest unread. The view holds until
    // the next call.
    bool next(std::string_view& line)
    {
        line_.clear();
        for (;;) {
            if (start_ == end_ && !fill()) {
                line = std::string_view(line_.data(), line_.size());
                return !line_.empty();
            }
            const char* from = block_ + start_;
            const size_t n = end_ - start_;
            const void* newline = std::memchr(from, '\n', n);
            const size_t take = newline != nullptr ? static_cast<const char*>(newline) - from : n;
            const size_t room = maxline + 1 - line_.size();
            const bool over = take >= room;
            append(from, over ? room : take);
            if (over || newline != nullptr) {
                start_ += newline != nullptr && !over ? 1 : 0;
                line = std::string_view(line_.data(), line_.size());
                return true;
            }
        }
    }

private:
    bool fill()
    {
        start_ = 0;
        end_ = std::fread(block_, 1, sizeof block_, in_);
        return end_ > 0;
    }
    // The line grows by doubling, but never past the longest line allowed:
    // a vector's reserve takes exactly what it is asked for.
    void append(const char* from, size_t n)
    {
        const size_t needed = line_.size() + n;
        if (needed > line_.capacity()) {
            size_t grown = line_.capacity() * 2;
            if (grown < needed)
                grown = needed;
            if (grown > maxline + 1)
                grown = maxline + 1;
            line_.reserve(grown);
        }
        line_.insert(line_.end(), from, from + n);
        start_ += n;
    }

    FILE* in_;
    char block_[65536];
    size_t start_ = 0, end_ = 0;
    std::vector<char> line_;
};

// ---- writing ----

// The writer of the rebuilt file; its failures name OUT, once.
class writer : public outputwriter {
public:
    explicit writer(const outputfile& out) : outputwriter(out) {}
    // A track gets the end-of-track events its listing has, no more: the
    // writer adds none at the track's end.
    void leaveopen() { omitendoftrack(); }

    // Data of any length, in pieces the writer takes.
    void putbytes(const uint8_t* data, uint32_t length)
    {
        while (length > 0) {
            const uint16_t piece = length > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(length);
            writebytes(piece, data);
            data += piece;
            length -= piece;
        }
    }
};

// Whether the bytes of a raw meta line (type, length field, data) hold all
// the data their length field announces: the writer's event entry would
// write a shorter one as the meta event of the data there.
bool wholemeta(const uint8_t* p, uint32_t n)
{
    uint32_t length = 0;
    for (uint32_t i = 1; i < n && i <= 4; ++i) {
        length = length << 7 | (p[i] & 0x7F);
        if ((p[i] & 0x80) == 0)
            return length <= n - 1 - i;
    }
    return false;
}

// Writes e behind the pending delta time.
void writeevent(writer& w, const midievent& e)
{
    // Without any spelling a note-off follows the writer's rule: velocity 0
    // after a note-on status is written as a note-on, keeping the run.
    if (e.kind() == eventkind::noteoff && e.encoding() == 0 && (e.status() & 0xF0) == 0x80) {
        w.noteoff(e.channel(), e.key(), e.velocity());
        return;
    }
    if (e.kind() != eventkind::rawevent) {
        w.event(e);
        return;
    }
    // A raw line stands for its bytes: the status and what follows it (a
    // meta event's type, length field and data).
    const uint8_t status = e.status();
    const uint8_t* data = e.payload();
    const uint32_t n = e.size();
    if (status < 0xF0) {
        // A channel message: written as the event its bytes make, with the
        // line's spelling (its status left to running status or not, and
        // the lines that stood before it).
        midievent c(e);
        c.classify();
        w.event(c);
    } else if (status == 0xFF && n == 2 && data[0] == 0x2F && data[1] == 0x00) {
        w.event(midievent::endoftrack(e.tick()));  // the writer's rawevent leaves it out
    } else if (status == 0xF0 ||
               (status != 0xF7 && n <= 0xFFFF && (status != 0xFF || wholemeta(data, n)))) {
        // Through the event entry, which writes these bytes (a sysex with
        // its length field) and takes them for the listing's own: a line
        // spelled running behind them keeps its status left out.
        w.event(e);
    } else if (n <= 0xFFFF) {
        w.rawevent(status, static_cast<uint16_t>(n), data);
    } else {
        w.writedelta();
        w.writecommand(status);
        w.putbytes(data, n);
    }
}

// The spill file's chains: one per track after the first, which waits
// there for its turn (chain t for track t), and two for bytes that are
// written last: the leading bytes, which go before the header once the
// rest is in place, and the trailing bytes, behind the last track.
enum : size_t { leadingchain = 0, trailingchain = 1 };

// The file, rebuilt as the lines come.
class rebuilder {
public:
    rebuilder(outputfile& out, parser& p) : out_(out), parser_(p) {}

    // Takes what one line says; false after a message.
    bool take(unsigned long number, std::string_view text, const lineread& r)
    {
        switch (r.what) {
        case lineread::nothing: return true;
        case lineread::header: return startfile();
        case lineread::outside: return outside(r);
        case lineread::event: break;
        }
        if (r.track == 1) {
            starttrack();
            putevent(r, tick_, runs_);
            return !w_->failed;
        }
        // Held with its number, to be read again in its track's turn.
        spill_->add(r.track, &number, sizeof number, text.data(), text.size());
        return spillok();
    }

    // After the last line: the later tracks, the trailing bytes, the
    // leading bytes; then the file goes to OUT. 0, or 1 after a message.
    int finish()
    {
        if (parser_.header().tracks > 0) {
            starttrack();
            endtrack();
        }
        std::string record;
        lineread r;
        for (size_t t = 2; t <= static_cast<size_t>(parser_.header().tracks) && !w_->failed; ++t) {
            w_->trackstart();
            parser_.rereadtrack(t);
            uint32_t tick = 0;
            sourcerunmarker runs;
            while (spill_->next(t, record)) {
                unsigned long number;
                std::memcpy(&number, record.data(), sizeof number);
                const std::string_view text(record.data() + sizeof number,
                                            record.size() - sizeof number);
                // Read without a fault the first time: so it is the second.
                if (!parser_.line(number, text, r))
                    return 1;
                putevent(r, tick, runs);
            }
            if (!spillok())
                return 1;
            endtrack();
        }
        while (spill_->next(trailingchain, record)) {
            w_->seek(w_->midilength());
            w_->writeblock(static_cast<uint32_t>(record.size()),
                           reinterpret_cast<const uint8_t*>(record.data()));
        }
        if (!spillok())
            return 1;
        const int finished = w_->finish();
        const bool failed = w_->failed;
        w_.reset();  // its stream lets go of the file before OUT takes it
        if (failed || !finished) {
            if (!failed)
                std::fprintf(stderr, "%s: %s: the file could not be written; %s left unchanged\n",
                             program, out_.shown().c_str(), out_.shown().c_str());
            return 1;
        }
        if (spill_->next(leadingchain, record) && !putleading(record))
            return 1;
        if (!spillok())
            return 1;
        return out_.commit();
    }

private:
    outputfile& out_;
    parser& parser_;
    std::unique_ptr<writer> w_;
    std::unique_ptr<spillfile> spill_;
    bool trackopen_ = false;  // the first track's chunk has begun
    uint32_t tick_ = 0;       // the first track's last tick
    sourcerunmarker runs_;    // the first track's lines, for their spelling

    bool startfile()
    {
        const listingheader& h = parser_.header();
        w_ = std::make_unique<writer>(out_);
        spill_ = std::make_unique<spillfile>(static_cast<size_t>(h.tracks) + 2);
        w_->header(static_cast<int16_t>(h.format), static_cast<uint16_t>(h.tracks),
                   static_cast<int16_t>(h.division));
        return !w_->failed;
    }
    void starttrack()
    {
        if (!trackopen_)
            w_->trackstart();
        trackopen_ = true;
    }
    // A line spelled running leaves its status out behind a channel event
    // of that status only: a line an edit put before it brings the status
    // byte back, as no reader would know it there. One spelled
    // runningacross (its source relied on a reader that keeps running
    // status across meta, sysex and system events) leaves it out behind the
    // lines that stand before it in the listing, which stands for its
    // source. Each track's lines come in the listing's order, so they are
    // marked as they come, with a marker per track.
    void putevent(const lineread& r, uint32_t& tick, sourcerunmarker& runs)
    {
        const midievent& e = r.e;
        w_->deltatime(e.tick() - tick);
        tick = e.tick();
        midievent marked(e);
        runs.mark(marked);
        writeevent(*w_, r.across ? marked : e);
    }
    // Every end of track was written as it stands (a track may hold more
    // than one); one without any gets none either.
    void endtrack()
    {
        w_->leaveopen();
        w_->trackend();
    }

    bool outside(const lineread& r)
    {
        const auto* data = reinterpret_cast<const char*>(r.bytes.data());
        if (r.part == listing::leading || r.part == listing::trailing) {
            spill_->add(r.part == listing::leading ? leadingchain : trailingchain, data,
                        r.bytes.size());
            return spillok();
        }
        // The header chunk's bytes beyond its six follow the division, and
        // its length field counts them; no track has begun yet.
        const int32_t end = w_->tell();
        w_->writeblock(static_cast<uint32_t>(r.bytes.size()), r.bytes.data());
        const int32_t after = w_->tell();
        w_->seek(end - 10);
        w_->write32(static_cast<uint32_t>(6 + r.bytes.size()));
        w_->seek(after);
        return !w_->failed;
    }

    bool spillok() const
    {
        if (spill_->why().empty())
            return true;
        std::fprintf(stderr,
                     "%s: %s: cannot hold the lines of the later tracks in a temporary file: %s; "
                     "%s left unchanged\n",
                     program, out_.shown().c_str(), spill_->why().c_str(), out_.shown().c_str());
        return false;
    }

    // The writer put the header at the start of the file; the bytes that
    // stood before it in the source go there, and the rest moves up behind
    // them, the last piece first.
    bool putleading(const std::string& leading)
    {
        FILE* f = out_.file();
        if (std::fflush(f) != 0 || fseeko(f, 0, SEEK_END) != 0)
            return wontmove();
        const off_t length = ftello(f);
        const off_t by = static_cast<off_t>(leading.size());
        std::vector<char> piece(size_t{1} << 16);
        for (off_t end = length; end > 0;) {
            const off_t n =
                end < static_cast<off_t>(piece.size()) ? end : static_cast<off_t>(piece.size());
            end -= n;
            if (fseeko(f, end, SEEK_SET) != 0 ||
                std::fread(piece.data(), 1, static_cast<size_t>(n), f) != static_cast<size_t>(n) ||
                fseeko(f, end + by, SEEK_SET) != 0 ||
                std::fwrite(piece.data(), 1, static_cast<size_t>(n), f) != static_cast<size_t>(n))
                return wontmove();
        }
        if (fseeko(f, 0, SEEK_SET) != 0 ||
            std::fwrite(leading.data(), 1, leading.size(), f) != leading.size() ||
            std::fflush(f) != 0)
            return wontmove();
        return true;
    }
    bool wontmove() const
    {
        std::fprintf(stderr, "%s: %s: the file could not be written: %s; %s left unchanged\n",
                     program, out_.shown().c_str(), std::strerror(errno), out_.shown().c_str());
        return false;
    }
};

// Reads the listing from in and writes the file as it goes; 0, or 1 after
// a message naming the line.
int undump(FILE* in, const std::string& shown, outputfile& out)
{
    parser p(shown);
    rebuilder file(out, p);
    linereader lines(in);
    std::string_view text;
    unsigned long number = 0;
    lineread r;
    while (lines.next(text)) {
        ++number;
        if (text.size() > maxline) {
            std::fprintf(stderr, "%s: %s: line %lu: longer than %zu MiB; not a listing\n", program,
                         shown.c_str(), number, maxline >> 20);
            return 1;
        }
        if (!p.line(number, text, r) || !file.take(number, text, r))
            return 1;
    }
    if (std::ferror(in)) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, shown.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!p.finish())
        return 1;
    return file.finish();
}

}  // namespace

static int work(int argc, char** argv)
{
    openstandardfds();
    std::vector<std::string> files;
    const int parsed =
        readarguments(program, argc, argv, usage, nullptr, 2, "LISTING and OUT", files);
    if (parsed != goon)
        return parsed;

    const bool standardinput = files[0] == "-";
    const std::string shown = shownoperand(files[0], "standard input");
    FILE* in = standardinput ? stdin : std::fopen(files[0].c_str(), "r");
    struct stat status;
    if (in == nullptr || fstat(fileno(in), &status) != 0) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, shown.c_str(),
                     std::strerror(errno));
        return 1;
    }
    int result;
    {
        outputfile out(program, files[1].c_str());
        // OUT may not be the listing: it is the only copy of the user's edits.
        result = out.prepare(&status);
        if (result == 0)
            result = undump(in, shown, out);
    }
    if (!standardinput)
        std::fclose(in);
    return result;
}

int main(int argc, char** argv) { return runprogram(program, work, argc, argv); }
