// A reader that logs every handler call as one line of text, e.g.
// "noteon 0 60 100", "deltatime 96", "sysexfile 1042 2000". Test cases are a
// byte string in and a list of such lines out.
#ifndef TONKIT_TESTS_RECORDER_H
#define TONKIT_TESTS_RECORDER_H

#include <tonkit/tonkit.h>

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tonkit;

// The base is the reader class whose calls are logged: midireader, or a
// subclass such as midimerger.
template <class base>
class recording : public base {
public:
    using base::base;

    std::vector<std::string> calls;
    // Leave out the noise most cases do not care about.
    bool logprogress = false;
    bool logdeltas = true;
    bool logtracks = true;

    // The state open() leaves when no window could be allocated for a file:
    // the 16-byte built-in buffer. malloc cannot be made to fail in a test,
    // so the fallback is set up by hand.
    void usesmallbuffer()
    {
        if (this->ownsbuffer_)
            std::free(this->buffer_);
        this->buffer_ = this->smallbuffer_;
        this->buffersize_ = base::smallwindow;
        this->ownsbuffer_ = 0;
        this->windowlength_ = 0;
        this->windowpos_ = 0;
    }

    void log(const char* format, ...)
    {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        calls.emplace_back(text);
    }
    static std::string hex(uint16_t length, const uint8_t* data)
    {
        std::string s;
        char b[4];
        for (uint16_t i = 0; i < length; ++i) {
            std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
            s += b;
        }
        return s;
    }

    // The one piece of parse state that no public operation shows: how many
    // bytes the last variable-length quantity took (the meta decoder needs it).
    using base::varlenbytes_;

    void error(const char* m) override { log("error %s", m); }
    void warning(const char* m) override { log("warning %s", m); }
    void header(int16_t f, uint16_t n, int16_t d) override { log("header %d %d %d", f, n, d); }
    void trackstart(uint16_t t, uint32_t l, int16_t c) override
    {
        if (logtracks)
            log("trackstart %d %u %d", t, l, c);
    }
    void trackend(uint16_t t) override
    {
        if (logtracks)
            log("trackend %d", t);
    }
    void deltatime(uint32_t t) override
    {
        if (logdeltas)
            log("deltatime %u", t);
    }
    void rawevent(int16_t s, uint16_t l, const uint8_t* d) override
    {
        log("rawevent %02X %u %s", s, l, hex(l, d).c_str());
    }
    void rawfileevent(int16_t s, FILE*, int32_t p, int32_t l) override
    {
        log("rawfileevent %02X %d %d", s, p, l);
    }
    void meta(int16_t t, uint16_t l, const uint8_t* d) override
    {
        log("meta %02X %u %s", t, l, hex(l, d).c_str());
    }
    void metafile(int16_t t, FILE*, int32_t p, int32_t l) override
    {
        log("metafile %02X %d %d", t, p, l);
    }
    void text(int16_t t, uint16_t l, const char* n, const uint8_t* d) override
    {
        log("text %d %u %s %s", t, l, n ? n : "(none)", std::string(d, d + l).c_str());
    }
    void endoftrack() override { log("endoftrack"); }
    void channelprefix(int16_t c) override { log("channelprefix %d", c); }
    void portprefix(int16_t p) override { log("portprefix %d", p); }
    void sequencenumber(uint16_t n) override { log("sequencenumber %u", n); }
    void smpteoffset(int16_t r, int16_t h, int16_t m, int16_t s, int16_t f, int16_t ff) override
    {
        log("smpteoffset %d %d %d %d %d %d", r, h, m, s, f, ff);
    }
    void timesignature(int16_t n, uint16_t d, int16_t c, int16_t b) override
    {
        log("timesignature %d %u %d %d", n, d, c, b);
    }
    void tempo(int32_t t) override { log("tempo %d", t); }
    void keysignature(int16_t s, int16_t m) override { log("keysignature %d %d", s, m); }
    void programchange(int16_t c, int16_t p) override { log("programchange %d %d", c, p); }
    void control(int16_t c, int16_t n, int16_t v) override { log("control %d %d %d", c, n, v); }
#define TONKIT_RECORD_SHORTCUT(name) \
    void name(int16_t c, int16_t v) override { log(#name " %d %d", c, v); }
    TONKIT_RECORD_SHORTCUT(bankselect)
    TONKIT_RECORD_SHORTCUT(modulation)
    TONKIT_RECORD_SHORTCUT(breath)
    TONKIT_RECORD_SHORTCUT(footcontroller)
    TONKIT_RECORD_SHORTCUT(portamentotime)
    TONKIT_RECORD_SHORTCUT(dataentry)
    TONKIT_RECORD_SHORTCUT(volume)
    TONKIT_RECORD_SHORTCUT(pan)
    TONKIT_RECORD_SHORTCUT(expression)
    TONKIT_RECORD_SHORTCUT(bankselectlsb)
    TONKIT_RECORD_SHORTCUT(sustain)
    TONKIT_RECORD_SHORTCUT(reverb)
    TONKIT_RECORD_SHORTCUT(chorus)
    TONKIT_RECORD_SHORTCUT(dataincrement)
    TONKIT_RECORD_SHORTCUT(datadecrement)
    TONKIT_RECORD_SHORTCUT(rpnlsb)
    TONKIT_RECORD_SHORTCUT(rpnmsb)
    TONKIT_RECORD_SHORTCUT(pitchbendrange)
#undef TONKIT_RECORD_SHORTCUT
    void noteon(int16_t c, int16_t n, int16_t v) override { log("noteon %d %d %d", c, n, v); }
    void noteoff(int16_t c, int16_t n, int16_t v) override { log("noteoff %d %d %d", c, n, v); }
    void pitchbend(int16_t c, uint16_t v) override { log("pitchbend %d %u", c, v); }
    void polypressure(int16_t c, int16_t n, int16_t p) override
    {
        log("polypressure %d %d %d", c, n, p);
    }
    void channelpressure(int16_t c, int16_t p) override { log("channelpressure %d %d", c, p); }
    void songposition(uint16_t p) override { log("songposition %u", p); }
    void songselect(int16_t s) override { log("songselect %d", s); }
    void tunerequest() override { log("tunerequest"); }
    void timingclock() override { log("timingclock"); }
    void realtimestart() override { log("realtimestart"); }
    void realtimecontinue() override { log("realtimecontinue"); }
    void realtimestop() override { log("realtimestop"); }
    void activesensing() override { log("activesensing"); }
    void sysex(uint16_t l, const uint8_t* d) override { log("sysex %u %s", l, hex(l, d).c_str()); }
    void sysexfile(FILE*, int32_t p, int32_t l) override { log("sysexfile %d %d", p, l); }
    void xgon() override { log("xgon"); }
    void gmon() override { log("gmon"); }
    void gsreset() override { log("gsreset"); }
    void gsexit() override { log("gsexit"); }
    void endofmidi() override { log("endofmidi"); }
    void largepause(uint32_t d) override { log("largepause %u", d); }
    void progress(int16_t p) override
    {
        if (logprogress)
            log("progress %d", p);
    }
};

using recorder = recording<midireader>;

#endif
