// The one table of event kinds: names, handler slots and fields, and the
// reading of an event's fields by their names in the table.
#include "vocabulary.h"

#include <cstring>

namespace tonkit {

const eventkindinfo eventkinds[eventkindcount] = {
    {eventkind::rawevent, "rawevent", 11, -1, "status length data"},
    {eventkind::rawfileevent, "rawfileevent", 12, -1, "status length data"},
    {eventkind::meta, "meta", 13, -1, "type length data"},
    {eventkind::metafile, "metafile", 14, -1, "type length data"},
    {eventkind::text, "text", 15, -1, "type name text"},
    {eventkind::endoftrack, "endoftrack", 16, -1, ""},
    {eventkind::channelprefix, "channelprefix", 17, -1, "channel"},
    {eventkind::portprefix, "portprefix", 18, -1, "port"},
    {eventkind::sequencenumber, "sequencenumber", 19, -1, "number"},
    {eventkind::smpteoffset, "smpteoffset", 20, -1, "rate hours minutes seconds frames subframes"},
    {eventkind::timesignature, "timesignature", 21, -1, "numerator denominator clocks thirtyseconds"},
    {eventkind::tempo, "tempo", 22, -1, "microseconds"},
    {eventkind::keysignature, "keysignature", 23, -1, "sharpsflats minor"},
    {eventkind::programchange, "programchange", 24, -1, "ch program"},
    {eventkind::control, "control", 25, -1, "ch controller value"},
    {eventkind::bankselect, "bankselect", 26, 0, "ch value"},
    {eventkind::modulation, "modulation", 27, 1, "ch value"},
    {eventkind::breath, "breath", 28, 2, "ch value"},
    {eventkind::footcontroller, "footcontroller", 29, 4, "ch value"},
    {eventkind::portamentotime, "portamentotime", 30, 5, "ch value"},
    {eventkind::dataentry, "dataentry", 31, 6, "ch value"},
    {eventkind::volume, "volume", 32, 7, "ch value"},
    {eventkind::pan, "pan", 33, 10, "ch value"},
    {eventkind::expression, "expression", 34, 11, "ch value"},
    {eventkind::bankselectlsb, "bankselectlsb", 35, 32, "ch value"},
    {eventkind::sustain, "sustain", 36, 64, "ch value"},
    {eventkind::reverb, "reverb", 37, 91, "ch value"},
    {eventkind::chorus, "chorus", 38, 93, "ch value"},
    {eventkind::dataincrement, "dataincrement", 39, 96, "ch value"},
    {eventkind::datadecrement, "datadecrement", 40, 97, "ch value"},
    {eventkind::rpnlsb, "rpnlsb", 41, 100, "ch value"},
    {eventkind::rpnmsb, "rpnmsb", 42, 101, "ch value"},
    {eventkind::pitchbendrange, "pitchbendrange", 43, -1, "ch value"},
    {eventkind::noteon, "noteon", 44, -1, "ch note velocity"},
    {eventkind::noteoff, "noteoff", 45, -1, "ch note velocity"},
    {eventkind::pitchbend, "pitchbend", 46, -1, "ch value"},
    {eventkind::polypressure, "polypressure", 47, -1, "ch note pressure"},
    {eventkind::channelpressure, "channelpressure", 48, -1, "ch pressure"},
    {eventkind::songposition, "songposition", 49, -1, "position"},
    {eventkind::songselect, "songselect", 50, -1, "song"},
    {eventkind::tunerequest, "tunerequest", 51, -1, ""},
    {eventkind::timingclock, "timingclock", 52, -1, ""},
    {eventkind::realtimestart, "realtimestart", 53, -1, ""},
    {eventkind::realtimecontinue, "realtimecontinue", 54, -1, ""},
    {eventkind::realtimestop, "realtimestop", 55, -1, ""},
    {eventkind::activesensing, "activesensing", 56, -1, ""},
    {eventkind::sysex, "sysex", 57, -1, "length data"},
    {eventkind::sysexfile, "sysexfile", 58, -1, "length data"},
    {eventkind::xgon, "xgon", 59, -1, ""},
    {eventkind::gmon, "gmon", 60, -1, ""},
    {eventkind::gsreset, "gsreset", 61, -1, ""},
    {eventkind::gsexit, "gsexit", 62, -1, ""},
};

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
    channel, status, type, bits14, bits16, bits24, rate, hours, exponent, signedbyte, byte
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
    {"ch", taking::channel},          {"status", taking::status},
    {"type", taking::type},           {"position", taking::bits14},
    {"number", taking::bits16},       {"microseconds", taking::bits24},
    {"rate", taking::rate},           {"hours", taking::hours},
    {"denominator", taking::exponent}, {"sharpsflats", taking::signedbyte},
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
        if (fieldis(s, n, "length") || fieldis(s, n, "data") || fieldis(s, n, "name") ||
            fieldis(s, n, "text"))
            break;  // the bytes themselves, not numbers
        TONKIT_ASSERT(plan.count < maxnumbers);  // the table above
        // A pitch bend's value is its 14 bits.
        taking step = k == eventkind::pitchbend && fieldis(s, n, "value") ? taking::bits14
                                                                          : taking::byte;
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
    for (size_t i = 0; i < plan.count && i < room; ++i) {
        int32_t v;
        switch (plan.steps[i]) {
        case taking::channel: v = e.channel(); break;
        case taking::status: v = e.status(); break;
        case taking::type: v = e.metatype(); break;
        case taking::bits14: v = byte(at) | byte(at + 1) << 7; at += 2; break;
        case taking::bits16: v = byte(at) << 8 | byte(at + 1); at += 2; break;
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
