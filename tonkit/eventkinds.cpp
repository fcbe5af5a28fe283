// The one table of event kinds: names, handler slots and fields.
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

}  // namespace tonkit
