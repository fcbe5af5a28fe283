// Hostile inputs: every one must be read to a result without a sanitizer
// report, with progress in 0..100, and with no more memory than the window
// (or, in stream mode 1, the file itself) plus the C library's own FILE.
#include "support/files.h"
#include "support/quiet.h"

#include <tonkit/tonkit.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define TONKIT_HOSTILE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONKIT_HOSTILE_ASAN 1
#endif
#endif

#ifdef TONKIT_HOSTILE_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the program holds on the heap right now.
size_t heapbytes()
{
#ifdef TONKIT_HOSTILE_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// fopen's FILE and its stdio buffer, with room to spare.
constexpr size_t stdioslack = 16384;

// Samples the heap in every handler the parse passes through and records
// what the handlers are promised.
class watcher : public midireader {
public:
    using midireader::midireader;
    // Taken before the stream opens, so the window counts against the bound.
    static size_t startheap;
    size_t baseline = startheap;
    size_t peak = 0;
    int errors = 0, warnings = 0, badprogress = 0;
    int metas = 0, metafiles = 0, sysexes = 0, sysexfiles = 0, texts = 0;
    int largepauses = 0, tracksended = 0;
    std::vector<uint16_t> denominators;
    std::vector<int16_t> prefixes;

    void sample()
    {
        const size_t now = heapbytes();
        if (now > baseline && now - baseline > peak)
            peak = now - baseline;
    }
    void error(const char*) override { ++errors, sample(); }
    void warning(const char*) override { ++warnings, sample(); }
    void progress(int16_t p) override
    {
        if (p < 0 || p > 100)
            ++badprogress;
        sample();
    }
    void meta(int16_t, uint16_t l, const uint8_t* d) override { ++metas, touch(l, d); }
    void text(int16_t, uint16_t l, const char*, const uint8_t* d) override { ++texts, touch(l, d); }
    void sysex(uint16_t l, const uint8_t* d) override { ++sysexes, touch(l, d); }
    void rawevent(int16_t, uint16_t l, const uint8_t* d) override { touch(l, d); }
    void metafile(int16_t, FILE*, int32_t, int32_t) override { ++metafiles, sample(); }
    void sysexfile(FILE*, int32_t, int32_t) override { ++sysexfiles, sample(); }
    void timesignature(int16_t, uint16_t d, int16_t, int16_t) override
    {
        denominators.push_back(d);
    }
    void channelprefix(int16_t c) override { prefixes.push_back(c); }
    void largepause(uint32_t) override { ++largepauses; }
    void trackend(uint16_t) override { ++tracksended, sample(); }
    void noteon(int16_t, int16_t, int16_t) override { sample(); }
    // Every byte a handler is promised is read, so a pointer out of bounds
    // shows in the sanitizer build.
    unsigned sum = 0;
    void touch(uint16_t l, const uint8_t* d)
    {
        for (uint16_t i = 0; i < l; ++i)
            sum += d[i];
        sample();
    }
};

enum class source { memory, mode0, mode1 };
const char* name(source s)
{
    return s == source::memory ? "memory" : s == source::mode0 ? "mode 0" : "mode 1";
}

size_t watcher::startheap = 0;

// Reads content from the given source and hands the watcher to check.
void readwith(source s, const bytes& content, const std::function<void(int, watcher&)>& check,
              uint16_t mask = 0)
{
    SCOPED_TRACE(name(s));
    if (s == source::memory) {
        uint8_t* block = static_cast<uint8_t*>(std::malloc(content.size() ? content.size() : 1));
        if (!content.empty())
            std::memcpy(block, content.data(), content.size());
        watcher::startheap = heapbytes();
        watcher w(block, static_cast<int32_t>(content.size()), 1);
        w.setrawmask(mask);
        const int result = w.readmidi();
        EXPECT_LE(w.peak, stdioslack);
        check(result, w);
        return;
    }
    tempfile f(content);
    watcher::startheap = heapbytes();
    watcher w(f.path(), nullptr, s == source::mode0 ? 0 : 1);
    w.setrawmask(mask);
    const int result = w.readmidi();
    const size_t window =
        s == source::mode1 && content.size() <= midistream::maxwhole ? content.size() : 1024;
    EXPECT_LE(w.peak, window + stdioslack);
    check(result, w);
}

void readall(const bytes& content, const std::function<void(int, watcher&)>& check,
             uint16_t mask = 0)
{
    for (source s : {source::memory, source::mode0, source::mode1})
        readwith(s, content, check, mask);
}

void expectsane(watcher& w) { EXPECT_EQ(w.badprogress, 0); }

bytes filler(size_t n, uint8_t value = 'x') { return bytes(n, value); }

// A valid two-track file of a little over 3 KB with every kind of event:
// channel messages with and without running status, the registered
// parameter sequence, text, tempo, time and key signatures, a known and an
// unknown sysex, one longer than the window, and a meta event longer than it.
bytes richfile()
{
    bytes t1 = {0x00, 0xFF, 0x03, 0x04, 'l',  'e',  'a',  'd',  0x00, 0xFF, 0x51, 0x03, 0x07,
                0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x59,
                0x02, 0xFD, 0x01, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0xB0,
                0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02, 0x00, 0xC0, 0x05,
                0x00, 0x90, 0x3C, 0x64, 0x30, 0x3E, 0x64, 0x30, 0x3C, 0x00, 0x00, 0x3E, 0x00,
                0x10, 0xE0, 0x00, 0x40, 0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7};
    // A sysex and a meta event longer than the 1024-byte window.
    bytes longsysex = filler(1500, 0x11);
    longsysex.push_back(0xF7);
    t1 = t1 + bytes{0x00, 0xF0} + varlen(static_cast<uint32_t>(longsysex.size())) + longsysex;
    t1 = t1 + bytes{0x00, 0xFF, 0x01} + varlen(1200) + filler(1200);
    t1 = t1 + bytes{0x00, 0xFF, 0x2F, 0x00};
    bytes t2 = {0x00, 0xFF, 0x21, 0x01, 0x00, 0x00, 0x99, 0x24, 0x40, 0x60, 0x89, 0x24,
                0x00, 0x00, 0xF8, 0x00, 0xF2, 0x01, 0x02, 0x00, 0xFF, 0x2F, 0x00};
    return mthd(1, 2, 96) + mtrk(t1) + mtrk(t2);
}

TEST(Hostile, RichFileReadsInEverySource)
{
    const bytes file = richfile();
    readall(file, [](int result, watcher& w) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(w.errors, 0);
        EXPECT_EQ(w.tracksended, 2);
        // The short one and the long one (in the file through a 1024-byte
        // window); GM System On goes to gmon.
        EXPECT_EQ(w.sysexes + w.sysexfiles, 2);
        expectsane(w);
    });
}

TEST(Hostile, TruncationAtEveryOffsetFailsCleanly)
{
    const bytes file = richfile();
    for (size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE("truncated to " + std::to_string(n) + " bytes");
        const bytes cut(file.begin(), file.begin() + static_cast<long>(n));
        readall(cut, [n](int result, watcher& w) {
            EXPECT_EQ(result, 0);
            // An empty block is no source and says nothing; everything else
            // is reported.
            if (n > 0) {
                EXPECT_GE(w.errors, 1);
            }
            expectsane(w);
        });
        if (HasFailure())
            break;
    }
}

struct hostilecase {
    const char* name;
    bytes content;
    int result;
};

// Files whose fields promise far more than the file holds, or values at the
// edges of their ranges.
std::vector<hostilecase> hostilecases()
{
    const bytes note = {0x00, 0x90, 0x3C, 0x64};
    std::vector<hostilecase> cases = {
        {"header length FFFFFFFF",
         bytes{'M', 'T', 'h', 'd', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 96} + mtrk(eot), 0},
        {"header length 7FFFFFFF",
         bytes{'M', 'T', 'h', 'd', 0x7F, 0xFF, 0xFF, 0xFF, 0, 1, 0, 1, 0, 96} + mtrk(eot), 0},
        {"track length FFFFFFFF",
         mthd(0, 1, 96) + bytes{'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF} + note + eot, 0},
        {"track length 80000000",
         mthd(0, 1, 96) + bytes{'M', 'T', 'r', 'k', 0x80, 0, 0, 0} + note + eot, 0},
        {"track length past the end by one",
         mthd(0, 1, 96) + bytes{'M', 'T', 'r', 'k', 0, 0, 0, 9} + note + eot, 0},
        // A meta event longer than the file goes to metafile and ends its
        // track at the chunk's end, where the next track is read as usual.
        {"meta length FFFFFFF", smf(bytes{0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'a'} + eot), 1},
        {"meta length with a fifth byte",
         smf(bytes{0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F} + eot), 1},
        // Found by fuzzing: the read position lands past the end of the file
        // inside a track that claims more, and progress must stay at 100.
        {"meta past the end in a track past the end",
         mthd(0, 1, 96) + bytes{'M', 'T', 'r', 'k', 0, 0, 1, 9, 0x00, 0xFF, 0x03, 0x72}, 0},
        {"meta length FFFFFFF, then a track",
         mthd(1, 2, 96) + mtrk(bytes{0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'a'} + eot) +
             mtrk(eot),
         1},
        {"sysex length FFFFFFF without F7",
         smf(bytes{0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3} + eot), 0},
        {"sysex length FFFFFFF with a late F7",
         smf(bytes{0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 0xF7} + eot), 1},
        {"sysex without terminator", smf(bytes{0x00, 0xF0, 0x03, 0x01, 0x02, 0x03} + eot), 0},
        {"sysex terminator only past the track",
         mthd(0, 1, 96) + mtrk({0x00, 0xF0, 0x01, 0x02}) + bytes{0xF7}, 0},
        {"delta FFFFFFF", smf(bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64} + eot), 1},
        {"delta whose fourth byte has bit 7",
         smf(bytes{0x80, 0x80, 0x80, 0x81, 0x90, 0x3C, 0x64} + eot), 1},
        {"long delta whose fourth byte has bit 7",
         smf(bytes{0x81, 0x81, 0x81, 0x81, 0x90, 0x3C, 0x64} + eot), 1},
        {"fourth varlen byte with bit 7, then a data byte",
         smf(bytes{0x81, 0x81, 0x81, 0x81, 0x01} + eot), 0},
        {"32767 tracks announced, one there", mthd(1, 32767, 96) + mtrk(eot), 0},
        // The count is unsigned: 65535 tracks are looked for, not none.
        {"FFFF tracks announced, one there", mthd(1, 0xFFFF, 96) + mtrk(eot), 0},
        {"tempo 0",
         smf(bytes{0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x60, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C,
                   0} +
             eot),
         1},
        {"tempo FFFFFF, long pause",
         smf(bytes{0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x8F, 0xFF, 0xFF, 0x7F, 0x90, 0x3C,
                   0x64} +
             eot),
         1},
        {"division 0", smf(note + bytes{0x83, 0x60, 0x80, 0x3C, 0x00} + eot, 0, 0), 1},
        {"division with bit 15", smf(note + bytes{0x83, 0x60, 0x80, 0x3C, 0x00} + eot, 0, 0xE250),
         1},
        {"division 8000",
         smf(note + bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x00} + eot, 0, 0x8000), 1},
        {"time signature exponents",
         smf(bytes{0x00, 0xFF, 0x58, 0x04, 4,    15,   24,   8,    0x00, 0xFF, 0x58, 0x04,
                   4,    16,   24,   8,    0x00, 0xFF, 0x58, 0x04, 4,    255,  24,   8} +
             eot),
         1},
        {"channel prefix 255", smf(bytes{0x00, 0xFF, 0x20, 0x01, 0xFF} + eot), 1},
        {"format FFFF", mthd(0xFFFF, 1, 96) + mtrk(eot), 0},
        {"header length 5", bytes{'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 0, 0, 1, 0} + mtrk(eot), 0},
        {"only a tag", bytes{'M', 'T', 'h', 'd'}, 0},
        {"tag at the end of the search range", filler(1020, 0) + mthd(0, 1, 96) + mtrk(eot), 1},
        {"track tag missing", mthd(0, 1, 96) + bytes{'M', 'T', 'r', 'x', 0, 0, 0, 4} + eot, 0},
        {"data byte without running status", smf(bytes{0x00, 0x3C, 0x64} + eot), 0},
        {"undefined system byte", smf(bytes{0x00, 0xF4} + eot), 0},
        {"running status across a sysex",
         smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x00} + eot), 1},
        {"registered parameter cut short", smf(bytes{0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64}), 0},
    };
    // Events as long as the window, one byte less, one more; each sits where
    // the rest of the file is longer than the window.
    for (uint32_t n : {1023u, 1024u, 1025u}) {
        bytes sysex = filler(n - 1, 0x22);
        sysex.push_back(0xF7);
        cases.push_back({"sysex as long as the window, give or take one",
                         smf(bytes{0x00, 0xF0} + varlen(n) + sysex + eot) + filler(1100, 0), 1});
        cases.push_back(
            {"meta as long as the window, give or take one",
             smf(bytes{0x00, 0xFF, 0x7F} + varlen(n) + filler(n) + eot) + filler(1100, 0), 1});
        cases.push_back({"sysex without length field, as long as the window",
                         smf(bytes{0x00, 0xF0} + filler(n - 1, 0x33) + bytes{0xF7} + eot), 1});
    }
    // Thousands of real tracks.
    bytes many = mthd(1, 5000, 96);
    for (int i = 0; i < 5000; ++i)
        many = many + mtrk(note + bytes{0x60, 0x80, 0x3C, 0x00} + eot);
    cases.push_back({"5000 tracks", many, 1});
    return cases;
}

TEST(Hostile, TableOfHostileFiles)
{
    for (const hostilecase& c : hostilecases()) {
        SCOPED_TRACE(c.name);
        readall(c.content, [&c](int result, watcher& w) {
            EXPECT_EQ(result, c.result);
            if (c.result == 0) {
                EXPECT_GE(w.errors, 1);
            }
            expectsane(w);
        });
        // The raw paths (every bit but the track skip) cover the same bytes
        // differently and come to the same result.
        readall(
            c.content,
            [&c](int result, watcher& w) {
                EXPECT_EQ(result, c.result);
                expectsane(w);
            },
            0x07FD);
    }
}

// The copier and the merger over the same table: the copier holds two
// windows (its own and the writer's), the merger adds 17 bytes of arrays per
// announced track; a copy of a file that parsed must parse too.
template <class base>
class heapwatch : public base {
public:
    using base::base;
    size_t baseline = watcher::startheap;
    size_t peak = 0;
    int badprogress = 0;
    void sample()
    {
        const size_t now = heapbytes();
        if (now > baseline && now - baseline > peak)
            peak = now - baseline;
    }
    void error(const char*) override { sample(); }
    void warning(const char*) override { sample(); }
    void largepause(uint32_t) override { sample(); }
    void progress(int16_t p) override
    {
        if (p < 0 || p > 100)
            ++badprogress;
        sample();
    }
    void endofmidi() override { sample(); }
};

int announcedtracks(const bytes& content)
{
    // Only for the table's files, whose header stands at offset 0 or 1020.
    for (size_t at = 0; at + 14 <= content.size() && at <= 1020; ++at)
        if (std::memcmp(&content[at], "MThd", 4) == 0)
            return content[at + 10] << 8 | content[at + 11];
    return 0;
}

void copyandmerge(const bytes& content)
{
    tempfile source(content), target;
    int copied;
    {
        watcher::startheap = heapbytes();
        quiet<midiwriter> writer(target.path());
        heapwatch<midicopier> copier(source.path(), nullptr);
        copier.setwriter(&writer);
        copied = copier.readmidi();
        EXPECT_EQ(copier.badprogress, 0);
        EXPECT_LE(copier.peak, 2 * 1024 + 2 * stdioslack);
    }
    watcher copy(target.path(), nullptr, 0);
    if (copied) {
        EXPECT_EQ(copy.readmidi(), 1) << "the copy does not parse";
    }

    const int tracks = announcedtracks(content);
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE("merger, mode " + std::to_string(mode));
        watcher::startheap = heapbytes();
        heapwatch<midimerger> merger(source.path(), nullptr, mode);
        merger.readmidi();
        EXPECT_EQ(merger.badprogress, 0);
        const size_t window =
            mode == 1 && content.size() <= midistream::maxwhole ? content.size() : 1024;
        EXPECT_LE(merger.peak,
                  window + 17 * static_cast<size_t>(tracks > 0 ? tracks : 0) + stdioslack);
    }
}

TEST(Hostile, CopierAndMergerOverTheTable)
{
    for (const hostilecase& c : hostilecases()) {
        SCOPED_TRACE(c.name);
        copyandmerge(c.content);
    }
    const bytes file = richfile();
    for (size_t n = 0; n <= file.size(); n += 7) {
        SCOPED_TRACE("truncated to " + std::to_string(n) + " bytes");
        copyandmerge(bytes(file.begin(), file.begin() + static_cast<long>(n)));
    }
}

// Found by fuzzing the copier: a note whose first data byte has bit 7 set
// (the reader warns and delivers it) was written under running status, and
// the copy then read that byte as a status.
TEST(Hostile, CopiedNoteDataWithBit7KeepsItsStatus)
{
    const bytes source = smf(bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0xB5, 0x40, 0x00, 0x80, 0x3C,
                                   0x00, 0x00, 0x80, 0xB5, 0x00} +
                             eot);
    for (uint16_t mask : {0x0000, 0x0010}) {
        SCOPED_TRACE("mask " + std::to_string(mask));
        tempfile in(source), out;
        {
            quiet<midiwriter> writer(out.path());
            heapwatch<midicopier> copier(in.path(), nullptr);
            copier.setwriter(&writer);
            copier.setrawmask(mask);
            ASSERT_EQ(copier.readmidi(), 1);
        }
        watcher copy(out.path(), nullptr, 0);
        EXPECT_EQ(copy.readmidi(), 1);
        EXPECT_EQ(copy.errors, 0);
        EXPECT_EQ(copy.warnings, 2);  // the two notes 0xB5, each read once
    }
}

TEST(Hostile, EdgeValuesArriveAsDocumented)
{
    readall(smf(bytes{0x00, 0xFF, 0x58, 0x04, 4, 15,  24, 8, 0x00, 0xFF, 0x58, 0x04, 4,   16, 24, 8,
                      0x00, 0xFF, 0x58, 0x04, 4, 255, 24, 8, 0x00, 0xFF, 0x20, 0x01, 0xFF} +
                eot),
            [](int result, watcher& w) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(w.denominators, (std::vector<uint16_t>{32768, 0, 0}));
                EXPECT_EQ(w.prefixes, (std::vector<int16_t>{255}));
            });
    readall(smf(bytes{0x81, 0x81, 0x81, 0x81, 0x90, 0x3C, 0x64} + eot), [](int result, watcher& w) {
        // 0x204081 ticks at division 96: an hour and more, so a large pause.
        EXPECT_EQ(result, 1);
        EXPECT_EQ(w.largepauses, 1);
        EXPECT_EQ(w.errors, 0);
    });
}

TEST(Hostile, WindowSizedEventsChooseTheirDelivery)
{
    // In stream mode 0 the window is 1024 bytes: a sysex fits only below
    // that, a decoded meta event up to it.
    struct {
        uint32_t n;
        int sysexes, sysexfiles, metas, metafiles;
    } want[] = {{1023, 1, 0, 1, 0}, {1024, 0, 1, 1, 0}, {1025, 0, 1, 0, 1}};
    for (const auto& c : want) {
        SCOPED_TRACE(std::to_string(c.n) + " bytes");
        bytes sysex = filler(c.n - 1, 0x22);
        sysex.push_back(0xF7);
        const bytes file = smf(bytes{0x00, 0xF0} + varlen(c.n) + sysex + bytes{0x00, 0xFF, 0x7F} +
                               varlen(c.n) + filler(c.n) + eot) +
                           filler(1100, 0);
        readwith(source::mode0, file, [&c](int result, watcher& w) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(w.sysexes, c.sysexes);
            EXPECT_EQ(w.sysexfiles, c.sysexfiles);
            EXPECT_EQ(w.metas, c.metas);
            EXPECT_EQ(w.metafiles, c.metafiles);
        });
    }
}

}  // namespace
