// midiundump: turns a listing printed by mididump back into a Standard MIDI
// File, written with midiwriter: one track per track number, delta times
// from the absolute ticks, the header from the listing's first line.
//
// The whole listing is read and checked before anything is written, and the
// file reaches OUT the way midicopy's copy does (outputfile.h): a listing
// with a fault leaves OUT as it was.
#include <tonkit/tonkit.h>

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

// Data runs one way from main: linereader cuts the input into lines, parser checks each one and
// files it as an event under its track, and writelisting walks the tracks and hands the events to
// writer. The listing struct is all that the reading and the writing half share. Because the
// parser has already enforced number ranges, track numbers and tick order, the writing half casts
// and subtracts without testing again, so a bound loosened in decode needs a look at writeevent
// too. OUT must be accepted by prepare before a writer is built on it, and commit comes last.
const char* const program = "midiundump";

// Given to readarguments as a callback, so the signature has to stay as it is. The text is a
// printf format: a literal percent sign added to it must be doubled.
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
                 "beginning with # are skipped. Events of one track must not go back in\n"
                 "time. A line that cannot be read is reported with its number, and then\n"
                 "nothing is written. OUT is treated as midicopy treats it.\n"
                 "Exit status: 0 success, 1 a faulty listing or a file that could not be read\n"
                 "or written, 2 bad arguments or an OUT refused.\n",
                 program);
}


// ---- one line of the listing, split into its words ----

struct word {
    std::string key;    // before '=', empty for a bare or quoted word
    std::string value;  // after '=', the bare word, or the quoted text unescaped
    // Tells a quoted text from a bare word, since both have an empty key. field passes over quoted
    // words, and eventline refuses them in its first four columns.
    bool quoted = false;
};

// Splits text into words at blanks; a word in double quotes may hold blanks
// and the escapes \" \\ \xNN. False (with why) for an unfinished quote or a
// bad escape.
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
        // A quote opens a text only as the first character of a word. Inside a bare word it is an
        // ordinary character: a="b c" splits into a="b and c".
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
                // The backslash is already consumed, so text[i] is the character after it. If the
                // line ends there, the bounds tests fail here and below, and the escape is
                // reported as unknown.
                if (i < n && (text[i] == '"' || text[i] == '\\')) {
                    w.value += text[i++];
                } else if (i + 2 < n && text[i] == 'x' &&
                           std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                           std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                    // Both digits were checked just above, so stoi cannot throw. For \x41, i
                    // stands on the x, the two characters behind it give 65, the letter A, and i
                    // then moves past all three.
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
            const size_t start = i;
            while (i < n && text[i] != ' ' && text[i] != '\t')
                ++i;
            const std::string token = text.substr(start, i - start);
            // Only the first equals sign splits: a=b=c has the key a and the value b=c. Without
            // one the key stays empty, which is how alldone recognises a name.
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

enum class kind {
    noteon, noteoff, polypressure, control, programchange, channelpressure, pitchbend,
    pitchbendrange, songposition, songselect, tunerequest, timingclock, realtimestart,
    realtimecontinue, realtimestop, activesensing, sysex, gmon, gsreset, gsexit, xgon, meta,
    text, endoftrack, channelprefix, portprefix, sequencenumber, smpteoffset, timesignature,
    tempo, keysignature, rawevent,
};

// One event with its numbers already range checked. Channel events keep the channel, counted from
// 0, in a and their other fields from b on; the other kinds start at a. decode fills the fields
// and writeevent reads them back by the same layout, so the two must change together.
struct event {
    uint32_t tick;
    kind what;
    int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;  // the fields, in the listing's order
    // An offset and not a pointer, because the pool grows with later lines and may move its
    // storage. writelisting forms the pointer once reading is over.
    size_t data = 0;                                  // offset of the bytes in the pool
    uint32_t length = 0;
};

struct listing {
    int format = 0, tracks = 0, division = 0;
    // Indexed by track number minus one and sized once, by headerline. A track without events
    // keeps an empty vector and is still started and ended in the file.
    std::vector<std::vector<event>> events;  // per track
    std::vector<uint8_t> pool;               // the data bytes of all events
};

// The reader of one listing: each line in turn, the first fault ends it.
class parser {
public:
    // Both arguments are kept by reference, so they must outlive the parser.
    parser(listing& out, const std::string& shown) : out_(out), shown_(shown) {}

    // False after the fault was reported.
    bool line(const std::string& text)
    {
        // Counted before the tests below, so blank lines and comments count too and a message
        // names the line as an editor numbers it.
        ++number_;
        // A # marks a comment only in the first column. With a blank before it the line is split
        // and read like any other, and fails.
        if (text.empty() || text[0] == '#' || text.find_first_not_of(" \t\r") == std::string::npos)
            return true;
        words_.clear();
        std::string why;
        if (!splitwords(text, words_, why))
            return fault(why);
        // One mark for each word, all cleared for the new line. Words are marked as they are read
        // and alldone faults whatever is left, so a misspelt or repeated field is reported and not
        // silently dropped.
        used_.assign(words_.size(), false);
        return headerseen_ ? eventline() : headerline();
    }
    // False when the listing had no header line.
    bool finish()
    {
        // Reached when the input was empty or held nothing but blank lines and comments; any other
        // first line would have failed in headerline.
        if (!headerseen_)
            return fault("the listing has no header line");
        return true;
    }

private:
    listing& out_;
    const std::string& shown_;
    unsigned long number_ = 0;
    bool headerseen_ = false;
    std::vector<word> words_;
    std::vector<bool> used_;
    // The tick of the latest event of each track, starting at 0, so the first event of a track is
    // measured from tick 0.
    std::vector<uint32_t> lasttick_;

    bool fault(const std::string& why)
    {
        // Zero means that not one line came in, so there is none to name.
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
            // A word is handed out once. With ch=1 ch=2 the first is taken and the second stays
            // unread for alldone to fault. The pointer returned leads into words_ and is good only
            // until the next line clears it.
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
        // The lookup goes by key, so the fields of an event may stand in any order. value is set
        // only on success, and callers chain these calls with &&, so a line gets one message, for
        // the first fault met.
        const std::string* text = field(key);
        if (text == nullptr)
            return fault(std::string("the event needs ") + key + "=");
        long long v;
        if (parsenumber(*text, hex, low, high, v))
            value = static_cast<int32_t>(v);
        else
            return fault(std::string(key) + "=" + shownname(text->c_str(), isterminal(stderr)) +
                         " is not " +
                         (hex ? "two hex digits" : "a number") + " from " + std::to_string(low) +
                         " to " + std::to_string(high));
        return true;
    }
    // Accepts nothing but digits, with a leading minus in decimal, and leaves value alone on
    // failure. A plus sign, a blank or a lone minus is refused. Hex wants exactly two digits of
    // either case: 7 fails, 07 gives 7.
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
        // At most 18 digits keep v below 10^18, so the loop cannot overflow a long long and the
        // range test after it sees the true number. Leading zeros count towards the 18.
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
    bool data(event& e)
    {
        int32_t length;
        if (!number("length", 0, INT32_MAX, length))
            return false;
        const std::string* hex = field("data");
        if (hex == nullptr)
            return fault("the event needs data=");
        // Compared before a byte is stored: length=3 needs exactly six characters. The test also
        // makes the size even, so the loop below finds a full pair at each step.
        if (hex->size() != 2 * static_cast<size_t>(length))
            return fault("data= holds " + std::to_string(hex->size() / 2) +
                         (hex->size() % 2 ? " and a half" : "") + " bytes, length= says " +
                         std::to_string(length));
        // Taken before the bytes are appended, so it marks where they begin. With length=0 it is
        // the current end of the pool and the event covers no bytes.
        e.data = out_.pool.size();
        e.length = static_cast<uint32_t>(length);
        for (size_t i = 0; i < hex->size(); i += 2) {
            long long byte;
            if (!parsenumber(hex->substr(i, 2), true, 0, 255, byte))
                return fault("data= holds a character that is no hex digit");
            out_.pool.push_back(static_cast<uint8_t>(byte));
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
            // The key is tested first, so names goes down only for words without one. After
            // alldone(1) a noteon line may carry one note name; a second name, or a field that was
            // not asked for, is a fault.
            if (words_[i].key.empty() && names-- > 0)
                continue;
            return fault("the word '" + shownname((words_[i].key.empty() ? words_[i].value
                                                                        : words_[i].key + "=")
                                                      .c_str(),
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
        // The result is not needed: the call marks the word as read so that alldone(0) accepts it.
        // Its value is not checked, and a header without it passes too.
        field("ticksperframe");
        if (!alldone(0))
            return false;
        out_.format = format;
        out_.tracks = tracks;
        out_.division = division;
        // One entry for each declared track, here and in lasttick_. eventline checks track numbers
        // against the same count, which keeps its indexing in bounds.
        out_.events.resize(static_cast<size_t>(tracks));
        lasttick_.assign(static_cast<size_t>(tracks), 0);
        // Set last, after every check. From now on lines go to eventline, so a second header line
        // fails there as a malformed event.
        headerseen_ = true;
        return true;
    }

    bool eventline()
    {
        // TICK MSEC TRACK KIND fields...
        if (words_.size() < 4)
            return fault("an event line needs a tick, a time, a track and an event");
        // Has to follow the size test, as used_ holds one entry per word. Marking the columns here
        // also keeps field and alldone away from them.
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
        // With tracks=0 in the header the range 1 to 0 is empty, so the first event line is a
        // fault.
        if (!parsenumber(words_[2].value, false, 1, out_.tracks, track))
            return fault("track " + shownname(words_[2].value.c_str(), isterminal(stderr)) +
                         " is not one of the header's " + std::to_string(out_.tracks) +
                         " tracks");
        const size_t t = static_cast<size_t>(track - 1);
        const uint32_t at = static_cast<uint32_t>(tick);
        // Equal ticks pass, as the notes of a chord share one. The order kept here lets
        // writelisting subtract unsigned ticks without wrapping round. Each track is compared only
        // with itself, so the listing may interleave tracks.
        if (at < lasttick_[t])
            return fault("tick " + std::to_string(at) + " is before the previous event of track " +
                         std::to_string(track) + " (tick " + std::to_string(lasttick_[t]) + ")");
        // The readers end a track at such a pause: the file would not be read whole.
        if (at - lasttick_[t] >= midireader::largedelta)
            return fault("a pause of 2^24 ticks or more after the previous event of track " +
                         std::to_string(track) + " (tick " + std::to_string(lasttick_[t]) + ")");
        event e;
        e.tick = at;
        if (words_[3].quoted || !words_[3].key.empty())
            return fault("the event's name is missing");
        if (!decode(words_[3].value, e))
            return false;
        lasttick_[t] = at;
        out_.events[t].push_back(e);
        return true;
    }

    // The fields of one kind of event; false after a fault.
    bool decode(const std::string& name, event& e)
    {
        // The kinds that have no fields. After one of these names even a single bare word is
        // refused.
        static const std::map<std::string, kind> simple = {
            {"tunerequest", kind::tunerequest}, {"timingclock", kind::timingclock},
            {"realtimestart", kind::realtimestart}, {"realtimecontinue", kind::realtimecontinue},
            {"realtimestop", kind::realtimestop}, {"activesensing", kind::activesensing},
            {"gmon", kind::gmon}, {"gsreset", kind::gsreset}, {"gsexit", kind::gsexit},
            {"xgon", kind::xgon}, {"endoftrack", kind::endoftrack},
        };
        const auto found = simple.find(name);
        if (found != simple.end()) {
            e.what = found->second;
            return alldone(0);
        }
        if (name == "noteon" || name == "noteoff" || name == "polypressure") {
            // The three share one layout: the note goes to b, and the velocity or pressure to c.
            // Only the key of the last field differs, and one bare word is allowed for the note's
            // name.
            e.what = name == "noteon" ? kind::noteon
                                      : name == "noteoff" ? kind::noteoff : kind::polypressure;
            return channel(e) && number("note", 0, 255, e.b) &&
                   number(e.what == kind::polypressure ? "pressure" : "velocity", 0, 255, e.c) &&
                   alldone(1);
        }
        if (name == "control") {
            e.what = kind::control;
            return channel(e) && number("controller", 0, 255, e.b) &&
                   number("value", 0, 255, e.c) && alldone(1);
        }
        if (name == "programchange") {
            e.what = kind::programchange;
            return channel(e) && number("program", 0, 255, e.b) && alldone(1);
        }
        if (name == "channelpressure") {
            e.what = kind::channelpressure;
            return channel(e) && number("pressure", 0, 255, e.b) && alldone(0);
        }
        if (name == "pitchbend") {
            // The reader takes both bytes unmasked: up to 255 + 255 * 128.
            e.what = kind::pitchbend;
            return channel(e) && number("value", 0, 255 + 255 * 128, e.b) && alldone(0);
        }
        if (name == "pitchbendrange") {
            e.what = kind::pitchbendrange;
            return channel(e) && number("value", 0, 255, e.b) && alldone(0);
        }
        if (name == "songposition") {
            e.what = kind::songposition;
            // No channel here, so the value goes to a. The bound is the same 32895 as for
            // pitchbend, and writeevent splits large values the same way.
            return number("position", 0, 255 + 255 * 128, e.a) && alldone(0);
        }
        if (name == "songselect") {
            e.what = kind::songselect;
            return number("song", 0, 255, e.a) && alldone(0);
        }
        if (name == "sysex" || name == "sysexfile") {
            // Both spellings become one kind, so the written file does not depend on which one the
            // listing used. The meta and raw events below are treated alike.
            e.what = kind::sysex;
            return data(e) && alldone(0);
        }
        if (name == "meta" || name == "metafile") {
            e.what = kind::meta;
            return number("type", 0, 255, e.a, true) && data(e) && alldone(0);
        }
        if (name == "rawevent" || name == "rawfileevent") {
            e.what = kind::rawevent;
            return number("status", 0x80, 255, e.a, true) && data(e) && alldone(0);
        }
        if (name == "text") {
            e.what = kind::text;
            if (!number("type", 0, 255, e.a, true))
                return false;
            size_t quotedat = words_.size();
            // There is no break, so the last quoted word is taken as the text. If the kind's name
            // is quoted as well, it stands earlier, stays unread and is let through by alldone(1).
            for (size_t i = 4; i < words_.size(); ++i)
                if (words_[i].quoted && !used_[i])
                    quotedat = i;
            if (quotedat == words_.size())
                return fault("a text event needs its text in double quotes");
            used_[quotedat] = true;
            e.data = out_.pool.size();
            // Counts the bytes after unescaping, not the characters typed: \x41 is one byte. Zero
            // bytes are kept like others, since the length and no terminator ends the text.
            e.length = static_cast<uint32_t>(words_[quotedat].value.size());
            out_.pool.insert(out_.pool.end(), words_[quotedat].value.begin(),
                             words_[quotedat].value.end());
            return alldone(1);
        }
        if (name == "channelprefix") {
            e.what = kind::channelprefix;
            return number("channel", 0, 255, e.a) && alldone(0);
        }
        if (name == "portprefix") {
            e.what = kind::portprefix;
            return number("port", 0, 255, e.a) && alldone(0);
        }
        if (name == "sequencenumber") {
            e.what = kind::sequencenumber;
            return number("number", 0, 65535, e.a) && alldone(0);
        }
        if (name == "smpteoffset") {
            e.what = kind::smpteoffset;
            return number("rate", 0, 7, e.a) && number("hours", 0, 31, e.b) &&
                   number("minutes", 0, 255, e.c) && number("seconds", 0, 255, e.d) &&
                   number("frames", 0, 255, e.e) && number("subframes", 0, 255, e.f) &&
                   alldone(0);
        }
        if (name == "timesignature") {
            e.what = kind::timesignature;
            if (!number("numerator", 0, 255, e.a) || !number("denominator", 0, 32768, e.b))
                return false;
            // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4. writeevent
            // depends on this test, because its search for the exponent would find none for 6.
            // Zero is let through as it has its own exponent there.
            if (e.b != 0 && (e.b & (e.b - 1)) != 0)
                return fault("denominator=" + std::to_string(e.b) +
                             " is not a power of two (or 0)");
            return number("clocks", 0, 255, e.c) && number("thirtyseconds", 0, 255, e.d) &&
                   alldone(0);
        }
        if (name == "tempo") {
            e.what = kind::tempo;
            return number("microseconds", 0, 0xFFFFFF, e.a) && alldone(0);
        }
        if (name == "keysignature") {
            e.what = kind::keysignature;
            return number("sharpsflats", -128, 127, e.a) && number("minor", 0, 255, e.b) &&
                   alldone(0);
        }
        return fault("unknown event '" + shownname(name.c_str(), isterminal(stderr)) + "'");
    }

    // The listing counts channels from 1 to 16 and the event keeps 0 to 15, the form that is added
    // to a status byte: ch=1 gives 0xE0 for a pitchbend.
    bool channel(event& e)
    {
        if (!number("ch", 1, 16, e.a))
            return false;
        e.a -= 1;
        return true;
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
            // At the end of the input a last line without a newline is still returned. The call
            // after that finds line empty and returns false.
            if (start_ == end_ && !fill())
                return !line.empty();
            const char* from = block_ + start_;
            const size_t n = end_ - start_;
            const void* newline = std::memchr(from, '\n', n);
            const size_t take = newline != nullptr ? static_cast<const char*>(newline) - from : n;
            // At least 1, because the function returns as soon as line holds maxline + 1
            // characters. A line of exactly maxline still fits, as take then stays one below room;
            // one character more ends here, and readlisting sees the excess in the size.
            const size_t room = maxline + 1 - line.size();
            if (take >= room) {
                line.append(from, room);
                start_ += room;
                return true;
            }
            // Without a newline this takes the rest of the block and goes round again, so a line
            // may span blocks: 100000 characters starting at a full block arrive as 65536 and
            // 34464.
            line.append(from, take);
            start_ += take;
            if (newline != nullptr) {
                // Steps over the newline, which is not part of the line. An empty line therefore
                // returns true with line empty, unlike the end of the input.
                ++start_;
                return true;
            }
        }
    }

private:
    bool fill()
    {
        start_ = 0;
        // A count of 0 stands for the end of the input as well as for a read error. readlisting
        // tells them apart with ferror.
        end_ = std::fread(block_, 1, sizeof block_, in_);
        return end_ > 0;
    }

    FILE* in_;
    char block_[65536];
    size_t start_ = 0, end_ = 0;
};

// Reads the listing from in; false after a message naming the line.
bool readlisting(FILE* in, const std::string& shown, listing& out)
{
    parser p(out, shown);
    linereader lines(in);
    std::string text;
    // Needed beside the parser's own count because an overlong line is reported without reaching
    // the parser. The two agree, as each line before it was passed on.
    unsigned long number = 0;
    while (lines.next(text)) {
        ++number;
        if (text.size() > maxline) {
            std::fprintf(stderr, "%s: %s: line %lu: longer than %zu MiB; not a listing\n",
                         program, shown.c_str(), number, maxline >> 20);
            return false;
        }
        if (!p.line(text))
            return false;
    }
    // Tested before finish, so that a read that fails at the start is reported as such and not as
    // a missing header line.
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
    // A track whose listing has no end-of-track event gets none either.
    void leaveopen() { omitendoftrack(); }

    // Data of any length, in pieces the writer takes.
    void putbytes(const uint8_t* data, uint32_t length)
    {
        // writebytes takes a 16-bit count, so 70000 bytes go out as 65535 and then 4465. A length
        // of 0 writes nothing and data is not touched.
        while (length > 0) {
            const uint16_t piece = length > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(length);
            writebytes(piece, data);
            data += piece;
            length -= piece;
        }
    }
};

// Writes one event, whose delta time writelisting has set just before. Where a branch puts the
// bytes together itself it calls writedelta first, since in a track the delta time stands before
// the status byte.
void writeevent(writer& w, const event& e, const uint8_t* data)
{
    // These three are narrowed for every kind, but used only where decode's bounds fit 16 bits.
    // Larger values, such as a pitchbend of 32895, a denominator of 32768 or a tempo, are read
    // from e directly.
    const int16_t ch = static_cast<int16_t>(e.a);
    const auto b = static_cast<int16_t>(e.b);
    const auto c = static_cast<int16_t>(e.c);
    switch (e.what) {
    case kind::noteon: w.noteon(ch, b, c); break;
    case kind::noteoff: w.noteoff(ch, b, c); break;
    case kind::polypressure: w.polypressure(ch, b, c); break;
    case kind::control: w.control(ch, b, c); break;
    case kind::programchange: w.programchange(ch, b); break;
    case kind::channelpressure: w.channelpressure(ch, b); break;
    case kind::pitchbendrange: w.pitchbendrange(ch, b); break;
    case kind::pitchbend:
        // 0x3FFF is the most that two data bytes of 7 bits can hold. Values up to it go through
        // the writer's own method.
        if (e.b <= 0x3FFF) {
            w.pitchbend(ch, static_cast<uint16_t>(e.b));
        } else {
            // Read from data bytes with bit 7 set: any pair that adds up the
            // same reads back as the same value.
            const int msb = e.b >> 7 > 255 ? 255 : e.b >> 7;
            // For 16384 the high byte is 128 and the low byte 0. For 32895 the shift gives 256,
            // the cap lowers it to 255, and 32895 - 255 * 128 leaves 255, so both still fit a
            // byte.
            w.writedelta();
            w.writecommand(static_cast<int16_t>(0xE0 + ch));
            w.writebyte(static_cast<int16_t>(e.b - msb * 128));
            w.writebyte(static_cast<int16_t>(msb));
        }
        break;
    case kind::songposition:
        if (e.a <= 0x3FFF) {
            w.songposition(static_cast<uint16_t>(e.a));
        } else {
            // Split as for pitchbend: 20000 >> 7 is 156, and 20000 - 156 * 128 leaves 32 for the
            // first byte.
            const int msb = e.a >> 7 > 255 ? 255 : e.a >> 7;
            w.writedelta();
            w.writecommand(0xF2);
            w.writebyte(static_cast<int16_t>(e.a - msb * 128));
            w.writebyte(static_cast<int16_t>(msb));
        }
        break;
    case kind::songselect: w.songselect(static_cast<int16_t>(e.a)); break;
    case kind::tunerequest: w.tunerequest(); break;
    case kind::timingclock: w.timingclock(); break;
    case kind::realtimestart: w.realtimestart(); break;
    case kind::realtimecontinue: w.realtimecontinue(); break;
    case kind::realtimestop: w.realtimestop(); break;
    case kind::activesensing: w.activesensing(); break;
    case kind::gmon: w.gmon(); break;
    case kind::gsreset: w.gsreset(); break;
    case kind::gsexit: w.gsexit(); break;
    case kind::xgon: w.xgon(); break;
    case kind::sysex:
        // Written byte for byte: the writer's sysex would drop a leading F0
        // of the data and add a missing final F7.
        w.writedelta();
        w.writecommand(0xF0);
        w.writevar(e.length);
        w.putbytes(data, e.length);
        break;
    case kind::meta:
    case kind::text:
        // A text differs from a meta event only in how the listing spelled its bytes, so both are
        // written as FF, the type, the length and the data.
        w.writedelta();
        w.writecommand(0xFF);
        w.writebyte(static_cast<int16_t>(e.a));
        w.writevar(e.length);
        w.putbytes(data, e.length);
        break;
    case kind::endoftrack: w.endoftrack(); break;
    case kind::channelprefix: w.channelprefix(static_cast<int16_t>(e.a)); break;
    case kind::portprefix: w.portprefix(static_cast<int16_t>(e.a)); break;
    case kind::sequencenumber: w.sequencenumber(static_cast<uint16_t>(e.a)); break;
    case kind::smpteoffset:
        w.smpteoffset(static_cast<int16_t>(e.a), b, c, static_cast<int16_t>(e.d),
                      static_cast<int16_t>(e.e), static_cast<int16_t>(e.f));
        break;
    case kind::timesignature: {
        // Written as the meta event itself: the reader shows exponents the
        // writer's timesignature does not take (above 8; 0 for 16 and more).
        int exponent = 0;
        // The file stores the exponent of the denominator: 8 becomes 3. The loop ends because
        // decode passes only 0 and the powers of two up to 32768, which gives 0 to 15, while 0
        // itself is stored as 16.
        if (e.b == 0)
            exponent = 16;
        else
            while ((1 << exponent) != e.b)
                ++exponent;
        const uint8_t bytes[4] = {static_cast<uint8_t>(e.a), static_cast<uint8_t>(exponent),
                                  static_cast<uint8_t>(e.c), static_cast<uint8_t>(e.d)};
        w.meta(0x58, 4, bytes);
        break;
    }
    case kind::tempo: w.tempo(static_cast<uint32_t>(e.a)); break;
    case kind::keysignature: w.keysignature(static_cast<int16_t>(e.a), b); break;
    case kind::rawevent:
        // The data of a raw event follow its status byte directly, except after F0: there the
        // length is not among them and has to be written in between.
        if (e.a == 0xF0) {
            w.writedelta();
            w.writecommand(0xF0);
            w.writevar(e.length);
            w.putbytes(data, e.length);
        } else if (e.a == 0xFF && e.length == 2 && data[0] == 0x2F && data[1] == 0x00) {
            // The bytes FF 2F 00 are an end of track given in raw form. endsthetrack tests for the
            // same bytes, so the two conditions must be kept alike.
            w.endoftrack();
        } else if (e.length <= 0xFFFF) {
            // The writer's method takes a 16-bit length. Longer data go through the branch below,
            // which writes the status and then the pieces.
            w.rawevent(static_cast<int16_t>(e.a), static_cast<uint16_t>(e.length), data);
        } else {
            w.writedelta();
            w.writecommand(static_cast<int16_t>(e.a));
            w.putbytes(data, e.length);
        }
        break;
    }
}

// True for the events that writeevent sends to endoftrack. The length is tested before the bytes,
// so data of a shorter event are not read beyond their end.
bool endsthetrack(const event& e, const uint8_t* data)
{
    return e.what == kind::endoftrack ||
           (e.what == kind::rawevent && e.a == 0xFF && e.length == 2 && data[0] == 0x2F &&
            data[1] == 0x00);
}

// True for controller 100 right after controller 101 with value 0, on the same channel and tick.
// The previous event was then a control change of this channel, so its status still holds and can
// be left out. The value of e itself plays no part.
bool rpnlsbafterrpnmsb(const event* previous, const event& e)
{
    return previous != nullptr && e.what == kind::control && e.b == 100 &&
           previous->what == kind::control && previous->a == e.a && previous->b == 101 &&
           previous->c == 0 && previous->tick == e.tick;
}

// Writes the file; 0, or 1 after a message.
int writelisting(const listing& l, outputfile& out)
{
    writer w(out);
    w.header(static_cast<int16_t>(l.format), static_cast<uint16_t>(l.tracks),
             static_cast<int16_t>(l.division));
    for (const std::vector<event>& track : l.events) {
        w.trackstart();
        uint32_t last = 0;
        bool ended = false;
        // Null at the start of each track, so a pair is not matched across two tracks. Otherwise
        // it points into the track's vector, which does not change during the loop.
        const event* previous = nullptr;
        for (const event& e : track) {
            const uint8_t* data = l.pool.data() + e.data;
            // Ticks 0, 480, 480 give the deltas 0, 480, 0. The parser saw to it that ticks do not
            // fall within a track, so the subtraction cannot wrap.
            w.deltatime(e.tick - last);
            last = e.tick;
            if (rpnlsbafterrpnmsb(previous, e)) {
                // Controllers 101 0, 100 0, 6 v each with its status and no
                // time between them read back as one pitchbendrange: the
                // listing showed them apart, so they are written apart, the
                // second in running status.
                w.writedelta();
                w.writebyte(100);
                w.writebyte(static_cast<int16_t>(e.c));
            } else {
                writeevent(w, e, data);
            }
            previous = &e;
            ended = ended || endsthetrack(e, data);
            if (w.failed)
                break;
        }
        // Decided after the whole track and before trackend closes it. An empty track counts as
        // not ended too.
        if (!ended)
            w.leaveopen();
        w.trackend();
        if (w.failed)
            break;
    }
    // Called after a failure as well. When failed is set the writer has given its message already,
    // so only a finish that fails by itself is reported below.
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
    // A value of 0 or more is the exit status to leave with. Past this point files holds both
    // operands, which the indexing below relies on.
    if (parsed >= 0)
        return parsed;

    const bool standardinput = files[0] == "-";
    const std::string shown = shownoperand(files[0], "standard input");
    FILE* in = standardinput ? stdin : std::fopen(files[0].c_str(), "r");
    struct stat status;
    // fstat serves for more than the error test: status tells prepare which file the listing is.
    // It has to be taken now, as the stream may be closed by then.
    if (in == nullptr || fstat(fileno(in), &status) != 0) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, shown.c_str(),
                     std::strerror(errno));
        return 1;
    }
    listing l;
    const bool read = readlisting(in, shown, l);
    if (!standardinput)
        std::fclose(in);
    // The fault has been reported by readlisting. Leaving here, before an outputfile exists, keeps
    // a faulty listing from touching OUT.
    if (!read)
        return 1;

    outputfile out(program, files[1].c_str());
    // OUT may not be the listing: it is the only copy of the user's edits.
    if (const int refused = out.prepare(&status))
        return refused;
    // A failure returns before commit, so OUT is left as it was.
    if (const int failed = writelisting(l, out))
        return failed;
    return out.commit();
}
