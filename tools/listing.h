// The listing's grammar, written once for mididump, which prints it, and
// midiundump, which reads it back. Each event kind's line is made from the
// library's table of kinds (tonkit::eventkinds: the kind's name and its
// fields in order); each field's key and range come from the one table of
// fields in listing.cpp. man mididump describes the same lines, and a test
// holds the page to the table.
#ifndef TONKIT_EXAMPLES_LISTING_H
#define TONKIT_EXAMPLES_LISTING_H

#include <tonkit/tonkit.h>

#include <cstdint>
#include <string>
#include <vector>

namespace listing {

// The lines for what a file holds outside its tracks, each "NAME length=N
// data=HEX": the bytes before the header chunk and the header chunk's bytes
// beyond its six (both right behind the header line), and the bytes behind
// the last track (the listing's last line).
constexpr const char* leading = "leading";
constexpr const char* headerextra = "headerextra";
constexpr const char* trailing = "trailing";

// One field of a line: key=value.
struct field {
    const char* name;   // as the table of kinds names it ("channel")
    const char* key;    // as the listing writes it ("ch")
    int32_t low, high;  // the values a line may hold
    bool hex;           // two hexadecimal digits (a status or a meta type)
};

// The kind an event of kind k is listed as: the controller shortcuts
// (volume, sustain...) are all control lines, with the controller's number.
tonkit::eventkind listedkind(tonkit::eventkind k);
// Whether a line of this kind carries data bytes (length= and data=, or
// a text in double quotes), which the programs print and read themselves.
bool hasdata(tonkit::eventkind k);
// The number fields of a line of kind k, in the order the line has them
// (for the data kinds: the fields before length=).
const std::vector<field>& fieldsof(tonkit::eventkind k);

// The values of e's number fields in a line of kind k (listedkind(e.kind()),
// or meta for any meta event), as fieldsof(k) lists them (channels counted
// from 1).
std::vector<int32_t> valuesof(const tonkit::midievent& e, tonkit::eventkind k);
// The same into values, room of them at most; returns how many there are.
// What a listing uses for every event: it makes no vector.
size_t valuesof(const tonkit::midievent& e, tonkit::eventkind k, int32_t* values, size_t room);
// Whether a line of kind k can be read back into an event.
bool makeable(tonkit::eventkind k);
// The event of kind k (a listed kind) at tick whose number fields hold
// values (in range, as fieldsof gives them) and whose data, for the data
// kinds, are data. It has no source encoding yet.
tonkit::midievent makeevent(uint32_t tick, tonkit::eventkind k, const std::vector<int32_t>& values,
                            const std::vector<uint8_t>& data);

// How e's source wrote it where that differs from what the writer does on
// its own, as the value of a spelling= field ("running,delta2"); empty when
// nothing differs. A listing keeps these so that an unedited round trip
// gives back the same bytes; a line without the field is written plainly:
// every status byte, a note-off as 8n, the fewest bytes for numbers.
// deltabytes, when not negative, stands for e.deltabytes() (a reader that
// knows the delta time's bytes better than the event).
// across says that e's status was left to running status behind meta,
// system exclusive or system events of its track (which only a reader that
// keeps running status across them knows): the word is then runningacross,
// so that a line an edit puts before a plain running line brings its status
// byte back.
std::string spellingof(const tonkit::midievent& e, int deltabytes = -1, bool across = false);
// The same into words, which has room for the longest; returns its length.
constexpr size_t spellingroom = 48;
size_t spellingof(const tonkit::midievent& e, int deltabytes, char (&words)[spellingroom],
                  bool across = false);
// Applies a spelling= value to e; false (with why) for a word it does not
// know or one that does not fit the event. across, when given, says whether
// the value held runningacross.
bool applyspelling(const std::string& text, tonkit::midievent& e, std::string& why,
                   bool* across = nullptr);

}  // namespace listing

#endif
