// Real files piped through the writer: every file that reads cleanly is read,
// each event handed to the writer, and the written file read again. Both
// readings must report the same events.
#include "support/files.h"
#include "support/corpus.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Hands every reported event to the writer operation of the same name.
class forwarder : public recorder {
public:
    forwarder(const char* path, midiwriter& w) : recorder(path, nullptr, 0), w_(w) {}

    // The track count goes in as 0 because the writer counts the tracks it starts. CallsComeBack
    // in the events tests calls header(1, 0, 480) and reads back "header 1 2 480".
    void header(int16_t f, uint16_t, int16_t d) override { w_.header(f, 0, d); }
    // Number, length and channel are dropped. The writer takes none of them, and the rewritten
    // chunk may have another length than the one read.
    void trackstart(uint16_t, uint32_t, int16_t) override { w_.trackstart(); }
    void trackend(uint16_t) override { w_.trackend(); }
    void deltatime(uint32_t t) override { w_.deltatime(t); }
    void rawevent(int16_t s, uint16_t l, const uint8_t* d) override { w_.rawevent(s, l, d); }
    // The writer copies from the very file the reader is still reading, so it has to leave the
    // file position where it found it. WriterFromFile::track checks that with ftell.
    void rawfileevent(int16_t s, FILE* f, int32_t p, int32_t l) override
    {
        w_.rawfileevent(s, f, p, l);
    }
    void meta(int16_t t, uint16_t l, const uint8_t* d) override { w_.meta(t, l, d); }
    void metafile(int16_t t, FILE* f, int32_t p, int32_t l) override { w_.metafile(t, f, p, l); }
    void text(int16_t t, uint16_t l, const char*, const uint8_t* d) override { w_.text(t, l, d); }
    // The reader reports endoftrack and then trackend, and both are passed on. The writer must
    // make one end of track out of the two calls, or the second reading would differ from the
    // first.
    void endoftrack() override { w_.endoftrack(); }
    void channelprefix(int16_t c) override { w_.channelprefix(c); }
    void portprefix(int16_t p) override { w_.portprefix(p); }
    void sequencenumber(uint16_t n) override { w_.sequencenumber(n); }
    void smpteoffset(int16_t r, int16_t h, int16_t m, int16_t s, int16_t f, int16_t ff) override
    {
        w_.smpteoffset(r, h, m, s, f, ff);
    }
    void timesignature(int16_t n, uint16_t d, int16_t c, int16_t b) override
    {
        w_.timesignature(n, d, c, b);
    }
    void tempo(int32_t t) override { w_.tempo(static_cast<uint32_t>(t)); }
    void keysignature(int16_t s, int16_t m) override { w_.keysignature(s, m); }
    void programchange(int16_t c, int16_t p) override { w_.programchange(c, p); }
    void control(int16_t c, int16_t n, int16_t v) override { w_.control(c, n, v); }
// Each use defines one override for a call that takes a channel and a value. pitchbendrange fits
// the same shape although it is written as three controller events.
#define TONKIT_FORWARD(name) \
    void name(int16_t c, int16_t v) override { w_.name(c, v); }
    TONKIT_FORWARD(bankselect)
    TONKIT_FORWARD(modulation)
    TONKIT_FORWARD(breath)
    TONKIT_FORWARD(footcontroller)
    TONKIT_FORWARD(portamentotime)
    TONKIT_FORWARD(dataentry)
    TONKIT_FORWARD(volume)
    TONKIT_FORWARD(pan)
    TONKIT_FORWARD(expression)
    TONKIT_FORWARD(bankselectlsb)
    TONKIT_FORWARD(sustain)
    TONKIT_FORWARD(reverb)
    TONKIT_FORWARD(chorus)
    TONKIT_FORWARD(dataincrement)
    TONKIT_FORWARD(datadecrement)
    TONKIT_FORWARD(rpnlsb)
    TONKIT_FORWARD(rpnmsb)
    TONKIT_FORWARD(pitchbendrange)
#undef TONKIT_FORWARD
    void noteon(int16_t c, int16_t n, int16_t v) override { w_.noteon(c, n, v); }
    void noteoff(int16_t c, int16_t n, int16_t v) override { w_.noteoff(c, n, v); }
    void pitchbend(int16_t c, uint16_t v) override { w_.pitchbend(c, v); }
    void polypressure(int16_t c, int16_t n, int16_t p) override { w_.polypressure(c, n, p); }
    void channelpressure(int16_t c, int16_t p) override { w_.channelpressure(c, p); }
    void songposition(uint16_t p) override { w_.songposition(p); }
    void songselect(int16_t s) override { w_.songselect(s); }
    void tunerequest() override { w_.tunerequest(); }
    void timingclock() override { w_.timingclock(); }
    void realtimestart() override { w_.realtimestart(); }
    void realtimecontinue() override { w_.realtimecontinue(); }
    void realtimestop() override { w_.realtimestop(); }
    void activesensing() override { w_.activesensing(); }
    void sysex(uint16_t l, const uint8_t* d) override { w_.sysex(l, d); }
    void sysexfile(FILE* f, int32_t p, int32_t l) override { w_.sysexfile(f, p, l); }
    void xgon() override { w_.xgon(); }
    void gmon() override { w_.gmon(); }
    void gsreset() override { w_.gsreset(); }
    void gsexit() override { w_.gsexit(); }
    // Nothing is left to write here: the output is completed when roundtrip's block ends and the
    // writer is destroyed.
    void endofmidi() override {}
    void largepause(uint32_t) override {}

private:
    // Not owned. The writer must outlive the forwarder, which roundtrip ensures by declaring it
    // first.
    midiwriter& w_;
};

// The reported events of a file, with what may differ between two encodings
// of the same events taken out: chunk lengths, positions of data left in
// the file, and whether a pitch bend range arrived as one call.
std::vector<std::string> events(const char* path, bool& clean)
{
    // The list is returned even when clean ends up false, so a caller has to look at clean before
    // relying on the events.
    recorder r(path, nullptr, 0);
    clean = r.readmidi() == 1;
    std::vector<std::string> out;
    for (const std::string& line : r.calls) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // One such line is enough to mark the whole file as not clean.
        if (line.rfind("warning", 0) == 0 || line.rfind("error", 0) == 0 ||
            line.rfind("largepause", 0) == 0)
            clean = false;
        int a = 0, b = 0;
        const auto starts = [&](const char* word) { return line.rfind(word, 0) == 0; };
        // "trackstart 1 59 -1" becomes "trackstart 1 -1": %*u reads the length without storing or
        // counting it, so two conversions mean success. A line that does not parse falls through
        // to the last branch and is kept unchanged.
        if (starts("trackstart ") &&
            std::sscanf(line.c_str(), "trackstart %d %*u %d", &a, &b) == 2) {
            out.push_back("trackstart " + std::to_string(a) + " " + std::to_string(b));
        } else if (starts("sysexfile ") && std::sscanf(line.c_str(), "sysexfile %*d %d", &a) == 1) {
            out.push_back("sysex of " + std::to_string(a));
        } else if (starts("metafile ") &&
                   std::sscanf(line.c_str(), "metafile %x %*d %d", &b, &a) == 2) {
            // Here b holds the type, read as hexadecimal, and a the length. A line "metafile 7f
            // 100 2000" gives "meta 127 of 2000".
            out.push_back("meta " + std::to_string(b) + " of " + std::to_string(a));
        } else if (starts("pitchbendrange ") &&
                   std::sscanf(line.c_str(), "pitchbendrange %d %d", &a, &b) == 2) {
            // The single call is spelled out as the controllers the writer emits for it, with the
            // zero times between them. "pitchbendrange 2 12" becomes rpnmsb 2 0, rpnlsb 2 0 and
            // dataentry 2 12, so both forms compare equal. The time before the first one already
            // has its own line.
            out.push_back("rpnmsb " + std::to_string(a) + " 0");
            out.push_back("deltatime 0");
            out.push_back("rpnlsb " + std::to_string(a) + " 0");
            out.push_back("deltatime 0");
            out.push_back("dataentry " + std::to_string(a) + " " + std::to_string(b));
        } else {
            out.push_back(line);
        }
    }
    return out;
}

// It must return void, since GTEST_SKIP and ASSERT_EQ both leave the function with a plain return.
void roundtrip(const std::string& dir)
{
    const std::vector<std::string> files = midifiles(dir);
    if (files.empty())
        GTEST_SKIP() << "no files in " << dir;
    int compared = 0;
    for (const std::string& path : files) {
        bool clean = false;
        const std::vector<std::string> before = events(path.c_str(), clean);
        if (!clean)
            continue;
        tempfile out;
        {
            // The block ends before the output is read, because destroying the writer is what
            // completes the file.
            midiwriter w(out.path());
            forwarder f(path.c_str(), w);
            ASSERT_EQ(f.readmidi(), 1) << path;
        }
        bool again = false;
        const std::vector<std::string> after = events(out.path(), again);
        // These checks do not stop the loop, so one bad file does not hide the results of the
        // files after it.
        EXPECT_TRUE(again) << path;
        EXPECT_EQ(after, before) << path;
        ++compared;
    }
    // Without this, a directory in which every file was passed over as not clean would count as a
    // success.
    EXPECT_GT(compared, 0);
    std::printf("%d of %zu files compared\n", compared, files.size());
}

TEST(WriterCorpus, EventsSurviveRewriting) { roundtrip(TONKIT_CORPUS_DIR); }

TEST(WriterCorpus, PeerFilesSurviveRewriting)
{
    roundtrip(std::string(TONKIT_PEER_DIR) + "/test-midi-files/midi");
}

}  // namespace
