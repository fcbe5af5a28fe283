// The one table of event kinds: names, handler slots and fields, and the
// reading of an event's fields by their names in the table.
#include "vocabulary.h"

#include <cstring>

namespace tonkit {

namespace {

// A controller shortcut's number, from the vocabulary's one list; -1 for
// every other kind.
constexpr int16_t shortcutnumber(eventkind k)
{
    switch (k) {
#define TONKIT_NUMBER(name, number) \
    case eventkind::name: return number;
        TONKIT_CONTROLLERS(TONKIT_NUMBER)
#undef TONKIT_NUMBER
    default: return -1;
    }
}

}  // namespace

// Each row: the kind, its handler's slot and its fields.
#define TONKIT_KIND(name, slot, fields)                                       \
    {                                                                         \
        eventkind::name, #name, slot, shortcutnumber(eventkind::name), fields \
    }
const eventkindinfo eventkinds[eventkindcount] = {
    TONKIT_KIND(rawevent, 11, "status length data"),
    TONKIT_KIND(rawfileevent, 12, "status length data"),
    TONKIT_KIND(meta, 13, "type length data"),
    TONKIT_KIND(metafile, 14, "type length data"),
    TONKIT_KIND(text, 15, "type name text"),
    TONKIT_KIND(endoftrack, 16, ""),
    TONKIT_KIND(channelprefix, 17, "channel"),
    TONKIT_KIND(portprefix, 18, "port"),
    TONKIT_KIND(sequencenumber, 19, "number"),
    TONKIT_KIND(smpteoffset, 20, "rate hours minutes seconds frames subframes"),
    TONKIT_KIND(timesignature, 21, "numerator denominator clocks thirtyseconds"),
    TONKIT_KIND(tempo, 22, "microseconds"),
    TONKIT_KIND(keysignature, 23, "sharpsflats minor"),
    TONKIT_KIND(programchange, 24, "ch program"),
    TONKIT_KIND(control, 25, "ch controller value"),
    TONKIT_KIND(bankselect, 26, "ch value"),
    TONKIT_KIND(modulation, 27, "ch value"),
    TONKIT_KIND(breath, 28, "ch value"),
    TONKIT_KIND(footcontroller, 29, "ch value"),
    TONKIT_KIND(portamentotime, 30, "ch value"),
    TONKIT_KIND(dataentry, 31, "ch value"),
    TONKIT_KIND(volume, 32, "ch value"),
    TONKIT_KIND(pan, 33, "ch value"),
    TONKIT_KIND(expression, 34, "ch value"),
    TONKIT_KIND(bankselectlsb, 35, "ch value"),
    TONKIT_KIND(sustain, 36, "ch value"),
    TONKIT_KIND(reverb, 37, "ch value"),
    TONKIT_KIND(chorus, 38, "ch value"),
    TONKIT_KIND(dataincrement, 39, "ch value"),
    TONKIT_KIND(datadecrement, 40, "ch value"),
    TONKIT_KIND(rpnlsb, 41, "ch value"),
    TONKIT_KIND(rpnmsb, 42, "ch value"),
    TONKIT_KIND(pitchbendrange, 43, "ch value"),
    TONKIT_KIND(noteon, 44, "ch note velocity"),
    TONKIT_KIND(noteoff, 45, "ch note velocity"),
    TONKIT_KIND(pitchbend, 46, "ch value"),
    TONKIT_KIND(polypressure, 47, "ch note pressure"),
    TONKIT_KIND(channelpressure, 48, "ch pressure"),
    TONKIT_KIND(songposition, 49, "position"),
    TONKIT_KIND(songselect, 50, "song"),
    TONKIT_KIND(tunerequest, 51, ""),
    TONKIT_KIND(timingclock, 52, ""),
    TONKIT_KIND(realtimestart, 53, ""),
    TONKIT_KIND(realtimecontinue, 54, ""),
    TONKIT_KIND(realtimestop, 55, ""),
    TONKIT_KIND(activesensing, 56, ""),
    TONKIT_KIND(sysex, 57, "length data"),
    TONKIT_KIND(sysexfile, 58, "length data"),
    TONKIT_KIND(xgon, 59, ""),
    TONKIT_KIND(gmon, 60, ""),
    TONKIT_KIND(gsreset, 61, ""),
    TONKIT_KIND(gsexit, 62, ""),
};
#undef TONKIT_KIND

int findkind(const char* name, uint32_t n, eventkind& kind)
{
    if (name == nullptr)
        return 0;
    for (const eventkindinfo& k : eventkinds)
        if (std::strlen(k.name) == n && std::memcmp(k.name, name, n) == 0) {
            kind = k.kind;
            return 1;
        }
    return 0;
}

eventkind controllerkind(int16_t controller)
{
    switch (controller) {
#define TONKIT_KIND(name, number) \
    case number: return eventkind::name;
        TONKIT_CONTROLLERS(TONKIT_KIND)
#undef TONKIT_KIND
    default: return eventkind::control;
    }
}

const char* controllername(int16_t controller)
{
    const eventkind k = controllerkind(controller);
    return k != eventkind::control ? kindname(k) : nullptr;
}

namespace {

// How each number field is taken from an event's data bytes. The fields
// stand in the bytes in the table's order, one byte each, but for the
// channel (in the status byte), the status and a meta event's type, a
// 14-bit value (two bytes, low first), the 16- and 24-bit numbers of the
// meta events (high first), the SMPTE rate and hours (one byte: three bits
// and five) and a time signature's denominator (stored as its exponent).
enum class taking : uint8_t {
    channel,
    status,
    type,
    bits14,
    bits16,
    bits24,
    rate,
    hours,
    exponent,
    signedbyte,
    byte
};

constexpr size_t maxnumbers = 6;  // a SMPTE offset's

struct fieldplan {
    uint8_t count = 0;
    uint8_t start = 0;  // the first data byte read: 1 behind an implied controller
    taking steps[maxnumbers] = {};
};

// The fields not read as one plain byte; every other number field is.
struct namedtaking {
    const char* name;
    taking step;
};
const namedtaking takings[] = {
    {"ch", taking::channel},
    {"status", taking::status},
    {"type", taking::type},
    {"position", taking::bits14},
    {"number", taking::bits16},
    {"microseconds", taking::bits24},
    {"rate", taking::rate},
    {"hours", taking::hours},
    {"denominator", taking::exponent},
    {"sharpsflats", taking::signedbyte},
};

bool fieldis(const char* name, size_t n, const char* field)
{
    return std::strlen(field) == n && std::memcmp(name, field, n) == 0;
}

fieldplan planof(eventkind k)
{
    fieldplan plan;
    const eventkindinfo& info = kindinfo(k);
    // The shortcuts' controller number, and pitchbendrange's 6, are implied
    // by the kind.
    plan.start = info.controller >= 0 || k == eventkind::pitchbendrange ? 1 : 0;
    const char* s = info.fields;
    while (*s != '\0') {
        const char* end = std::strchr(s, ' ');
        const size_t n = end != nullptr ? static_cast<size_t>(end - s) : std::strlen(s);
        // The bytes themselves, not numbers, end the number fields.
        if (fieldis(s, n, "length") || fieldis(s, n, "data") || fieldis(s, n, "name") ||
            fieldis(s, n, "text"))
            break;
        TONKIT_ASSERT(plan.count < maxnumbers);  // the table above
        // A pitch bend's value is its 14 bits.
        taking step =
            k == eventkind::pitchbend && fieldis(s, n, "value") ? taking::bits14 : taking::byte;
        for (const namedtaking& named : takings)
            if (fieldis(s, n, named.name))
                step = named.step;
        plan.steps[plan.count++] = step;
        s += n;
        while (*s == ' ')
            ++s;
    }
    return plan;
}

struct fieldplans {
    fieldplan kinds[eventkindcount];
    fieldplans()
    {
        for (const eventkindinfo& info : eventkinds)
            kinds[static_cast<uint8_t>(info.kind)] = planof(info.kind);
    }
};

}  // namespace

size_t fieldvalues(const midievent& e, eventkind k, int32_t* values, size_t room)
{
    // Worked out once from the table: a listing asks for every event.
    static const fieldplans plans;
    const fieldplan& plan = plans.kinds[static_cast<uint8_t>(k)];
    const uint8_t* d = e.ismeta() ? e.data() : e.payload();
    const uint32_t n = e.ismeta() ? e.length() : e.size();
    auto byte = [&](uint32_t i) -> int32_t { return i < n ? d[i] : 0; };
    uint32_t at = plan.start;
    const size_t count = plan.count < room ? plan.count : room;
    for (size_t i = 0; i < count; ++i) {
        int32_t v;
        switch (plan.steps[i]) {
        case taking::channel: v = e.channel(); break;
        case taking::status: v = e.status(); break;
        case taking::type: v = e.metatype(); break;
        case taking::bits14:
            v = byte(at) | byte(at + 1) << 7;
            at += 2;
            break;
        case taking::bits16:
            v = byte(at) << 8 | byte(at + 1);
            at += 2;
            break;
        case taking::bits24:
            v = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
            at += 3;
            break;
        case taking::rate: v = byte(at) >> 5; break;
        case taking::hours: v = byte(at++) & 0x1F; break;
        case taking::exponent: {
            const int32_t exponent = byte(at++);
            v = exponent < 16 ? 1 << exponent : 0;
            break;
        }
        case taking::signedbyte: v = static_cast<int8_t>(byte(at++)); break;
        default: v = byte(at++); break;
        }
        values[i] = v;
    }
    return plan.count;
}

}  // namespace tonkit
