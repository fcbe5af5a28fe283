// A reader that logs every handler call as one line of text, e.g.
// "noteon 0 60 100", "deltatime 96", "sysexfile 1042 2000". Test cases are a
// byte string in and a list of such lines out. The events come through the
// adapter, and each line is made from the table of kinds: the kind's name
// and its fields, so no list of kinds or slots is kept here.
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
class recording : public eventadapter<base> {
public:
    using eventadapter<base>::eventadapter;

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
    static std::string hex(uint32_t length, const uint8_t* data)
    {
        std::string s;
        char b[4];
        for (uint32_t i = 0; i < length; ++i) {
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
        eventadapter<base>::deltatime(t);
        if (logdeltas)
            log("deltatime %u", t);
    }

    // Every event: its kind's name, then its fields as the table of kinds
    // lists them, each as the handler received it.
    void event(const midievent& e) override
    {
        const eventkindinfo& k = kindinfo(e.kind());
        int32_t numbers[8];
        const size_t count = fieldvalues(e, e.kind(), numbers, 8);
        std::string line = k.name;
        const char* f = k.fields;
        for (size_t i = 0; *f != '\0'; ++i) {
            const char* end = f;
            while (*end != '\0' && *end != ' ')
                ++end;
            line += ' ';
            line += fieldtext(e, std::string(f, end), i < count ? &numbers[i] : nullptr);
            f = *end == ' ' ? end + 1 : end;
        }
        calls.push_back(line);
    }

    // The handlers whose arguments the event does not carry: where the
    // reader left the data in the file, and the name of a text's kind.
    void rawfileevent(int16_t s, FILE*, int32_t p, int32_t l) override
    {
        log("rawfileevent %02X %d %d", s, p, l);
    }
    void metafile(int16_t t, FILE*, int32_t p, int32_t l) override
    {
        log("metafile %02X %d %d", t, p, l);
    }
    void sysexfile(FILE*, int32_t p, int32_t l) override { log("sysexfile %d %d", p, l); }
    void text(int16_t t, uint16_t l, const char* n, const uint8_t* d) override
    {
        textname_ = n;
        eventadapter<base>::text(t, l, n, d);
        textname_ = nullptr;
    }
    void endofmidi() override { log("endofmidi"); }
    void largepause(uint32_t d) override { log("largepause %u", d); }
    void progress(int16_t p) override
    {
        if (logprogress)
            log("progress %d", p);
    }

private:
    const char* textname_ = nullptr;

    // A field of e as the handler of its kind received it: a number field
    // as the library reads it (number), statuses and meta types in hex,
    // then the bytes: data as hex, a text as its bytes.
    std::string fieldtext(const midievent& e, const std::string& field, const int32_t* number) const
    {
        char b[16];
        if (number != nullptr) {
            const bool hexadecimal = field == "status" || field == "type";
            std::snprintf(b, sizeof b, hexadecimal ? "%02X" : "%d", static_cast<int>(*number));
            return b;
        }
        // A raw event holds its bytes as they were; a meta event's data
        // follow its type.
        const bool raw = e.kind() == eventkind::rawevent || e.kind() == eventkind::rawfileevent;
        const uint8_t* d = raw ? e.payload() : e.data();
        const uint32_t n = raw ? e.size() : e.length();
        if (field == "length")
            return std::to_string(n);
        if (field == "data")
            return hex(n, d);
        if (field == "name")
            return textname_ != nullptr ? textname_ : "(none)";
        if (field == "text")
            return std::string(d, d + n);
        return "?" + field;
    }
};

using recorder = recording<midireader>;

#endif
