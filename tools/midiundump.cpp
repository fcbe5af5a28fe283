// midiundump: turns a listing printed by mididump back into a Standard MIDI
// File, written with midiwriter: one track per track number, delta times
// from the absolute ticks, the header from the listing's first line.
//
// The whole listing is read and checked before anything is written, and the
// file reaches OUT the way midicopy's copy does (outputfile.h): a listing
// with a fault leaves OUT as it was.
#include <tonkit/tonkit.h>

#include "listing.h"
#include "programs.h"
#include "outputfile.h"
#include "platform/process.h"
#include "platform/shownname.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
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

struct word {
    std::string key;    // before '=', empty for a bare or quoted word
    std::string value;  // after '=', the bare word, or the quoted text unescaped
    bool quoted = false;
};

// Splits text into words at blanks, up to a word that begins with # (a
// comment). A word in double quotes may hold blanks and the escapes \",
// \\ and \xNN. False (with why) for an unfinished quote or a bad escape.
bool splitwords(const std::string& text, std::vector<word>& words, std::string& why)
{
    size_t i = 0;
    const size_t n = text.size();
    while (true) {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= n)
            return true;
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
                    w.value += c;
                    continue;
                }
                if (i < n && (text[i] == '"' || text[i] == '\\')) {
                    w.value += text[i++];
                } else if (i + 2 < n && text[i] == 'x' &&
                           std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                           std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                    w.value += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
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
                return true;
            const size_t start = i;
            while (i < n && text[i] != ' ' && text[i] != '\t')
                ++i;
            const std::string token = text.substr(start, i - start);
            const size_t eq = token.find('=');
            if (eq == std::string::npos) {
                w.value = token;
            } else {
                w.key = token.substr(0, eq);
                w.value = token.substr(eq + 1);
            }
        }
        words.push_back(w);
    }
}

// ---- the events, gathered per track ----

struct listingfile {
    int format = 0, tracks = 0, division = 0;
    // The header line's spellings=marked: mididump listed how the file
    // spelled each event, so a line without spelling= stands for the plain
    // spelling. Without the mark (a listing written by hand or before
    // spellings were listed) events are written the writer's way.
    bool marked = false;
    std::vector<std::vector<midievent>> events;  // per track
};

// The reader of one listing: each line in turn, the first fault ends it.
class parser {
public:
    parser(listingfile& out, const std::string& shown) : out_(out), shown_(shown) {}

    // False after the fault was reported.
    bool line(std::string text)
    {
        ++number_;
        // A listing edited on another system ends its lines in CR LF: the CR
        // belongs to the line end (mididump escapes every CR of a text).
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.empty() || text[0] == '#' || text.find_first_not_of(" \t\r") == std::string::npos)
            return true;
        words_.clear();
        std::string why;
        if (!splitwords(text, words_, why))
            return fault(why);
        used_.assign(words_.size(), false);
        return headerseen_ ? eventline() : headerline();
    }
    // False when the listing had no header line.
    bool finish()
    {
        if (!headerseen_)
            return fault("the listing has no header line");
        return true;
    }

private:
    listingfile& out_;
    const std::string& shown_;
    unsigned long number_ = 0;
    bool headerseen_ = false;
    std::vector<word> words_;
    std::vector<bool> used_;
    std::vector<uint32_t> lasttick_;

    bool fault(const std::string& why)
    {
        if (number_ == 0)
            std::fprintf(stderr, "%s: %s: %s\n", program, shown_.c_str(), why.c_str());
        else
            std::fprintf(stderr, "%s: %s: line %lu: %s\n", program, shown_.c_str(), number_,
                         why.c_str());
        return false;
    }

    // The value of key=..., marked as read; null when the line has none.
    const std::string* field(const char* key)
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
        const std::string* text = field(key);
        if (text == nullptr)
            return fault(std::string("the event needs ") + key + "=");
        long long v;
        if (parsenumber(*text, hex, low, high, v))
            value = static_cast<int32_t>(v);
        else
            return fault(std::string(key) + "=" + shownname(text->c_str(), isterminal(stderr)) +
                         " is not " + (hex ? "two hex digits" : "a number") + " from " +
                         std::to_string(low) + " to " + std::to_string(high));
        return true;
    }
    static bool parsenumber(const std::string& text, bool hex, long long low, long long high,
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
        const std::string* hex = field("data");
        if (hex == nullptr)
            return fault("the event needs data=");
        if (hex->size() != 2 * static_cast<size_t>(length))
            return fault("data= holds " + std::to_string(hex->size() / 2) +
                         (hex->size() % 2 ? " and a half" : "") + " bytes, length= says " +
                         std::to_string(length));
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
                shownname((words_[i].key.empty() ? words_[i].value : words_[i].key + "=").c_str(),
                          isterminal(stderr)) +
                "' does not belong to this event");
        }
        return true;
    }

    bool headerline()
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
        if (const std::string* spellings = field("spellings")) {
            if (*spellings != "marked")
                return fault("spellings=" + shownname(spellings->c_str(), isterminal(stderr)) +
                             " is not 'marked'");
            out_.marked = true;
        }
        if (!alldone(0))
            return false;
        out_.format = format;
        out_.tracks = tracks;
        out_.division = division;
        out_.events.resize(static_cast<size_t>(tracks));
        lasttick_.assign(static_cast<size_t>(tracks), 0);
        headerseen_ = true;
        return true;
    }

    bool eventline()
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
        if (!parsenumber(words_[2].value, false, 1, out_.tracks, track))
            return fault("track " + shownname(words_[2].value.c_str(), isterminal(stderr)) +
                         " is not one of the header's " + std::to_string(out_.tracks) + " tracks");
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
        midievent e;
        if (!decode(words_[3].value, at, e))
            return false;
        lasttick_[t] = at;
        out_.events[t].push_back(std::move(e));
        return true;
    }

    // The event a line names, from its fields; false after a fault. The
    // kinds and their fields are the library's table (listing.h).
    bool decode(const std::string& name, uint32_t tick, midievent& e)
    {
        eventkind k;
        if (!findkind(name.data(), static_cast<uint32_t>(name.size()), k) ||
            listing::listedkind(k) != k || !listing::makeable(k))
            return fault("unknown event '" + shownname(name.c_str(), isterminal(stderr)) + "'");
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
        if (e.ischannel() && out_.marked)
            e.setencoding(midievent::statusknown);
        if (const std::string* spelling = field("spelling")) {
            std::string why;
            if (!listing::applyspelling(*spelling, e, why))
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
    // The next line, without its newline, into line; false at the end of
    // the input or on a read error (ferror tells). A line longer than
    // maxline comes back with maxline + 1 characters, the rest unread.
    bool next(std::string& line)
    {
        line.clear();
        for (;;) {
            if (start_ == end_ && !fill())
                return !line.empty();
            const char* from = block_ + start_;
            const size_t n = end_ - start_;
            const void* newline = std::memchr(from, '\n', n);
            const size_t take = newline != nullptr ? static_cast<const char*>(newline) - from : n;
            const size_t room = maxline + 1 - line.size();
            if (take >= room) {
                line.append(from, room);
                start_ += room;
                return true;
            }
            line.append(from, take);
            start_ += take;
            if (newline != nullptr) {
                ++start_;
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

    FILE* in_;
    char block_[65536];
    size_t start_ = 0, end_ = 0;
};

// Reads the listing from in; false after a message naming the line.
bool readlisting(FILE* in, const std::string& shown, listingfile& out)
{
    parser p(out, shown);
    linereader lines(in);
    std::string text;
    unsigned long number = 0;
    while (lines.next(text)) {
        ++number;
        if (text.size() > maxline) {
            std::fprintf(stderr, "%s: %s: line %lu: longer than %zu MiB; not a listing\n", program,
                         shown.c_str(), number, maxline >> 20);
            return false;
        }
        if (!p.line(text))
            return false;
    }
    if (std::ferror(in)) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, shown.c_str(),
                     std::strerror(errno));
        return false;
    }
    return p.finish();
}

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

// Writes the file; 0, or 1 after a message.
int writelisting(const listingfile& l, outputfile& out)
{
    writer w(out);
    w.header(static_cast<int16_t>(l.format), static_cast<uint16_t>(l.tracks),
             static_cast<int16_t>(l.division));
    for (const std::vector<midievent>& track : l.events) {
        w.trackstart();
        uint32_t last = 0;
        for (const midievent& e : track) {
            w.deltatime(e.tick() - last);
            last = e.tick();
            writeevent(w, e);
            if (w.failed)
                break;
        }
        // Every end of track was written as it stands (a track may hold
        // more than one); one without any gets none either.
        w.leaveopen();
        w.trackend();
        if (w.failed)
            break;
    }
    const int finished = w.finish();
    if (w.failed || !finished) {
        if (!w.failed)
            std::fprintf(stderr, "%s: %s: the file could not be written; %s left unchanged\n",
                         program, out.shown().c_str(), out.shown().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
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
    listingfile l;
    const bool read = readlisting(in, shown, l);
    if (!standardinput)
        std::fclose(in);
    if (!read)
        return 1;
    // The listing is the events' source: a line spelled running behind meta
    // or sysex lines keeps that spelling while those lines stand before it.
    for (std::vector<midievent>& track : l.events)
        marksourceruns(track.data(), track.size());

    outputfile out(program, files[1].c_str());
    // OUT may not be the listing: it is the only copy of the user's edits.
    if (const int refused = out.prepare(&status))
        return refused;
    if (const int failed = writelisting(l, out))
        return failed;
    return out.commit();
}
