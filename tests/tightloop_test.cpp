// The reader's tight track loop and pre-scan (for readers whose peek and
// readevent are the library's own) against the general ones, which every
// reader that overrides peek gets: over real files and over generated ones
// full of what the tight loop hands to the general steps (long delta times,
// window ends, meta and system events, bad data bytes, tempo changes, large
// pauses, cut files), every call a reader can see must come with the same
// state, in the same order, with the same result.
#include "support/corpus.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <tonkit/tonkit.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace tonkit;

namespace {

// Logs what a reader can observe at every call it gets, with the parse
// state of the moment. Its deltatime and note handlers are the library's
// own unless a subclass below overrides them, so each kind of reader takes
// its own form of the tight loop.
class observer : public midireader {
public:
    explicit observer(FILE* file) : midireader(nullptr, nullptr, 0) { open(nullptr, file, 0); }
    observer(uint8_t* block, int32_t length) : midireader(block, length, 0) {}

    std::vector<std::string> calls;
    using midireader::plainreads;

    void log(const char* format, ...)
    {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        char state[160];
        std::snprintf(state, sizeof state, " | t%u m%u r%u p%d e%d s%d v%d a%d x%d pc%d", ticks_,
                      msec_, msecremainder_, pos_, eventpos_, runningstatus_, varlenbytes_, abort_,
                      stoptrack_, percent_);
        calls.push_back(std::string(text) + state);
    }

    void error(const char* m) override { log("error %s", m); }
    void warning(const char* m) override { log("warning %s", m); }
    void header(int16_t f, uint16_t n, int16_t d) override { log("header %d %u %d", f, n, d); }
    void trackstart(uint16_t t, uint32_t l, int16_t c) override
    {
        log("trackstart %d %u %d", t, l, c);
    }
    void trackend(uint16_t t) override { log("trackend %u", t); }
    void meta(int16_t t, uint16_t l, const uint8_t*) override { log("meta %d %u", t, l); }
    void metafile(int16_t t, FILE*, int32_t p, int32_t l) override
    {
        log("metafile %d %d %d", t, p, l);
    }
    void text(int16_t t, uint16_t l, const char*, const uint8_t*) override
    {
        log("text %d %u", t, l);
    }
    void endoftrack() override { log("endoftrack"); }
    void tempo(int32_t t) override { log("tempo %d", t); }
    void programchange(int16_t c, int16_t p) override { log("program %d %d", c, p); }
    void control(int16_t c, int16_t n, int16_t v) override { log("control %d %d %d", c, n, v); }
    void pitchbendrange(int16_t c, int16_t v) override { log("pitchbendrange %d %d", c, v); }
    void pitchbend(int16_t c, uint16_t v) override { log("pitchbend %d %u", c, v); }
    void polypressure(int16_t c, int16_t n, int16_t p) override { log("poly %d %d %d", c, n, p); }
    void channelpressure(int16_t c, int16_t p) override { log("pressure %d %d", c, p); }
    void songposition(uint16_t p) override { log("songposition %u", p); }
    void timingclock() override { log("clock"); }
    void rawevent(int16_t s, uint16_t l, const uint8_t*) override { log("raw %02X %u", s, l); }
    void sysex(uint16_t l, const uint8_t*) override { log("sysex %u", l); }
    void sysexfile(FILE*, int32_t p, int32_t l) override { log("sysexfile %d %d", p, l); }
    void gsreset() override { log("gsreset"); }
    void endofmidi() override { log("endofmidi"); }
    void largepause(uint32_t d) override
    {
        log("largepause %u", d);
        midireader::largepause(d);
    }
    void progress(int16_t p) override
    {
        log("progress %d", p);
        // A progress handler that stops the parse, as the checker's does.
        if (stopat >= 0 && p >= stopat)
            abort_ = 1;
    }

    int16_t stopat = -1;
};

class deltaobserver : public observer {
public:
    using observer::observer;
    void deltatime(uint32_t t) override { log("deltatime %u", t); }
};

class noteobserver : public observer {
public:
    using observer::observer;
    void noteon(int16_t c, int16_t n, int16_t v) override { log("noteon %d %d %d", c, n, v); }
    void noteoff(int16_t c, int16_t n, int16_t v) override { log("noteoff %d %d %d", c, n, v); }
};

class fullobserver : public noteobserver {
public:
    using noteobserver::noteobserver;
    void deltatime(uint32_t t) override { log("deltatime %u", t); }
};

// Handlers that move the window and the position under the loop: deltatime
// looks far ahead now and then (the window reloads), a note reads on now
// and then (the position moves), and a raw mode mask is switched on midway.
class meddler : public fullobserver {
public:
    using fullobserver::fullobserver;
    void deltatime(uint32_t t) override
    {
        fullobserver::deltatime(t);
        if (++count_ % 7 == 0)
            peek(count_ % 3 == 0 ? 1000 : 200);
        if (count_ % 97 == 0)
            seek(tell() + 1);
    }
    void noteon(int16_t c, int16_t n, int16_t v) override
    {
        fullobserver::noteon(c, n, v);
        if (++count_ % 13 == 0)
            readbyte();
        if (count_ == 500)
            setrawmask(rawnotes);
    }

private:
    int count_ = 0;
};

// The same reader with a peek of its own, which passes every request on:
// it takes the general loop and the general pre-scan.
template <class reader>
class general : public reader {
public:
    using reader::reader;
    const uint8_t* peek(uint16_t n) override { return reader::peek(n); }
};

// A parse as the caller sees it: the calls, readmidi's result, where the
// reader stopped and what it says about cut tracks.
template <class reader>
std::vector<std::string> parse(reader& r, int16_t stopat)
{
    r.stopat = stopat;
    const int result = r.readmidi();
    r.log("readmidi %d tell %d cut %d %u", result, r.tell(), r.cuttrack(), r.cuttick());
    return r.calls;
}

// Both loops over the same bytes, from a file (a 1024-byte window that
// moves) and from memory (one window over everything); the calls must be
// the same line for line.
template <class reader>
void compare(const bytes& content, const std::string& name, int16_t stopat = -1)
{
    tempfile file(content);
    for (int where = 0; where < 2; ++where) {
        std::vector<std::string> tight, slow;
        bytes copy = content;
        if (where == 0) {
            FILE* a = std::fopen(file.path(), "rb");
            FILE* b = std::fopen(file.path(), "rb");
            ASSERT_TRUE(a && b);
            {
                reader fast(a);
                general<reader> other(b);
                ASSERT_TRUE(fast.plainreads());
                ASSERT_FALSE(other.plainreads());
                tight = parse(fast, stopat);
                slow = parse(other, stopat);
            }
            std::fclose(a);
            std::fclose(b);
        } else {
            bytes other = content;
            reader fast(copy.data(), static_cast<int32_t>(copy.size()));
            general<reader> again(other.data(), static_cast<int32_t>(other.size()));
            tight = parse(fast, stopat);
            slow = parse(again, stopat);
        }
        ASSERT_EQ(tight.size(), slow.size()) << name << (where ? " (memory)" : " (file)");
        for (size_t i = 0; i < tight.size(); ++i)
            ASSERT_EQ(tight[i], slow[i])
                << name << (where ? " (memory)" : " (file)") << ", call " << i;
    }
}

template <class reader>
void compareall(const bytes& content, const std::string& name)
{
    compare<reader>(content, name);
    compare<reader>(content, name + " stopped at 40%", 40);
}

void putvarlen(bytes& out, uint32_t v)
{
    const bytes quantity = varlen(v);
    out.insert(out.end(), quantity.begin(), quantity.end());
}

// A file of tracks that mix what the tight loop takes and what it hands on,
// from a seed. Now and then a track's length is wrong or the file is cut.
bytes generated(uint32_t seed)
{
    std::mt19937 rng(seed);
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const int ntracks = 1 + static_cast<int>(below(3));
    static const int16_t divisions[] = {96, 480, 1, 0, 24, 32767};
    const int16_t division = divisions[below(6)];
    bytes file = {'M',
                  'T',
                  'h',
                  'd',
                  0,
                  0,
                  0,
                  6,
                  0,
                  1,
                  0,
                  static_cast<uint8_t>(ntracks),
                  static_cast<uint8_t>(division >> 8),
                  static_cast<uint8_t>(division)};
    for (int t = 0; t < ntracks; ++t) {
        bytes events;
        const uint32_t count = 10 + below(chance(50) ? 2000 : 200);
        int running = -1;
        for (uint32_t e = 0; e < count; ++e) {
            uint32_t delta = 0;
            const uint32_t kind = below(100);
            if (kind < 30)
                delta = 0;
            else if (kind < 60)
                delta = below(128);
            else if (kind < 85)
                delta = 128 + below(16384 - 128);
            else if (kind < 97)
                delta = 16384 + below(1u << 20);
            else if (kind < 99)
                delta = below(1u << 24);
            else
                delta = chance(50) ? (1u << 24) + below(1000) : 720000 + below(100000);
            if (chance(1)) {
                events.insert(events.end(), {0x81, 0x80, 0x80, 0x80, 0x00});  // 4 bytes, bit 7 on
            } else {
                putvarlen(events, delta);
            }
            const uint32_t what = below(1000);
            const uint8_t channel = static_cast<uint8_t>(chance(90) ? 0 : below(16));
            uint8_t note = static_cast<uint8_t>(below(128));
            uint8_t velocity = static_cast<uint8_t>(chance(30) ? 0 : below(128));
            if (what < 2)
                note |= 0x80;  // an invalid data byte
            if (what < 700) {
                const uint8_t status = static_cast<uint8_t>((chance(50) ? 0x90 : 0x80) | channel);
                if (status != running || chance(10))
                    events.push_back(status);
                running = status;
                events.insert(events.end(), {note, velocity});
            } else if (what < 760) {
                const uint8_t status = static_cast<uint8_t>(0xB0 | channel);
                if (status != running || chance(30))
                    events.push_back(status);
                running = status;
                if (chance(20)) {
                    events.insert(events.end(),
                                  {0x65, 0x00, 0x00, status, 0x64, 0x00, 0x00, status, 0x06, 0x02});
                } else {
                    events.insert(events.end(), {static_cast<uint8_t>(below(128)), velocity});
                }
            } else if (what < 790) {
                running = 0xC0 | channel;
                events.insert(events.end(), {static_cast<uint8_t>(running), note});
            } else if (what < 810) {
                running = 0xE0 | channel;
                events.insert(events.end(), {static_cast<uint8_t>(running), note, velocity});
            } else if (what < 840) {
                static const uint32_t tempos[] = {500000, 1, 0, 16777215, 250000, 3000000};
                const uint32_t tempo = tempos[below(6)];
                events.insert(events.end(),
                              {0xFF, 0x51, 0x03, static_cast<uint8_t>(tempo >> 16),
                               static_cast<uint8_t>(tempo >> 8), static_cast<uint8_t>(tempo)});
            } else if (what < 870) {
                const uint32_t length = chance(10) ? 1100 + below(2000) : below(40);
                events.insert(events.end(), {0xFF, 0x01});
                putvarlen(events, length);
                for (uint32_t i = 0; i < length; ++i)
                    events.push_back(static_cast<uint8_t>('a' + below(26)));
            } else if (what < 890) {
                const uint32_t length = chance(10) ? 1100 + below(1000) : 1 + below(20);
                events.push_back(0xF0);
                if (chance(80))
                    putvarlen(events, length);
                for (uint32_t i = 1; i < length; ++i)
                    events.push_back(static_cast<uint8_t>(below(128)));
                if (chance(95))
                    events.push_back(0xF7);
            } else if (what < 900) {
                events.insert(events.end(), {0xF2, note, velocity});
            } else if (what < 910) {
                events.push_back(0xF8);
            } else if (what < 912) {
                events.push_back(static_cast<uint8_t>(chance(50) ? 0xF4 : 0x3C));  // fails
                running = -1;
            } else if (what < 915) {
                events.insert(events.end(), {0xFF, 0x2F, 0x00});
            } else {
                // a note on another channel under running status
                const uint8_t status = static_cast<uint8_t>(0x90 | below(16));
                events.insert(events.end(), {status, note, velocity});
                running = status;
            }
        }
        if (chance(80))
            events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
        else  // a track (or the file) that ends in meta data
            events.insert(events.end(), {0x00, 0xFF, 0x01, 0x03, 'a', 'b', 'c'});
        uint32_t length = static_cast<uint32_t>(events.size());
        if (chance(5))
            length += below(100);
        else if (chance(5))
            length -= below(length);
        file.insert(file.end(), {'M', 'T', 'r', 'k', static_cast<uint8_t>(length >> 24),
                                 static_cast<uint8_t>(length >> 16),
                                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        file.insert(file.end(), events.begin(), events.end());
    }
    if (chance(10))
        file.resize(file.size() - below(static_cast<uint32_t>(file.size() - 14)));
    return file;
}

}  // namespace

TEST(TightLoop, TakenByPlainReadersOnly)
{
    bytes none;
    observer plain(none.data(), 0);
    general<observer> overridden(none.data(), 0);
#if defined(__GXX_ABI_VERSION) && (defined(__x86_64__) || defined(__i386__))
    EXPECT_TRUE(plain.plainreads());
#endif
    EXPECT_FALSE(overridden.plainreads());
}

// One track of the given events and chunk length (the events' own length
// when 0), nothing after it.
bytes onetrack(const bytes& events, uint32_t length = 0)
{
    if (length == 0)
        length = static_cast<uint32_t>(events.size());
    bytes file = {'M',
                  'T',
                  'h',
                  'd',
                  0,
                  0,
                  0,
                  6,
                  0,
                  0,
                  0,
                  1,
                  0,
                  96,
                  'M',
                  'T',
                  'r',
                  'k',
                  static_cast<uint8_t>(length >> 24),
                  static_cast<uint8_t>(length >> 16),
                  static_cast<uint8_t>(length >> 8),
                  static_cast<uint8_t>(length)};
    for (const uint8_t b : events)
        file.push_back(b);
    return file;
}

TEST(TightLoop, EdgesOfThePreScanAndTheLoop)
{
    const struct {
        const char* name;
        bytes file;
    } cases[] = {
        // Its data look like a note: read as events if the skip were refused.
        {"meta data ending at the end of the file",
         onetrack({0x00, 0xFF, 0x01, 0x04, 0x00, 0x91, 0x3C, 0x40}, 40)},
        {"meta data past the end of the file", onetrack({0x00, 0xFF, 0x01, 0x10, 'a', 'b'}, 40)},
        {"sysex with its length",
         onetrack({0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x00, 0x90, 0x3C, 0x40})},
        {"sysex without its F7",
         onetrack({0x00, 0xF0, 0x03, 0x7E, 0x7F, 0x7F, 0x00, 0x90, 0x3C, 0x40})},
        {"sysex at the end of the file", onetrack({0x00, 0xF0}, 10)},
        {"an event cut by the chunk's end",
         onetrack({0x00, 0x90, 0x3C, 0x40, 0x00, 0x91, 0x3C, 0x40}, 6)},
        {"an event cut by the file's end", onetrack({0x00, 0x90, 0x3C}, 4)},
        {"a delta time cut by the file's end", onetrack({0x81, 0x80}, 4)},
        {"four delta bytes, the last with bit 7",
         onetrack({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40})},
        {"a data byte without running status",
         onetrack({0x00, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x40})},
        {"two channels", onetrack({0x00, 0x90, 0x3C, 0x40, 0x00, 0x91, 0x3C, 0x40})},
        {"a data byte with bit 7", onetrack({0x00, 0x90, 0xBC, 0x40, 0x00, 0x3C, 0xC0})},
        {"tempo 0, then a pause",
         onetrack({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00, 0x83, 0x00, 0x90, 0x3C, 0x40})},
        {"an hour's pause", onetrack({0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x9F, 0x80, 0x00,
                                      0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40})},
        {"a delta of 2^24",
         onetrack({0x88, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40})},
    };
    for (const auto& c : cases) {
        compareall<observer>(c.file, c.name);
        compareall<fullobserver>(c.file, c.name);
    }
}

TEST(TightLoop, GeneratedFilesGiveTheGeneralLoopsCalls)
{
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        const bytes file = generated(seed);
        const std::string name = "seed " + std::to_string(seed);
        compareall<observer>(file, name + ", no deltatime or note handler");
        compareall<deltaobserver>(file, name + ", deltatime handler");
        compareall<noteobserver>(file, name + ", note handlers");
        compareall<fullobserver>(file, name + ", all handlers");
        compare<meddler>(file, name + ", handlers that move the window");
        if (HasFatalFailure())
            return;
    }
}

TEST(TightLoop, RealFilesGiveTheGeneralLoopsCalls)
{
    const std::vector<std::string> files = sharedfiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus or peer suite next to the project";
    for (const std::string& path : files) {
        const bytes file = readfile(path);
        compare<observer>(file, path);
        compare<fullobserver>(file, path);
        if (HasFatalFailure())
            return;
    }
}
