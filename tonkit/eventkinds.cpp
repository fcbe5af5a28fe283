// The one table of event kinds: names, handler slots and fields, and the
// reading of an event's fields by their names in the table, both ways.
#include "vocabulary.h"

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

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

// Worked out once from the table: a listing asks for every event.
const fieldplan& planfor(eventkind k)
{
    static const fieldplans plans;
    return plans.kinds[static_cast<uint8_t>(k)];
}

}  // namespace

size_t fieldvalues(const midievent& e, eventkind k, int32_t* values, size_t room)
{
    const fieldplan& plan = planfor(k);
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

namespace {

// The bytes each kind implies before its fields: its status byte and, for a
// decoded meta event, its type; the controller number of a shortcut; the
// whole of a known system exclusive message. Found by asking the
// classification, so that the kinds' bytes are not written down twice.
struct impliedbytes {
    uint8_t count = 0;
    uint8_t bytes[12] = {};
    void set(std::initializer_list<uint8_t> b, const uint8_t* more = nullptr, uint8_t extra = 0)
    {
        if (count != 0)
            return;  // the first status found for a kind holds
        for (uint8_t x : b)
            bytes[count++] = x;
        for (uint8_t i = 0; i < extra; ++i)
            bytes[count++] = more[i];
    }
};

struct impliedtable {
    impliedbytes kinds[eventkindcount];
    impliedtable()
    {
        auto of = [&](eventkind k) -> impliedbytes& { return kinds[static_cast<uint8_t>(k)]; };
        // A channel message shows its kind with a first data byte that has
        // no shortcut and a velocity above 0.
        const uint8_t probe[2] = {3, 1};
        for (int status = 0x80; status <= 0xFE; ++status) {
            if (status == 0xF0 || status == 0xF7 || status == 0xFF)
                continue;
            const midievent e =
                midievent::frombytes(0, static_cast<uint8_t>(status), status < 0xF0 ? 2 : 0, probe);
            if (e.kind() != eventkind::rawevent)
                of(e.kind()).set({static_cast<uint8_t>(status)});
        }
        for (const eventkindinfo& info : eventkinds)
            if (info.controller >= 0)
                of(info.kind).set({0xB0, static_cast<uint8_t>(info.controller)});
        of(eventkind::pitchbendrange).set({0xB0, static_cast<uint8_t>(detail::dataentrycontroller)});
        for (const detail::metadecoding& m : detail::metadecodings)
            of(m.kind).set({0xFF, static_cast<uint8_t>(m.type)});
        for (eventkind k : {eventkind::meta, eventkind::metafile, eventkind::text})
            of(k).set({0xFF});
        const std::pair<eventkind, const uint8_t*> known[] = {{eventkind::gmon, gmonpattern},
                                                              {eventkind::gsreset, gsresetpattern},
                                                              {eventkind::gsexit, gsexitpattern},
                                                              {eventkind::xgon, xgonpattern}};
        for (const auto& [kind, pattern] : known)
            of(kind).set({0xF0}, pattern, static_cast<uint8_t>(sysexsize(0, pattern)));
        for (eventkind k : {eventkind::sysex, eventkind::sysexfile})
            of(k).set({0xF0});
    }
};

}  // namespace

midievent midievent::fromfields(uint32_t tick, eventkind k, const int32_t* values, size_t count,
                                uint32_t length, const uint8_t* data)
{
    static const impliedtable implied;
    const fieldplan& plan = planfor(k);
    const impliedbytes& start = implied.kinds[static_cast<uint8_t>(k)];
    // The status first (a raw event's is a field), then the data bytes.
    std::vector<uint8_t> bytes(start.bytes, start.bytes + start.count);
    if (bytes.empty())
        bytes.push_back(0);
    auto add = [&](int32_t v) { bytes.push_back(static_cast<uint8_t>(v)); };
    for (size_t i = 0; i < plan.count; ++i) {
        const int32_t v = i < count && values != nullptr ? values[i] : 0;
        switch (plan.steps[i]) {
        case taking::channel:
            bytes[0] = static_cast<uint8_t>((bytes[0] & 0xF0) | (v & 0x0F));
            break;
        case taking::status: bytes[0] = static_cast<uint8_t>(v); break;
        case taking::bits14:
            add(v & 0x7F);
            add((v >> 7) & 0x7F);
            break;
        case taking::bits16:
            add(v >> 8);
            add(v);
            break;
        case taking::bits24:
            add(v >> 16);
            add(v >> 8);
            add(v);
            break;
        case taking::rate: add((v & 0x07) << 5); break;
        case taking::hours: bytes.back() = static_cast<uint8_t>(bytes.back() | (v & 0x1F)); break;
        case taking::exponent: {
            // The power of two that holds v; 0 stands for an exponent of 16.
            int32_t exponent = v == 0 ? 16 : 0;
            while (v != 0 && exponent < 31 && (int64_t{1} << exponent) < v)
                ++exponent;
            add(exponent);
            break;
        }
        default: add(v); break;  // a byte, signed or not; a meta event's type
        }
    }
    if (data != nullptr && length > 0)
        bytes.insert(bytes.end(), data, data + length);
    const uint8_t status = bytes[0];
    const uint32_t n = static_cast<uint32_t>(bytes.size() - 1);
    if (k == eventkind::rawevent || k == eventkind::rawfileevent)
        return midievent(tick, status, eventkind::rawevent, n, bytes.data() + 1);
    midievent e = frombytes(tick, status, n, bytes.data() + 1);
    if (k == eventkind::pitchbendrange)
        e.setkind(k);
    return e;
}

}  // namespace tonkit
