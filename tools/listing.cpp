/*
 * Turns events into the number fields and spelling words of a listing line, and builds events back
 * from them. The library's table of kinds names a line's fields, the table here adds key and
 * range, and fieldsof joins the two once per kind. On the way out, valuesof raises the channel by
 * one and spellingof collects how the source wrote the event. On the way back, makeevent lowers
 * the channel again, and applyspelling then puts the source encoding on the finished event.
 */
#include "listing.h"

#include <cstring>

using namespace tonkit;

namespace listing {

namespace {

// Every field a line may have, with its key and range. The table of kinds
// says which fields a kind has and in which order; this one says how each
// is written. A channel is counted from 1 in the listing.
const field fields[] = {
    {"ch", "ch", 1, 16, false},
    {"channel", "channel", 0, 255, false},  // a channel prefix's byte: 0 is the first
    {"note", "note", 0, 127, false},
    {"velocity", "velocity", 0, 127, false},
    {"pressure", "pressure", 0, 127, false},
    {"controller", "controller", 0, 127, false},
    {"value", "value", 0, 127, false},
    {"program", "program", 0, 127, false},
    {"position", "position", 0, 0x3FFF, false},
    {"song", "song", 0, 127, false},
    {"status", "status", 0x80, 0xFF, true},
    {"type", "type", 0, 0xFF, true},
    {"port", "port", 0, 255, false},
    {"number", "number", 0, 0xFFFF, false},
    {"rate", "rate", 0, 7, false},
    {"hours", "hours", 0, 31, false},
    {"minutes", "minutes", 0, 255, false},
    {"seconds", "seconds", 0, 255, false},
    {"frames", "frames", 0, 255, false},
    {"subframes", "subframes", 0, 255, false},
    {"numerator", "numerator", 0, 255, false},
    {"denominator", "denominator", 0, 32768, false},
    {"clocks", "clocks", 0, 255, false},
    {"thirtyseconds", "thirtyseconds", 0, 255, false},
    {"microseconds", "microseconds", 0, 0xFFFFFF, false},
    {"sharpsflats", "sharpsflats", -128, 127, false},
    {"minor", "minor", 0, 255, false},
};

// The field whose meaning the kind changes: the 14-bit value of a pitch bend.
const field bendvalue = {"value", "value", 0, 0x3FFF, false};

// Compares lengths first, so "ch" does not match "channel" and name needs no terminating zero: it
// may point into a longer string. Returns nullptr for a name the table lacks.
const field* findfield(const char* name, size_t n)
{
    for (const field& f : fields)
        if (std::strlen(f.name) == n && std::memcmp(f.name, name, n) == 0)
            return &f;
    return nullptr;
}

// The table's field names of kind k, split at blanks.
std::vector<std::string> namesof(eventkind k)
{
    std::vector<std::string> names;
    // For "ch note velocity" the first blank is at 2, so "ch" is taken and s moves on to "note";
    // the last name has no blank behind it and runs to the terminating zero. An empty string gives
    // no names.
    const char* s = kindinfo(k).fields;
    while (*s != '\0') {
        const char* end = std::strchr(s, ' ');
        const size_t n = end != nullptr ? static_cast<size_t>(end - s) : std::strlen(s);
        names.emplace_back(s, n);
        s += n;
        while (*s == ' ')
            ++s;
    }
    return names;
}

}  // namespace

eventkind listedkind(eventkind k) { return kindinfo(k).controller >= 0 ? eventkind::control : k; }

bool hasdata(eventkind k)
{
    // Built on the first call and indexed by the kind's number, so eventkinds must stand in the
    // order of the enumerators.
    static const std::vector<bool> all = [] {
        std::vector<bool> t;
        for (const eventkindinfo& info : eventkinds) {
            const std::vector<std::string> names = namesof(info.kind);
            t.push_back(!names.empty() && (names.back() == "data" || names.back() == "text"));
        }
        return t;
    }();
    return all[static_cast<size_t>(k)];
}

namespace {

std::vector<field> fieldsfromtable(eventkind k)
{
    std::vector<field> out;
    for (const std::string& name : namesof(k)) {
        // The number fields end at the first of these names, so "type length data" would give just
        // type. Nothing behind it is looked up.
        if (name == "length" || name == "data" || name == "name" || name == "text")
            break;
        // Must come before the lookup, which would give the general value field with its limit of
        // 127 instead of 16383. A name found in neither place is left out without an error, which
        // shortens what fieldsof returns.
        if (k == eventkind::pitchbend && name == "value")
            out.push_back(bendvalue);
        else if (const field* f = findfield(name.data(), name.size()))
            out.push_back(*f);
    }
    return out;
}

}  // namespace

const std::vector<field>& fieldsof(eventkind k)
{
    // Worked out once per kind: a listing asks for every event.
    static const std::vector<std::vector<field>> all = [] {
        std::vector<std::vector<field>> t;
        for (const eventkindinfo& info : eventkinds)
            t.push_back(fieldsfromtable(info.kind));
        return t;
    }();
    return all[static_cast<size_t>(k)];
}

size_t valuesof(const midievent& e, eventkind k, int32_t* values, size_t room)
{
    // The library reads the fields; the listing counts channels from 1, and
    // every channel kind's fields begin with the channel.
    const size_t count = fieldvalues(e, k, values, room);
    // The blank in the test matters: "channel" also begins with "ch", but its byte counts from 0
    // in the listing and must stay as it is. The comparisons stop at the first mismatch, so a
    // shorter string is not read past its end.
    const char* f = kindinfo(k).fields;
    if (room > 0 && f[0] == 'c' && f[1] == 'h' && f[2] == ' ')
        ++values[0];
    return count;
}

std::vector<int32_t> valuesof(const midievent& e, eventkind k)
{
    // Sized by fieldsof, so the values line up with the keys and ranges a caller takes from there.
    std::vector<int32_t> values(fieldsof(k).size());
    valuesof(e, k, values.data(), values.size());
    return values;
}

bool makeable(eventkind k)
{
    // Every kind but the controller shortcuts, which are listed as control
    // lines.
    return kindinfo(k).controller < 0;
}

midievent makeevent(uint32_t tick, eventkind k, const std::vector<int32_t>& values,
                    const std::vector<uint8_t>& data)
{
    // The library makes the event; the listing counts channels from 1.
    std::vector<int32_t> fields = values;
    const char* f = kindinfo(k).fields;
    // Undoes the step valuesof makes: ch=10 in a line becomes channel 9 in the event. The change
    // is made in a copy, as values belongs to the caller.
    if (!fields.empty() && f[0] == 'c' && f[1] == 'h' && f[2] == ' ')
        --fields[0];
    return midievent::fromfields(tick, k, fields.data(), fields.size(),
                                 static_cast<uint32_t>(data.size()), data.data());
}

size_t spellingof(const midievent& e, int deltabytes, char (&words)[spellingroom], bool across)
{
    if (deltabytes < 0)
        deltabytes = e.deltabytes();
    size_t n = 0;
    // Puts a comma before each word but the first and writes no terminating zero, so words is
    // valid only together with the returned length. The longest result,
    // "runningacross,noteon,delta4", takes 27 of the 48 characters.
    auto add = [&](const char* w, size_t length) {
        if (n > 0)
            words[n++] = ',';
        std::memcpy(words + n, w, length);
        n += length;
    };
    if (e.ischannel() && e.runningstatus()) {
        if (across)
            add("runningacross", 13);
        else
            add("running", 7);
    }
    // A note-off kind with a 9n status is a note-on of velocity 0; without the word it would be
    // written back as 8n.
    if (e.kind() == eventkind::noteoff && (e.status() & 0xF0) == 0x90)
        add("noteon", 6);
    if (deltabytes > 1) {
        // 2 to 7: three bits of the encoding
        const char w[6] = {'d', 'e', 'l', 't', 'a', static_cast<char>('0' + (deltabytes & 7))};
        add(w, sizeof w);
    }
    if (e.issysex() && e.status() == 0xF7)
        add("f7", 2);
    // The two words exclude each other: an event without a length field has no length bytes to
    // count. A length of one byte is the plain form and gets no word.
    if ((e.issysex() || e.ismeta()) && !e.haslengthfield()) {
        add("nolength", 8);
    } else if ((e.issysex() || e.ismeta()) && e.lengthbytes() > 1) {
        const char w[7] = {'l', 'e', 'n', 'g', 't', 'h', static_cast<char>('0' + e.lengthbytes())};
        add(w, sizeof w);
    }
    return n;
}

std::string spellingof(const midievent& e, int deltabytes, bool across)
{
    char words[spellingroom];
    return std::string(words, spellingof(e, deltabytes, words, across));
}

// Works through the words from left to right, so a later delta or length word replaces an earlier
// one. When it returns false, an earlier noteon or f7 may already have rebuilt e, so the caller
// should discard the event.
bool applyspelling(const std::string& text, midievent& e, std::string& why, bool* across)
{
    if (across != nullptr)
        *across = false;
    // Collected apart from e, because noteon and f7 replace the whole event; it is put on e once
    // all words have passed.
    uint8_t encoding = e.encoding();
    size_t at = 0;
    // The <= lets an empty text or a comma at the end yield an empty word, which is refused below.
    // With "running,delta2" (14 characters) at goes 0, 8, 15 and the loop ends.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string w = text.substr(at, comma - at);
        at = comma + 1;
        if ((w == "running" || w == "runningacross") && e.ischannel()) {
            encoding |= midievent::statusknown | midievent::statusomitted;
            if (across != nullptr && w == "runningacross")
                *across = true;
        } else if (w == "noteon" && e.kind() == eventkind::noteoff && e.velocity() == 0) {
            // Velocity must be 0 here, since a note-on can stand for a note-off only with that
            // velocity; a release velocity would be lost. Channel 2, counted from 0, gives status
            // 0x92.
            const uint8_t status = static_cast<uint8_t>(0x90 | e.channel());
            const uint8_t data[2] = {static_cast<uint8_t>(e.key()), 0};
            const uint8_t kept = encoding;
            e = midievent::frombytes(e.tick(), status, 2, data);
            encoding = kept;
        } else if (w.size() == 6 && w.compare(0, 5, "delta") == 0 && w[5] >= '1' && w[5] <= '4') {
            encoding = static_cast<uint8_t>((encoding & ~midievent::deltabytesmask) | (w[5] - '0'));
        } else if (w == "f7" && e.issysex()) {
            // Built as a separate event because its payload is read from e, which is overwritten
            // only afterwards.
            midievent f(e.tick(), 0xF7, e.kind(), e.size(), e.payload());
            f.setencoding(encoding);
            e = f;
        } else if (w == "nolength" && e.issysex()) {
            encoding = static_cast<uint8_t>((encoding & ~midievent::lengthbytesmask) |
                                            midievent::nolengthfield);
        } else if (w.size() == 7 && w.compare(0, 6, "length") == 0 && w[6] >= '1' && w[6] <= '4' &&
                   (e.issysex() || e.ismeta())) {
            // The old count is cleared before the new one goes in, three bits up: length3 adds 3
            // << 3, which is 24.
            encoding =
                static_cast<uint8_t>((encoding & ~midievent::lengthbytesmask) | (w[6] - '0') << 3);
        } else {
            why = "spelling= holds '" + w +
                  "', which does not fit this event (running, runningacross, noteon, "
                  "delta2..delta4, f7, nolength, length2..length4 are known)";
            return false;
        }
    }
    e.setencoding(encoding);
    return true;
}

}  // namespace listing
