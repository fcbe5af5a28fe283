// Events as values: the table of kinds, the event value and its rules, the
// adapter from handler calls, and the writer entry that takes an event.
#include "support/files.h"
#include "support/writing.h"
#include "tonkit/vocabulary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace tonkit;

namespace {

// ---- the table of kinds ----

TEST(EventKinds, OneEntryPerEventSlotInSlotOrder)
{
    // Collects the names seen so far; insert reports false in second for a duplicate, so two kinds
    // that share a name fail at the later one.
    std::set<std::string> names;
    for (int i = 0; i < eventkindcount; ++i) {
        const eventkindinfo& k = eventkinds[i];
        // The kind has to equal its index, which lets the table be indexed by kind; an entry added
        // or moved in the table but not in the enum fails here.
        EXPECT_EQ(static_cast<int>(k.kind), i) << k.name;
        EXPECT_EQ(k.slot, 11 + i) << k.name;  // rawevent is slot 11, gsexit 62
        EXPECT_TRUE(names.insert(k.name).second) << k.name;
        eventkind found;
        // The length goes in without the terminator. found has no initial value, so a failed
        // lookup has to end the test before the comparison below reads it.
        ASSERT_TRUE(findkind(k.name, static_cast<uint32_t>(std::strlen(k.name)), found));
        EXPECT_EQ(found, k.kind);
    }
    // With slots running from 11 in steps of one, a last slot of 62 also fixes the table at 52
    // entries.
    EXPECT_EQ(eventkinds[eventkindcount - 1].slot, 62);
    eventkind none;
    // A lookup has to match the whole name: one character more than "noteon" misses, and so does a
    // mere beginning such as "note".
    EXPECT_FALSE(findkind("noteonx", 7, none));
    EXPECT_FALSE(findkind("note", 4, none));
}

TEST(EventKinds, ControllerShortcutsMatchTheLibrarysList)
{
    int shortcuts = 0;
// The library's list expands this once per name and number, so each shortcut is checked in both
// directions, from number to kind and from kind to number, and counted on the way.
#define TONKIT_CHECK(name, number)                                    \
    EXPECT_EQ(controllerkind(number), eventkind::name);               \
    EXPECT_EQ(kindinfo(eventkind::name).controller, number) << #name; \
    ++shortcuts;
    TONKIT_CONTROLLERS(TONKIT_CHECK)
#undef TONKIT_CHECK
    int withnumber = 0;
    // Counts the table's entries that carry a controller number; a negative one means none. Equal
    // counts show that no entry has a number the library's list lacks, which the checks above,
    // driven by that list, could not notice.
    for (const eventkindinfo& k : eventkinds)
        withnumber += k.controller >= 0;
    EXPECT_EQ(withnumber, shortcuts);
    // Numbers without a shortcut fall back to the generic control change, up to the highest
    // controller, 127.
    EXPECT_EQ(controllerkind(3), eventkind::control);
    EXPECT_EQ(controllerkind(127), eventkind::control);
    EXPECT_STREQ(controllername(7), "volume");
    EXPECT_STREQ(controllername(101), "rpnmsb");
    // A number without a shortcut gives null, and so do numbers outside 0 to 127, so a caller has
    // to test the result before using it as a string.
    EXPECT_EQ(controllername(3), nullptr);
    EXPECT_EQ(controllername(-1), nullptr);
    EXPECT_EQ(controllername(300), nullptr);
}

// ---- the number fields, by the table's names ----

struct fieldcase {
    const char* name;
    uint8_t status;
    // The bytes behind the status. For a meta event they start with its type and leave out the
    // length field: a tempo is 51 07 A1 20, not 51 03 07 A1 20.
    bytes payload;
    eventkind as;  // the kind the event is read as
    // In the order of the kind's field list; channels count from 0, so status 0x93 gives 3.
    std::vector<int32_t> values;
};

// Each case is read from bytes into numbers with fieldvalues; where the case reads the event as
// its own kind, fromfields then has to rebuild the same bytes. The second table covers fromfields
// alone, with values no event read from bytes would give.
TEST(EventFields, NumberFieldsAsTheHandlerOfTheKindTakesThem)
{
    // Worked values: pitch bend 01 40 is 1 + 64 * 128 = 8193; song position 7F 01 is 127 + 128 =
    // 255; SMPTE byte 0x61 holds rate 3 above the low five bits and hour 1 in them; a time
    // signature's exponent 3 gives 2^3 = 8. A missing exponent reads as 0 and so gives denominator
    // 1, not 0.
    const std::vector<fieldcase> cases = {
        {"note-on", 0x93, {60, 100}, eventkind::noteon, {3, 60, 100}},
        {"a shortcut as itself: the controller is implied",
         0xB1,
         {7, 90},
         eventkind::volume,
         {1, 90}},
        {"a shortcut as a control change", 0xB1, {7, 90}, eventkind::control, {1, 7, 90}},
        {"pitch bend range: behind controller 6", 0xB2, {6, 12}, eventkind::pitchbendrange, {2, 12}},
        {"pitch bend: 14 bits, low byte first", 0xE0, {0x01, 0x40}, eventkind::pitchbend, {0, 8193}},
        {"poly pressure", 0xA4, {60, 7}, eventkind::polypressure, {4, 60, 7}},
        {"channel pressure", 0xDF, {9}, eventkind::channelpressure, {15, 9}},
        {"program", 0xC0, {5}, eventkind::programchange, {0, 5}},
        {"song position: 14 bits", 0xF2, {0x7F, 0x01}, eventkind::songposition, {255}},
        {"song select", 0xF3, {4}, eventkind::songselect, {4}},
        {"sequence number: 16 bits, high first",
         0xFF,
         {0x00, 0x12, 0x34},
         eventkind::sequencenumber,
         {0x1234}},
        {"tempo: 24 bits", 0xFF, {0x51, 0x07, 0xA1, 0x20}, eventkind::tempo, {500000}},
        {"a tempo read as a meta event: its type",
         0xFF,
         {0x51, 0x07, 0xA1, 0x20},
         eventkind::meta,
         {0x51}},
        {"SMPTE: rate and hours share a byte",
         0xFF,
         {0x54, 0x61, 2, 3, 4, 5},
         eventkind::smpteoffset,
         {3, 1, 2, 3, 4, 5}},
        {"time signature: the denominator's exponent",
         0xFF,
         {0x58, 6, 3, 24, 8},
         eventkind::timesignature,
         {6, 8, 24, 8}},
        {"an exponent of 16 gives 0",
         0xFF,
         {0x58, 6, 16, 24, 8},
         eventkind::timesignature,
         {6, 0, 24, 8}},
        {"key signature: sharps and flats signed",
         0xFF,
         {0x59, 0xFD, 1},
         eventkind::keysignature,
         {-3, 1}},
        {"channel prefix", 0xFF, {0x20, 9}, eventkind::channelprefix, {9}},
        {"raw: the status alone", 0x93, {60, 100}, eventkind::rawevent, {0x93}},
        {"text: its type", 0xFF, {0x03, 'a'}, eventkind::text, {3}},
        {"sysex: no number fields", 0xF0, {0x7E, 0xF7}, eventkind::sysex, {}},
        {"no fields", 0xF8, {}, eventkind::timingclock, {}},
        {"bytes the event lacks read as 0", 0xFF, {0x58, 6}, eventkind::timesignature, {6, 1, 0, 0}},
    };
    for (const fieldcase& c : cases) {
        const midievent e = midievent::frombytes(
            0, c.status, static_cast<uint32_t>(c.payload.size()), c.payload.data());
        // Eight places are more than the longest case needs, which is six. fieldvalues returns the
        // number of fields and not of values stored, so a kind with more than eight would make the
        // vector below read past the array.
        int32_t values[8] = {};
        const size_t n = fieldvalues(e, c.as, values, 8);
        EXPECT_EQ(std::vector<int32_t>(values, values + n), c.values) << c.name;
        // And back: the fields, and the data behind them, make the event.
        if (c.as == e.kind()) {
            // A field list that names data or text has bytes behind its numbers, and these must be
            // passed along: text 03 'a' is the number 3 and one byte of data. For other kinds the
            // length is 0, since the numbers already hold the whole payload.
            const char* fields = kindinfo(c.as).fields;
            const bool data = std::strstr(fields, "data") != nullptr || std::strstr(fields, "text");
            const midievent back =
                midievent::fromfields(0, c.as, values, n, data ? e.length() : 0, e.data());
            EXPECT_EQ(back.kind(), e.kind()) << c.name;
            EXPECT_EQ(back.status(), e.status()) << c.name;
            // size counts the payload from its first byte, a meta event's type included, whereas
            // length counts the data alone.
            EXPECT_EQ(bytes(back.payload(), back.payload() + back.size()), c.payload) << c.name;
        }
    }
    // The bytes a kind implies: a shortcut's controller, a decoded meta
    // event's type, a known message's pattern; a raw kind's status is a field.
    struct madecase {
        const char* name;
        eventkind kind;
        // May hold fewer values than the kind has fields, or none.
        std::vector<int32_t> values;
        uint8_t status;
        bytes payload;
    };
    // A denominator of 6 lies between 4 and 8, so it is stored as exponent 3. Denominator 0 is
    // stored as 16, the exponent that reads back as 0 above, so that value survives the round
    // trip. A note-on given just channel 1 gets key 0 and velocity 0.
    const std::vector<madecase> made = {
        {"volume", eventkind::volume, {2, 90}, 0xB2, {7, 90}},
        {"pitch bend range", eventkind::pitchbendrange, {0, 12}, 0xB0, {6, 12}},
        {"tempo", eventkind::tempo, {500000}, 0xFF, {0x51, 0x07, 0xA1, 0x20}},
        {"an odd denominator: the power of two that holds it",
         eventkind::timesignature,
         {3, 6, 24, 8},
         0xFF,
         {0x58, 3, 3, 24, 8}},
        {"denominator 0: exponent 16",
         eventkind::timesignature,
         {3, 0, 24, 8},
         0xFF,
         {0x58, 3, 16, 24, 8}},
        {"end of track", eventkind::endoftrack, {}, 0xFF, {0x2F}},
        {"GM on", eventkind::gmon, {}, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {"timing clock", eventkind::timingclock, {}, 0xF8, {}},
        {"raw", eventkind::rawevent, {0x93}, 0x93, {}},
        {"missing values are 0", eventkind::noteon, {1}, 0x91, {0, 0}},
    };
    for (const madecase& c : made) {
        // Tick 5 rather than 0 shows that the tick is taken over; with a data length of 0 the data
        // pointer may be null.
        const midievent e =
            midievent::fromfields(5, c.kind, c.values.data(), c.values.size(), 0, nullptr);
        EXPECT_EQ(e.tick(), 5u) << c.name;
        EXPECT_EQ(e.status(), c.status) << c.name;
        EXPECT_EQ(bytes(e.payload(), e.payload() + e.size()), c.payload) << c.name;
    }
    // The kind asked for has to stay even when no values are given at all and the fields become 0.
    EXPECT_EQ(midievent::fromfields(0, eventkind::pitchbendrange, nullptr, 0).kind(),
              eventkind::pitchbendrange);
    // The count is all of them; the values only as many as there is room for.
    const midievent smpte = midievent::frombytes(0, 0xFF, 6, bytes{0x54, 0x61, 2, 3, 4, 5}.data());
    // The third element stands behind the room of two that is passed below; its -7 has to survive,
    // or fieldvalues wrote too far.
    int32_t two[3] = {0, 0, -7};
    // The result is 6 although two values are stored, so a caller can tell from it that the array
    // was too small.
    EXPECT_EQ(fieldvalues(smpte, eventkind::smpteoffset, two, 2), 6u);
    EXPECT_EQ(two[0], 3);
    EXPECT_EQ(two[1], 1);
    EXPECT_EQ(two[2], -7);
}

// ---- classification by the format's rules ----

struct classcase {
    const char* name;
    uint8_t status;
    bytes payload;
    eventkind kind;
};

// The status alone rarely settles the kind: velocity, controller number, meta type, data length
// and value range take part too. An event that breaks its kind's rules falls back to a more
// general kind instead of being refused.
TEST(EventValue, ClassifiesByTheFormatsRules)
{
    // The borders: a tempo needs at least three data bytes, so two make it a plain meta event
    // while four still make a tempo. A key signature of 0xFD is -3 and fits, 8 sharps do not. The
    // GS reset is recognised with device byte 0x13 as well as with the 0x10 used further down.
    const std::vector<classcase> cases = {
        {"note-on", 0x93, {60, 100}, eventkind::noteon},
        {"note-on of velocity 0 is a note-off", 0x93, {60, 0}, eventkind::noteoff},
        {"note-off", 0x83, {60, 64}, eventkind::noteoff},
        {"poly pressure", 0xA0, {60, 5}, eventkind::polypressure},
        {"volume is its shortcut", 0xB1, {7, 90}, eventkind::volume},
        {"rpn msb", 0xB1, {101, 0}, eventkind::rpnmsb},
        {"controller without shortcut", 0xB1, {3, 90}, eventkind::control},
        {"program", 0xC0, {5}, eventkind::programchange},
        {"channel pressure", 0xD0, {5}, eventkind::channelpressure},
        {"pitch bend", 0xE0, {0, 64}, eventkind::pitchbend},
        {"tempo", 0xFF, {0x51, 7, 0xA1, 0x20}, eventkind::tempo},
        {"tempo of four bytes", 0xFF, {0x51, 7, 0xA1, 0x20, 0}, eventkind::tempo},
        {"tempo of two bytes", 0xFF, {0x51, 7, 0xA1}, eventkind::meta},
        {"time signature", 0xFF, {0x58, 6, 3, 24, 8}, eventkind::timesignature},
        {"key signature", 0xFF, {0x59, 0xFD, 1}, eventkind::keysignature},
        {"key signature out of range", 0xFF, {0x59, 8, 0}, eventkind::meta},
        {"smpte offset", 0xFF, {0x54, 0x61, 0, 0, 0, 0}, eventkind::smpteoffset},
        {"sequence number", 0xFF, {0x00, 1, 2}, eventkind::sequencenumber},
        {"channel prefix", 0xFF, {0x20, 9}, eventkind::channelprefix},
        {"port prefix", 0xFF, {0x21, 1}, eventkind::portprefix},
        {"track name", 0xFF, {0x03, 'a', 'b'}, eventkind::text},
        {"program name (type 8)", 0xFF, {0x08, 'a'}, eventkind::text},
        {"end of track", 0xFF, {0x2F}, eventkind::endoftrack},
        {"sequencer specific", 0xFF, {0x7F, 1, 2}, eventkind::meta},
        {"gm on", 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}, eventkind::gmon},
        {"gs reset, device 4",
         0xF0,
         {0x41, 0x13, 0x42, 0x12, 0x40, 0, 0x7F, 0, 0x41, 0xF7},
         eventkind::gsreset},
        {"other sysex", 0xF0, {0x41, 0x20, 0xF7}, eventkind::sysex},
        {"escape", 0xF7, {0x41, 0xF7}, eventkind::sysex},
        {"song position", 0xF2, {1, 2}, eventkind::songposition},
        {"song select", 0xF3, {1}, eventkind::songselect},
        {"tune request", 0xF6, {}, eventkind::tunerequest},
        {"timing clock", 0xF8, {}, eventkind::timingclock},
        {"active sensing", 0xFE, {}, eventkind::activesensing},
        {"undefined F4", 0xF4, {}, eventkind::rawevent},
    };
    for (const classcase& c : cases) {
        // Messages such as the timing clock have an empty payload; their size of 0 says that
        // nothing stands behind the pointer, whatever data() returns for an empty vector.
        const midievent e = midievent::frombytes(
            7, c.status, static_cast<uint32_t>(c.payload.size()), c.payload.data());
        EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.name();
        EXPECT_EQ(e.tick(), 7u) << c.name;
    }
}

TEST(EventValue, ReadableAccessors)
{
    // The arguments are tick, channel, key and velocity; channel 9 goes into the low four bits of
    // the status, 0x90 + 9 = 0x99.
    const midievent on = midievent::noteon(10, 9, 36, 100);
    EXPECT_EQ(on.status(), 0x99);
    EXPECT_EQ(on.channel(), 9);
    EXPECT_EQ(on.key(), 36);
    EXPECT_EQ(on.velocity(), 100);
    EXPECT_TRUE(on.isnoteon());
    EXPECT_FALSE(on.isnoteoff());

    const midievent silent = midievent::noteon(10, 0, 60, 0);
    EXPECT_TRUE(silent.isnoteoff());
    EXPECT_EQ(silent.kind(), eventkind::noteoff);
    EXPECT_EQ(silent.status(), 0x90);  // the spelling stays

    const midievent cc = midievent::control(0, 2, 7, 90);
    EXPECT_EQ(cc.controller(), 7);
    EXPECT_EQ(cc.value(), 90);
    // Made as a generic control change, the event is still classified by its controller number, so
    // 7 makes it a volume.
    EXPECT_EQ(cc.kind(), eventkind::volume);

    // 16383 is the largest value of 14 bits. The centre, 8192, is 64 * 128, so its high byte, the
    // second of the payload, is 0x40.
    EXPECT_EQ(midievent::pitchbend(0, 1, 16383).value(), 16383);
    EXPECT_EQ(midievent::pitchbend(0, 1, 8192).payload()[1], 0x40);
    EXPECT_EQ(midievent::programchange(0, 3, 42).program(), 42);
    EXPECT_EQ(midievent::channelpressure(0, 3, 42).pressure(), 42);
    EXPECT_EQ(midievent::polypressure(0, 3, 60, 41).pressure(), 41);
    EXPECT_EQ(midievent::polypressure(0, 3, 60, 41).key(), 60);

    const midievent t = midievent::tempo(0, 500000);
    EXPECT_EQ(t.tempo(), 500000u);
    EXPECT_EQ(t.metatype(), 0x51);
    // The data of a meta event starts behind its type: the payload has four bytes here, the length
    // is 3.
    EXPECT_EQ(t.length(), 3u);
    // Meta events belong to no channel; -1 cannot be mistaken for channel 0.
    EXPECT_EQ(t.channel(), -1);

    // These 36 characters cannot fit inside an event of 16 bytes, so the accessors have to find
    // them in storage outside it.
    const midievent name = midievent::text(0, 3, "a track name longer than eight bytes");
    EXPECT_EQ(name.kind(), eventkind::text);
    EXPECT_EQ(name.text(), "a track name longer than eight bytes");
    EXPECT_EQ(name.metatype(), 3);

    const uint8_t gs[] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};
    // Nine bytes go in and ten are kept. The kind is judged with the closing F7 in place, so the
    // message is recognised as a GS reset though the caller left the F7 out.
    const midievent sx = midievent::sysex(0, sizeof gs, gs);  // F7 added
    EXPECT_EQ(sx.length(), 10u);
    EXPECT_EQ(sx.data()[9], 0xF7);
    EXPECT_EQ(sx.kind(), eventkind::gsreset);
}

// The setters change an event in place, and its kind has to follow the new bytes rather than stay
// what it was when the event was made.
TEST(EventValue, EditsFollowTheRules)
{
    midievent e = midievent::noteon(0, 0, 60, 100);
    // The status remains 0x90 through both changes; the velocity alone turns the note-on into a
    // note-off and back.
    e.setvelocity(0);
    EXPECT_EQ(e.kind(), eventkind::noteoff);
    e.setvelocity(5);
    EXPECT_EQ(e.kind(), eventkind::noteon);
    e.setkey(72);
    // Replaces the low four bits of the status and keeps the message type: 0x90 becomes 0x9F.
    e.setchannel(15);
    EXPECT_EQ(e.status(), 0x9F);
    EXPECT_EQ(e.key(), 72);

    midievent t = midievent::tempo(0, 500000);
    t.settempo(400000);
    EXPECT_EQ(t.tempo(), 400000u);

    midievent m = midievent::text(0, 1, "short");
    // The data goes from 5 bytes to 300 and then to 2, so it has to move out of the event when it
    // grows and still read correctly when it shrinks. The meta type is not part of what setdata
    // replaces.
    const std::string longtext(300, 'x');
    m.setdata(static_cast<uint32_t>(longtext.size()),
              reinterpret_cast<const uint8_t*>(longtext.data()));
    EXPECT_EQ(m.metatype(), 1);
    EXPECT_EQ(m.text(), longtext);
    m.setdata(2, reinterpret_cast<const uint8_t*>("ab"));
    EXPECT_EQ(m.text(), "ab");
}

// Data too long for the event itself lives elsewhere, so copy, move, assignment and a growing
// vector each have to leave every event with bytes of its own.
TEST(EventValue, LongDataIsOwnedAndCopied)
{
    std::string text(1000, 'q');
    midievent a = midievent::text(5, 1, text.c_str());
    midievent b = a;  // a copy has its own bytes
    // Overwriting the source string shows that the event took the characters and not the pointer.
    text.assign(1000, 'z');
    // Changing the original after the copy was made would show in b if the two shared storage.
    a.setdata(3, reinterpret_cast<const uint8_t*>("abc"));
    EXPECT_EQ(b.text(), std::string(1000, 'q'));
    EXPECT_EQ(a.text(), "abc");
    midievent c = std::move(b);
    EXPECT_EQ(c.text(), std::string(1000, 'q'));
    b = c;  // a moved-from event takes a value again
    EXPECT_EQ(b.text(), c.text());
    // The reference puts the same object on both sides. An assignment that released its own bytes
    // before copying would lose the text here.
    midievent& same = c;
    c = same;  // self-assignment keeps it
    EXPECT_EQ(c.text(), std::string(1000, 'q'));
    std::vector<midievent> many(100, c);
    // Growing from 100 to 1000 events makes the vector move its elements to new storage; the last
    // of the old ones must still have its text. The 900 added are default events.
    many.resize(1000);
    EXPECT_EQ(many[99].text(), c.text());
    EXPECT_EQ(sizeof(midievent), 16u);  // the memory target of a song rests on it
}

// ---- the adapter ----

// Lists each event: kind, tick, status and payload in hex, encoding.
template <class base>
class eventlog : public eventadapter<base> {
public:
    using eventadapter<base>::eventadapter;
    // One string per event or error in order of arrival, so an unexpected error from the reader
    // makes the comparison with the expected lines fail too.
    std::vector<std::string> lines;
    void error(const char* m) override { lines.push_back(std::string("error ") + m); }
    void warning(const char*) override {}
    void event(const midievent& e) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "%s %u %02X", e.name(), e.tick(), e.status());
        std::string s = text;
        // Twelve bytes are enough for the cases below and keep the line short for longer data. The
        // payload includes a meta event's type, which is why an end of track shows as FF 2F.
        for (uint32_t i = 0; i < e.size() && i < 12; ++i) {
            std::snprintf(text, sizeof text, " %02X", e.payload()[i]);
            s += text;
        }
        std::snprintf(text, sizeof text, " /%02X", e.encoding());
        lines.push_back(s + text);
    }
};

struct adaptercase {
    const char* name;
    // Delta times included; the end of track is appended by the test.
    bytes events;  // of one track
    // Tells the reader which messages to deliver raw; 0 leaves them all decoded.
    uint16_t rawmask;
    std::vector<std::string> lines;
};

TEST(EventAdapter, HandlerCallsBecomeEvents)
{
    // Examples of the encoding: delta 0 written as 80 80 00 takes three bytes where one would do,
    // hence 43, while 81 00 is the shortest form of 128 and leaves 40. Length 80 02 takes two
    // bytes, and 2 << 3 is 10. Controllers 101, 100 and 6 together come out as one pitchbendrange,
    // with no events for the first two.
    const std::vector<adaptercase> cases = {
        {"notes under running status, note-off spelled 9n 00",
         {0x00, 0x90, 60, 100, 0x10, 60, 0, 0x00, 0x80, 60, 0},
         0,
         {"noteon 0 90 3C 64 /40", "noteoff 16 90 3C 00 /C0", "noteoff 16 80 3C 00 /40",
          "endoftrack 16 FF 2F /00"}},
        {"a delta time in more bytes than needed",
         {0x81, 0x00, 0xC0, 5, 0x80, 0x80, 0x00, 0xC0, 6},
         0,
         {"programchange 128 C0 05 /40", "programchange 128 C0 06 /43",
          "endoftrack 128 FF 2F /00"}},
        {"a tempo of four bytes keeps its fourth; a long length field",
         {0x00, 0xFF, 0x51, 0x04, 7, 0xA1, 0x20, 9, 0x00, 0xFF, 0x01, 0x80, 0x02, 'h', 'i'},
         0,
         {"tempo 0 FF 51 07 A1 20 09 /00", "text 0 FF 01 68 69 /10", "endoftrack 0 FF 2F /00"}},
        {"decoded metas with their bytes",
         {0x00, 0xFF, 0x58, 0x04, 6, 3, 24, 8, 0x00, 0xFF, 0x59, 0x02, 0xFD, 1},
         0,
         {"timesignature 0 FF 58 06 03 18 08 /00", "keysignature 0 FF 59 FD 01 /00",
          "endoftrack 0 FF 2F /00"}},
        {"a sysex without a length field; a known one of another device",
         {0x00, 0xF0, 0x41, 0x20, 0xF7, 0x00, 0xF0, 0x0A, 0x41, 0x13, 0x42, 0x12, 0x40, 0x00, 0x7F,
          0x00, 0x41, 0xF7},
         0,
         {"sysex 0 F0 41 20 F7 /28", "gsreset 0 F0 41 13 42 12 40 00 7F 00 41 F7 /00",
          "endoftrack 0 FF 2F /00"}},
        {"controls: shortcut, generic, pitch bend range",
         {0x00, 0xB0, 7,    100,  0x00, 0xB0, 3,    1,    0x00, 0xB1,
          101,  0,    0x00, 0xB1, 100,  0,    0x00, 0xB1, 6,    2},
         0,
         {"volume 0 B0 07 64 /40", "control 0 B0 03 01 /40", "pitchbendrange 0 B1 06 02 /00",
          "endoftrack 0 FF 2F /00"}},
        {"raw mode keeps the handler's kind",
         {0x00, 0x90, 60, 100},
         midireader::rawnotes,
         {"rawevent 0 90 3C 64 /40", "endoftrack 0 FF 2F /00"}},
    };
    for (const adaptercase& c : cases) {
        // The reader is given a pointer and a size, so the bytes sit in a variable that outlives
        // it.
        bytes file = smf(c.events + eot);
        eventlog<midireader> log(file.data(), static_cast<int32_t>(file.size()), 0);
        // Has to come before readmidi, which makes all the handler calls.
        log.setrawmask(c.rawmask);
        EXPECT_EQ(log.readmidi(), 1) << c.name;
        EXPECT_EQ(log.lines, c.lines) << c.name;
    }
}

TEST(EventAdapter, DataLeftInTheFileIsReadIntoTheEvent)
{
    // A window of 1024 bytes cannot hand over a sysex of 3000: the reader
    // delivers it in the file, the adapter reads it into the event.
    bytes data(3000, 0x11);
    // Ends the message with F7, so the data is a complete sysex and the event needs nothing added
    // to reach the expected 3000 bytes.
    data.back() = 0xF7;
    const bytes file = smf(bytes{0x00, 0xF0} + varlen(3000) + data + eot);
    tempfile f(file);
    struct longone : eventadapter<midireader> {
        using eventadapter::eventadapter;
        // The handler gets a reference, so the events are copied here to be examined after reading
        // has ended.
        std::vector<midievent> got;
        void event(const midievent& e) override { got.push_back(e); }
    } r(f.path(), nullptr, 0);
    ASSERT_EQ(r.readmidi(), 1);
    // The sysex and the end of track. This check and the one of the length stop the test before it
    // would read elements or bytes that are not there.
    ASSERT_EQ(r.got.size(), 2u);
    // The kind stays that of the handler that was called, which shows that the data really came by
    // way of the file and not from the window.
    EXPECT_EQ(r.got[0].kind(), eventkind::sysexfile);
    ASSERT_EQ(r.got[0].length(), 3000u);
    EXPECT_EQ(bytes(r.got[0].data(), r.got[0].data() + 3000), data);
}

TEST(EventAdapter, MergerEventsCarryTheCommonTime)
{
    // The first track's note is at tick 0x60 = 96 and the second's at 0x30 = 48, so the merger has
    // to deliver the second track first. Each track's end follows its own note at the same tick.
    const bytes file = mthd(1, 2, 96) + mtrk(bytes{0x60, 0x90, 60, 100} + eot) +
                       mtrk(bytes{0x30, 0x90, 62, 100} + eot);
    eventlog<midimerger> log(nullptr, nullptr, 0);
    ASSERT_EQ(log.open(const_cast<uint8_t*>(file.data()), static_cast<int32_t>(file.size()), 0), 1);
    ASSERT_EQ(log.readmidi(), 1);
    // The merger's delta times are its own: no delta bytes are kept.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"noteon 48 90 3E 64 /40", "endoftrack 48 FF 2F /00",
                                        "noteon 96 90 3C 64 /40", "endoftrack 96 FF 2F /00"}));
}

// Every event but the ends of track, written back through the writer's
// event entry into one track, in the order the adapter makes them.
template <class base>
struct onetrack : eventadapter<base> {
    // Starts without a source; open supplies the file later, once out has been set.
    onetrack() : eventadapter<base>(nullptr, nullptr, 0) {}
    // Not owned. It has to be set before readmidi, because event uses it without a test.
    midiwriter* out = nullptr;
    uint32_t last = 0;
    void event(const midievent& e) override
    {
        // The merger reports one end for each track, and writing the first would end the single
        // output track before the other tracks' events.
        if (e.isendoftrack())
            return;
        // Events carry absolute ticks and the writer wants the distance from the one before: ticks
        // 0, 16 and 32 give 0, 16 and 16. The subtraction is unsigned, so it relies on ticks that
        // do not go back. The delta time has to be written ahead of its event.
        out->deltatime(e.tick() - last);
        last = e.tick();
        out->event(e);
    }
};

// Reads the file through the adapter over the given reader and returns the file written from its
// events, so a test can compare the two byte for byte.
template <class base>
bytes rewritten(const bytes& file)
{
    return writtentrack([&](midiwriter& w) {
        onetrack<base> r;
        r.out = &w;
        EXPECT_EQ(r.open(const_cast<uint8_t*>(file.data()), static_cast<int32_t>(file.size()), 0),
                  1);
        EXPECT_EQ(r.readmidi(), 1);
    });
}

// A track's events as the reader's adapter makes them keep their source's
// running status behind its own meta, sysex and system events; the
// merger's stand beside other tracks' events, not their source's
// neighbours, and write their status behind anything but a channel event
// of that status.
TEST(EventAdapter, RunningStatusBehindTheSourcesEventsOnlyInItsOrder)
{
    // The notes behind the text, the sysex and the timing clock all leave out their 0x90, so each
    // of the three sorts of event stands once before a running status.
    const bytes source = {0x00, 0x90, 60,   64,   0x10, 0xFF, 0x01, 0x01, 'x',  0x10, 60, 0, 0x00,
                          0xF0, 0x02, 0x41, 0xF7, 0x00, 62,   64,   0x00, 0xF8, 0x00, 62, 0};
    // In the reader's order the source's omissions can be repeated, and the output has to equal
    // the input exactly.
    EXPECT_EQ(rewritten<midireader>(smf(source + eot)), smf(source + eot));
    struct {
        const char* name;
        std::vector<bytes> tracks;
        // The expected events without the end of track. A delta of 0x20 in one track is split into
        // 0x10 and 0x10 by an event of another. In the last case that event is itself a 0x90 note,
        // so the note behind it can still do without its status.
        bytes merged;
    } cases[] = {
        {"the track alone",
         {source + eot},
         {0x00, 0x90, 60,   64,   0x10, 0xFF, 0x01, 0x01, 'x',  0x10, 0x90, 60,   0,  0x00,
          0xF0, 0x02, 0x41, 0xF7, 0x00, 0x90, 62,   64,   0x00, 0xF8, 0x00, 0x90, 62, 0}},
        {"another track's sysex between two notes",
         {bytes{0x00, 0x90, 60, 64, 0x20, 60, 0} + eot, bytes{0x10, 0xF0, 0x02, 0x41, 0xF7} + eot},
         {0x00, 0x90, 60, 64, 0x10, 0xF0, 0x02, 0x41, 0xF7, 0x10, 0x90, 60, 0}},
        {"another track's note of the same status between them",
         {bytes{0x00, 0x90, 60, 64, 0x20, 60, 0} + eot, bytes{0x10, 0x90, 62, 64} + eot},
         {0x00, 0x90, 60, 64, 0x10, 0x90, 62, 64, 0x10, 60, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewritten<midimerger>(tracksfile(c.tracks)), smf(c.merged + eot)) << c.name;
}

// ---- the writer entry ----

midievent withencoding(midievent e, uint8_t encoding)
{
    // The event came by value, so this changes the function's own copy and a freshly made event
    // can be passed and returned in one expression.
    e.setencoding(encoding);
    return e;
}

struct writecase {
    const char* name;
    std::vector<std::pair<uint32_t, midievent>> events;  // delta, event
    bytes out;  // the track's events, end of track included
    // The events stand for their own source (marksourceruns); then an edit
    // of them, and calls of the writers by name before the last one.
    bool marked = false;
    // Runs after the marking, so a case can change an event the marks already cover.
    std::function<void(std::vector<midievent>&)> edit = nullptr;
    // Called ahead of the last event's delta time, so whatever it writes lands as a complete event
    // between the last two.
    writercalls beforelast = nullptr;
};

TEST(WriterEvent, WritesEachEventAsItsSourceDid)
{
    // The two flags go together: known says that the event remembers how its status was written,
    // omitted that it was left out. Without known the writer follows its own rule.
    const uint8_t known = midievent::statusknown;
    const uint8_t omitted = midievent::statusknown | midievent::statusomitted;
    const uint8_t text[] = {'h', 'i'};
    const uint8_t sx[] = {0x41, 0xF7};
    // The first two cases hold the same events and differ in marked alone, which decides whether
    // the note behind the text may leave out its status. Delta times: 1 in three bytes is 80 80
    // 01, and 200 in two is 81 48, as 128 + 72. 20000 exceeds the 16383 that two bytes can hold,
    // so it takes three, 81 9C 20.
    const std::vector<writecase> cases = {
        {"running status where the source had it, behind the source's meta event",
         {{0, withencoding(midievent::noteon(0, 0, 60, 100), known)},
          {0, midievent::text(0, 1, "hi")},
          {0, withencoding(midievent::noteon(0, 0, 62, 100), omitted)}},
         bytes{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x00, 62, 100} + eot,
         true},
        {"running status behind a meta event the source did not have there: the status is "
         "written",
         {{0, withencoding(midievent::noteon(0, 0, 60, 100), known)},
          {0, midievent::text(0, 1, "hi")},
          {0, withencoding(midievent::noteon(0, 0, 62, 100), omitted)}},
         bytes{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x00, 0x90, 62, 100} + eot},
        {"behind the source's meta event and a sysex written by name: the status is written",
         {{0, withencoding(midievent::noteon(0, 0, 60, 100), known)},
          {0, midievent::text(0, 1, "hi")},
          {0, withencoding(midievent::noteon(0, 0, 62, 100), omitted)}},
         bytes{0x00, 0x90, 60,   100,  0x00, 0xFF, 0x01, 0x02, 'h',  'i', 0x00,
               0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0x90, 62,  100} +
             eot,
         true,
         nullptr,
         [](midiwriter& w) { w.gmon(); }},
        {"a sysex between two notes of one status, the second under running status: the "
         "status is written",
         {{0, withencoding(midievent::noteon(0, 0, 60, 64), known)},
          {0, midievent::sysex(0, 5, gmonpattern)},
          {0, withencoding(midievent::noteon(0, 0, 60, 0), omitted)}},
         bytes{0x00, 0x90, 60, 64, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0x90, 60,
               0} +
             eot},
        {"a status the source wrote is written, also where running status allows",
         {{0, withencoding(midievent::noteon(0, 0, 60, 100), known)},
          {0, withencoding(midievent::noteon(0, 0, 62, 100), known)}},
         bytes{0x00, 0x90, 60, 100, 0x00, 0x90, 62, 100} + eot},
        {"running status of a control change, which the writer's rule never uses",
         {{0, withencoding(midievent::control(0, 0, 7, 1), known)},
          {0, withencoding(midievent::control(0, 0, 7, 2), omitted)}},
         bytes{0x00, 0xB0, 7, 1, 0x00, 7, 2} + eot},
        {"running status after an edit made it wrong: the status is written",
         {{0, withencoding(midievent::noteon(0, 1, 60, 100), known)},
          {0, withencoding(midievent::noteon(0, 0, 62, 100), omitted)}},
         bytes{0x00, 0x91, 60, 100, 0x00, 0x90, 62, 100} + eot},
        {"a note-off keeps its spelling",
         {{0, midievent::noteon(0, 0, 60, 100)},
          {5, midievent::noteoff(0, 0, 60, 0)},
          {0, midievent::noteon(0, 0, 60, 0)}},
         bytes{0x00, 0x90, 60, 100, 0x05, 0x80, 60, 0, 0x00, 0x90, 60, 0} + eot},
        {"events without an encoding: the writer's rule (notes only)",
         {{0, midievent::noteon(0, 0, 60, 100)},
          {0, midievent::noteon(0, 0, 62, 100)},
          {0, midievent::control(0, 0, 7, 1)},
          {0, midievent::control(0, 0, 7, 2)}},
         bytes{0x00, 0x90, 60, 100, 0x00, 62, 100, 0x00, 0xB0, 7, 1, 0x00, 0xB0, 7, 2} + eot},
        {"events without an encoding behind a sysex and a meta event: the status is written",
         {{0, midievent::noteon(0, 0, 60, 100)},
          {0, midievent::sysex(0, 2, sx)},
          {0, midievent::noteon(0, 0, 62, 100)},
          {0, midievent::text(0, 1, "hi")},
          {0, midievent::noteoff(0, 0, 62, 0)}},
         bytes{0x00, 0x90, 60,   100,  0x00, 0xF0, 0x02, 0x41, 0xF7, 0x00, 0x90, 62,
               100,  0x00, 0xFF, 0x01, 0x02, 'h',  'i',  0x00, 0x80, 62,   0} +
             eot},
        {"a delta time in the source's bytes when it fits them",
         {{1, withencoding(midievent::programchange(0, 0, 1), 3)},
          {200, withencoding(midievent::programchange(0, 0, 2), 2)},
          {20000, withencoding(midievent::programchange(0, 0, 3), 2)}},
         bytes{0x80, 0x80, 0x01, 0xC0, 1, 0x81, 0x48, 0xC0, 2, 0x81, 0x9C, 0x20, 0xC0, 3} + eot},
        {"a meta length field in the source's bytes",
         {{0, withencoding(midievent::meta(0, 1, 2, text), 2 << 3)}},
         bytes{0x00, 0xFF, 0x01, 0x80, 0x02, 'h', 'i'} + eot},
        {"a sysex without a length field, and one with",
         {{0, withencoding(midievent::sysex(0, 2, sx), midievent::nolengthfield)},
          {0, midievent::sysex(0, 2, sx)}},
         bytes{0x00, 0xF0, 0x41, 0xF7, 0x00, 0xF0, 0x02, 0x41, 0xF7} + eot},
        {"an end of track is the track's one, with its delta time",
         {{7, midievent::endoftrack(0)}},
         bytes{0x07, 0xFF, 0x2F, 0x00}},
        {"system messages the source had leave the running status alone",
         {{0, withencoding(midievent::noteon(0, 0, 60, 100), known)},
          {0, midievent::frombytes(0, 0xF8, 0, nullptr)},
          {0, withencoding(midievent::noteon(0, 0, 62, 100), omitted)}},
         bytes{0x00, 0x90, 60, 100, 0x00, 0xF8, 0x00, 62, 100} + eot,
         true},
        {"behind the source's events, of which one changed: the status is written",
         {{0, withencoding(midievent::noteon(0, 0, 60, 100), known)},
          {0, midievent::text(0, 1, "hi")},
          {0, midievent::frombytes(0, 0xF8, 0, nullptr)},
          {0, withencoding(midievent::noteon(0, 0, 62, 100), omitted)}},
         bytes{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x02, 'h', 'o', 0x00, 0xF8, 0x00, 0x90, 62,
               100} +
             eot,
         true,
         [](std::vector<midievent>& events) {
             // The length stays at two and one letter changes, yet the last note gets its status
             // written: a changed event no longer counts as the source's.
             events[1].setdata(2, reinterpret_cast<const uint8_t*>("ho"));
         }},
    };
    for (const writecase& c : cases) {
        // The cases are const, so marking and editing work on a copy of the events.
        std::vector<midievent> events;
        for (const auto& de : c.events)
            events.push_back(de.second);
        // Marking needs the events side by side in one array, as it looks at what stands between
        // them. It has to precede the edit, or the edited events would be taken for the source.
        if (c.marked)
            marksourceruns(events.data(), events.size());
        if (c.edit)
            c.edit(events);
        const bytes file = writtentrack([&](midiwriter& w) {
            // The index runs over the events and the case's delta times together, so an edit may
            // change events but must not add any.
            for (size_t i = 0; i < events.size(); ++i) {
                if (i + 1 == events.size() && c.beforelast)
                    c.beforelast(w);
                w.deltatime(c.events[i].first);
                w.event(events[i]);
            }
        });
        EXPECT_EQ(file, smf(c.out)) << c.name;
    }
}

// The opposite of what the adapter does with these controls: one event goes in and three control
// changes come out.
TEST(WriterEvent, PitchBendRangeWritesTheThreeControls)
{
    const bytes file = writtentrack([](midiwriter& w) {
        // Made from tick, status and kind, with the payload set afterwards. The kind is given
        // outright because it stands for the whole sequence, of which the payload holds just the
        // last control.
        midievent e(0, 0xB2, eventkind::pitchbendrange);
        const uint8_t d[2] = {6, 12};
        e.setpayload(2, d);
        w.event(e);
    });
    // Controllers 101 and 100, both 0, select the pitch bend range before controller 6 sets it to
    // 12. The added controls take the event's channel, and each of the three has its status
    // written.
    EXPECT_EQ(file, smf(bytes{0x00, 0xB2, 101, 0, 0x00, 0xB2, 100, 0, 0x00, 0xB2, 6, 12} + eot));
}

}  // namespace
