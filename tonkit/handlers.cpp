// Base behaviour of the handler table: events are ignored, the controller
// shortcuts fall back to control(), pitchbendrange expands back into the
// registered parameter sequence.
#include "vocabulary.h"

namespace tonkit {

// Empty bodies let a subclass override just the events it needs; the others are read and dropped.
void midireader::header(int16_t, uint16_t, int16_t) {}
void midireader::trackstart(uint16_t, uint32_t, int16_t) {}
void midireader::trackend(uint16_t) {}
void midireader::deltatime(uint32_t) {}
void midireader::rawevent(int16_t, uint16_t, const uint8_t*) {}
void midireader::rawfileevent(int16_t, FILE*, int32_t, int32_t) {}
void midireader::meta(int16_t, uint16_t, const uint8_t*) {}
void midireader::metafile(int16_t, FILE*, int32_t, int32_t) {}
// The third argument can be null: decodemeta has names for types 1 to 7 only.
void midireader::text(int16_t, uint16_t, const char*, const uint8_t*) {}
void midireader::endoftrack() {}
void midireader::channelprefix(int16_t) {}
void midireader::portprefix(int16_t) {}
void midireader::sequencenumber(uint16_t) {}
void midireader::smpteoffset(int16_t, int16_t, int16_t, int16_t, int16_t, int16_t) {}
// The second argument can be 0: decodemeta shifts 1 by the file's exponent, so 3 gives 8, but 16
// and above give 0.
void midireader::timesignature(int16_t, uint16_t, int16_t, int16_t) {}
void midireader::tempo(int32_t) {}
void midireader::keysignature(int16_t, int16_t) {}
void midireader::programchange(int16_t, int16_t) {}
void midireader::control(int16_t, int16_t, int16_t) {}

#define TONKIT_BASE(name, number) TONKIT_CONTROLSHORTCUT(midireader, name, number)
TONKIT_CONTROLLERS(TONKIT_BASE)
#undef TONKIT_BASE

void midireader::pitchbendrange(int16_t channel, int16_t value)
{
    // Through the table, so that a writing subclass reproduces the three
    // control changes with zero delta times between them.
    rpnmsb(channel, 0);
    deltatime(0);
    rpnlsb(channel, 0);
    deltatime(0);
    // Data entry acts on the parameter selected before it, so it has to follow both selecting
    // calls. A value of 2 on channel 0 becomes rpnmsb(0, 0), rpnlsb(0, 0), dataentry(0, 2).
    dataentry(channel, value);
}

void midireader::noteon(int16_t, int16_t, int16_t) {}
void midireader::noteoff(int16_t, int16_t, int16_t) {}
void midireader::pitchbend(int16_t, uint16_t) {}
void midireader::polypressure(int16_t, int16_t, int16_t) {}
void midireader::channelpressure(int16_t, int16_t) {}
void midireader::songposition(uint16_t) {}
void midireader::songselect(int16_t) {}
void midireader::tunerequest() {}
void midireader::timingclock() {}
void midireader::realtimestart() {}
void midireader::realtimecontinue() {}
void midireader::realtimestop() {}
void midireader::activesensing() {}
void midireader::sysex(uint16_t, const uint8_t*) {}
// readsysex has skipped the data before this call and does not seek afterwards, whereas readmeta
// restores the position after metafile.
void midireader::sysexfile(FILE*, int32_t, int32_t) {}
void midireader::xgon() {}
void midireader::gmon() {}
void midireader::gsreset() {}
void midireader::gsexit() {}
void midireader::endofmidi() {}

// Unlike the empty handlers, this one reports; an override that still wants the warning must issue
// it itself or call this body.
void midireader::largepause(uint32_t) { warning("Unrealistic large pause found"); }

void midireader::progress(int16_t) {}

}  // namespace tonkit
