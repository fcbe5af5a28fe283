// Real time beside tick time: exact figures with the remainder carried.
#include "support/files.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

namespace {

// A reader whose tempo and division are set as a header would set them.
struct timer : recorder {
    // The base gets null for its file arguments, so nothing is parsed; the three timing fields are
    // filled in by hand instead.
    timer(int16_t division, int32_t tempo) : recorder(nullptr, nullptr, 0)
    {
        unitsperbeat_ = division;
        // The divisor that turns ticks times tempo into milliseconds: 96 gives 96000, and
        // msecremainder_ counts in 96000ths of a millisecond.
        tickscale_ = static_cast<int32_t>(division) * 1000;
        msperbeat_ = tempo;
    }
    // Moves the clock by one delta. addticks gets only the delta and the two time fields, so
    // ticks_ is moved here to keep the two in step.
    void advance(uint32_t delta)
    {
        ticks_ += delta;
        addticks(delta, msec_, msecremainder_);
    }
    uint32_t remainder() const { return msecremainder_; }
    bool stopping() const { return stoptrack_ != 0; }
};

}  // namespace

TEST(Addticks, ExactFigures)
{
    // One tick at 96 and 500000 is 500000 / 96000: 5 ms, remainder 20000. The pause rows count
    // only whole milliseconds per tick and clear the remainder: 720000 * 5 is 3600000, an hour,
    // where the exact time would be 3750000. One tick less makes 3599995 by that count, so there
    // is no pause and the exact figure stands.
    const struct {
        int16_t division;
        int32_t tempo;
        std::vector<uint32_t> deltas;
        uint32_t msec, remainder;
        bool pause;
    } cases[] = {
        {96, 500000, {1}, 5, 20000, false},
        {96, 500000, {1, 1, 1}, 15, 60000, false},
        {96, 500000, {96}, 500, 0, false},
        {480, 500000, {480}, 500, 0, false},
        {480, 500000, {1}, 1, 20000, false},
        {96, 500000, {719999}, 3749994, 76000, false},
        {96, 500000, {720000}, 3600000, 0, true},
        {960, 500000, {5000000}, 2604166, 640000, false},  // q is 0: never a pause
        {96, 0, {1000}, 0, 0, false},                      // tempo 0: time stands still
        {0, 500000, {1000}, 0, 0, false},                  // division 0: unchanged, no pause
        {96, 500000, {0x01000000}, 0x01000000u * 5u, 0, true},
    };
    for (const auto& c : cases) {
        timer k(c.division, c.tempo);
        for (uint32_t d : c.deltas)
            k.advance(d);
        EXPECT_EQ(k.msec(), c.msec) << c.division << " " << c.deltas[0];
        EXPECT_EQ(k.remainder(), c.remainder) << c.division << " " << c.deltas[0];
        EXPECT_EQ(k.stopping(), c.pause) << c.division << " " << c.deltas[0];
        // A pause leaves exactly one recorded call, and the other cases leave none.
        EXPECT_EQ(k.calls.size(), c.pause ? 1u : 0u);
        // The exact time: the ticks' microseconds, rounded down once.
        if (!c.pause && c.division != 0) {
            uint64_t sum = 0;
            for (uint32_t d : c.deltas)
                sum += d;
            // The 64-bit sum keeps the product whole: 5000000 ticks at 500000 is far past 32 bits.
            const uint64_t micros = sum * static_cast<uint32_t>(c.tempo) / c.division;
            EXPECT_EQ(k.micros(), micros) << c.division << " " << c.deltas[0];
            EXPECT_NEAR(k.seconds(), static_cast<double>(sum) * c.tempo / c.division / 1e6, 1e-9);
        }
    }
}

// 97 and 499999 leave a remainder from the very first tick: 499999 / 97000 is 5, remainder 14999.
// Any loss in carrying it would show in a later sum.
TEST(Addticks, MatchesTheWideFormulaForAwkwardTempos)
{
    // msec * scale + remainder must equal the exact sum of delta * tempo.
    timer k(97, 499999);
    uint64_t exact = 0;
    for (uint32_t d : {1u, 7u, 96u, 1000u, 12345u, 65535u, 3u}) {
        k.advance(d);
        exact += static_cast<uint64_t>(d) * 499999;
        EXPECT_EQ(static_cast<uint64_t>(k.msec()) * 97000 + k.remainder(), exact);
        // With the remainder below the scale, the sum above has only one possible split, so msec
        // is the exact time rounded down.
        EXPECT_LT(k.remainder(), 97000u);
        EXPECT_EQ(k.micros(), exact / 97);  // microseconds: exact / division
        EXPECT_NEAR(k.seconds(), static_cast<double>(exact) / 97e6, 1e-9);
    }
}

TEST(Msectoticks, ForwardAndBackward)
{
    timer k(96, 500000);
    EXPECT_EQ(k.msectoticks(500, 0), 96u);
    k.advance(96);
    EXPECT_EQ(k.msectoticks(0, 0), 0u);
    // Conversion starts from the current position, tick 96 at 500 ms: another 500 ms is 96 more
    // ticks.
    EXPECT_EQ(k.msectoticks(1000, 0), 192u);
    EXPECT_EQ(k.msectoticks(500, 0), 96u);
    k.advance(1);  // 505 ms + 20000
    // The second argument is a remainder in the same unit as msecremainder_: 510 * 96000 + 40000
    // is 49000000, which is 98 ticks of 500000.
    EXPECT_EQ(k.msectoticks(510, 40000), 98u);
    EXPECT_EQ(k.msectoticks(500, 0), 96u);

    timer still(96, 0);
    EXPECT_EQ(still.msectoticks(1000, 0), 0u) << "tempo 0 must not loop or divide by zero";
}

TEST(Conversions, TicksAndMicros)
{
    timer k(96, 500000);
    // The length of a tick is rounded down before multiplying: 500000 / 96 is 5208, times 96 is
    // 499968, not 500000.
    EXPECT_EQ(k.tickstomicros(96, 500000), 499968u);
    // The expected product is itself computed in 32-bit unsigned arithmetic, so 5000000000 wraps
    // to 705032704.
    EXPECT_EQ(k.tickstomicros(960000, 500000), 500000u * 10000u);
    EXPECT_EQ(k.microstoticks(500000, 500000), 96u);
    // 1000 microseconds are 0.192 of a tick, rounded down to 0.
    EXPECT_EQ(k.microstoticks(1000, 500000), 0u);
    EXPECT_EQ(k.microstoticks(250000, 500000), 48u);

    timer zero(0, 500000);
    // EXPECT_DEATH runs the call in a child process and matches its error output, so the abort
    // does not end the test program.
    EXPECT_DEATH(zero.tickstomicros(1, 1), "Assertion failed: unitsperbeat_ != 0, file TONKIT");
    EXPECT_DEATH(zero.microstoticks(1, 1), "Assertion failed: unitsperbeat_ != 0, file TONKIT");
    EXPECT_DEATH(k.microstoticks(1, 0), "Assertion failed: msperbeat > 0, file TONKIT");
}

// msec() drops the fraction that micros() and seconds() keep.
TEST(Addticks, ExactTimeKeepsWhatMsecDrops)
{
    // Division 96 at 120 bpm: a tick is 5208.33 microseconds.
    tempfile f(smf(bytes{0x01, 0xF8, 0x02, 0xF8} + eot));
    // Samples all three clocks inside the handler, while the parse stands at that event's time.
    struct timed : recorder {
        using recorder::recorder;
        std::vector<std::string> at;
        void timingclock() override
        {
            char b[64];
            std::snprintf(b, sizeof b, "%u %llu %.6f", msec(),
                          static_cast<unsigned long long>(micros()), seconds());
            at.emplace_back(b);
        }
    } r(f.path(), nullptr, 0);
    ASSERT_EQ(r.readmidi(), 1);
    // The clocks fall at ticks 1 and 3. Three ticks are exactly 15625 microseconds; adding 5208
    // three times would give 15624.
    EXPECT_EQ(r.at, (std::vector<std::string>{"5 5208 0.005208", "15 15625 0.015625"}));
}

TEST(Addticks, TempoChangeGovernsTheNextDelta)
{
    // 96 ticks at 120 bpm, a tempo change to 60 bpm, then 96 more ticks.
    tempfile f(
        smf(bytes{0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x60, 0xF8, 0x00, 0xFF, 0x2F, 0x00}));
    struct timed : recorder {
        using recorder::recorder;
        std::vector<uint32_t> at;
        std::vector<uint64_t> exact;
        void tempo(int32_t) override { note(); }
        void timingclock() override { note(); }
        // Shared by both handlers, so the sample taken at the tempo event shows the time before
        // the new tempo has any effect.
        void note()
        {
            at.push_back(msec());
            exact.push_back(micros());
        }
    } r(f.path(), nullptr, 0);
    ASSERT_EQ(r.readmidi(), 1);
    EXPECT_EQ(r.at, (std::vector<uint32_t>{500, 1500}));
    // 500000 + 1000000. Multiplying all 192 ticks by the latest tempo would give 2000000, so time
    // before the change must be kept as it was.
    EXPECT_EQ(r.exact, (std::vector<uint64_t>{500000, 1500000}));
    EXPECT_EQ(r.msperbeat(), 1000000);
}
