// Track and event decoding: each case is the event bytes of one track and
// the handler calls they produce.
#include "support/files.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using calls = std::vector<std::string>;

namespace {

// Reads a one-track file made of events and returns the calls between
// trackstart and trackend, followed by "result N" of readmidi.
calls trackcalls(const bytes& events, uint16_t mask = 0)
{
    // Declared before the reader, so the reader is destroyed first and the temporary file outlives
    // it.
    tempfile f(smf(events));
    recorder r(f.path(), nullptr, 0);
    // Must come before readmidi, because the mask decides which handler an event reaches and
    // whether it is decoded at all.
    r.setrawmask(mask);
    // Keeps trackstart and trackend out of the log, so only the header calls and endofmidi are
    // left to filter below.
    r.logtracks = false;
    const int result = r.readmidi();
    calls out;
    for (const std::string& c : r.calls)
        if (c.rfind("header", 0) != 0 && c != "endofmidi")
            out.push_back(c);
    // Placed last so that one list comparison checks both the calls and the outcome: 1 for a
    // completed read, 0 for a failed one.
    out.push_back("result " + std::to_string(result));
    return out;
}

// The fields are filled by position in the tables below, so their order must stay as it is. The
// events include the end-of-track event unless a case is about its absence.
struct eventcase {
    const char* name;
    bytes events;
    // Bits for setrawmask. In the cases here 0x0001 sends controllers to control() alone, 0x0004
    // leaves meta events undecoded, 0x0008 turns off the matching of known system exclusive
    // messages, 0x0010 gives notes raw, 0x03F0 gives the channel messages raw, and 0x0400 gives
    // system, meta and unmatched system exclusive events raw.
    uint16_t mask;
    calls want;
};

// Without this GoogleTest would print the byte and call vectors of a failing case in full.
void PrintTo(const eventcase& c, std::ostream* os) { *os << c.name; }

// One fixture and one test body serve the three tables below, which are instantiated as Events,
// Meta and Sysex.
class Decoding : public testing::TestWithParam<eventcase> {};

TEST_P(Decoding, Calls)
{
    EXPECT_EQ(trackcalls(GetParam().events, GetParam().mask), GetParam().want);
}

// Controllers 101 and 100 with value 0, then controller 6 with value 2, all on channel 0 with zero
// delta times and a status byte each. The reader folds the three into pitchbendrange 0 2. It must
// stand before the tables that use it, because objects in one source file are initialized in order
// of definition.
const bytes rpn = {0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02};

// Data bytes combine low part first: a pitch bend of 00 40 is 0x40 * 128 = 8192. With running
// status, 10 3C 00 after a 90 event is delta 16, note 60, velocity 0, and so a note off. The
// lookahead cases each break one condition of the rpn sequence and expect the single calls back.
// Delta 87 FF FF 7F is 16777215: it is reported and its event still delivered before the track
// ends. Delta 88 80 80 00 is 16777216 and ends the track before its event. Both count as success.
const eventcase decodingcases[] = {
    {"running_status_and_velocity_zero",
     bytes{0x00, 0x90, 0x3C, 0x64, 0x10, 0x3C, 0x00, 0x00, 0x80, 0x3E, 0x40} + eot,
     0,
     {"deltatime 0", "noteon 0 60 100", "deltatime 16", "noteoff 0 60 0", "deltatime 0",
      "noteoff 0 62 64", "deltatime 0", "endoftrack", "result 1"}},
    {"every_channel_message",
     bytes{0x00, 0xA3, 0x3C, 0x10, 0x00, 0xC3, 0x05, 0x00, 0xD3, 0x22, 0x00,
           0xE3, 0x00, 0x40, 0x00, 0xE3, 0x7F, 0x7F, 0x00, 0xB3, 0x50, 0x01} +
         eot,
     0,
     {"deltatime 0", "polypressure 3 60 16", "deltatime 0", "programchange 3 5", "deltatime 0",
      "channelpressure 3 34", "deltatime 0", "pitchbend 3 8192", "deltatime 0", "pitchbend 3 16383",
      "deltatime 0", "control 3 80 1", "deltatime 0", "endoftrack", "result 1"}},
    {"controller_shortcuts",
     bytes{0x00, 0xB1, 0x00, 0x01, 0x00, 0xB1, 0x07, 0x64, 0x00, 0xB1,
           0x40, 0x7F, 0x00, 0xB1, 0x64, 0x00, 0x00, 0xB1, 0x65, 0x03} +
         eot,
     0,
     {"deltatime 0", "bankselect 1 1", "deltatime 0", "volume 1 100", "deltatime 0",
      "sustain 1 127", "deltatime 0", "rpnlsb 1 0", "deltatime 0", "rpnmsb 1 3", "deltatime 0",
      "endoftrack", "result 1"}},
    {"rpn_lookahead_gives_pitchbendrange",
     rpn + eot,
     0,
     {"deltatime 0", "pitchbendrange 0 2", "deltatime 0", "endoftrack", "result 1"}},
    {"rpn_lookahead_refuses_running_status",
     bytes{0x00, 0xB0, 0x65, 0x00, 0x00, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02} + eot,
     0,
     {"deltatime 0", "rpnmsb 0 0", "deltatime 0", "rpnlsb 0 0", "deltatime 0", "dataentry 0 2",
      "deltatime 0", "endoftrack", "result 1"}},
    {"rpn_lookahead_needs_value_zero",
     bytes{0x00, 0xB0, 0x65, 0x01, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02} + eot,
     0,
     {"deltatime 0", "rpnmsb 0 1", "deltatime 0", "rpnlsb 0 0", "deltatime 0", "dataentry 0 2",
      "deltatime 0", "endoftrack", "result 1"}},
    {"rpn_lookahead_needs_zero_delta",
     bytes{0x00, 0xB0, 0x65, 0x00, 0x01, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02} + eot,
     0,
     {"deltatime 0", "rpnmsb 0 0", "deltatime 1", "rpnlsb 0 0", "deltatime 0", "dataentry 0 2",
      "deltatime 0", "endoftrack", "result 1"}},
    {"rpn_lookahead_any_final_value",
     bytes{0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x90} + eot,
     0,
     {"deltatime 0", "pitchbendrange 0 144", "deltatime 0", "endoftrack", "result 1"}},
    {"generic_control_mask_has_no_lookahead",
     rpn + eot,
     0x0001,
     {"deltatime 0", "control 0 101 0", "deltatime 0", "control 0 100 0", "deltatime 0",
      "control 0 6 2", "deltatime 0", "endoftrack", "result 1"}},
    {"running_status_survives_meta_and_sysex",
     bytes{0x00, 0x91, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x01, 0x41, 0x00,
           0x3E, 0x40, 0x00, 0xF0, 0x02, 0x01, 0xF7, 0x00, 0x40, 0x40} +
         eot,
     0,
     {"deltatime 0", "noteon 1 60 64", "deltatime 0", "text 01 text A", "deltatime 0",
      "noteon 1 62 64", "deltatime 0", "sysex 2 01 F7", "deltatime 0", "noteon 1 64 64",
      "deltatime 0", "endoftrack", "result 1"}},
    {"validation_warnings_come_first",
     bytes{0x00, 0x90, 0x80, 0x81, 0x00, 0xC0, 0xFF, 0x00, 0xB0, 0x07, 0x80} + eot,
     0,
     {"deltatime 0", "warning invalid note value used", "warning invalid note velocity used",
      "noteon 0 128 129", "deltatime 0", "warning invalid program used", "programchange 0 255",
      "deltatime 0", "warning invalid control value used", "volume 0 128", "deltatime 0",
      "endoftrack", "result 1"}},
    {"system_common_and_realtime",
     bytes{0x00, 0xF2, 0x7F, 0x7F, 0x00, 0xF3, 0x05, 0x00, 0xF6, 0x00, 0xF8, 0x00, 0xFA, 0x00, 0xFB,
           0x00, 0xFC, 0x00, 0xFE} +
         eot,
     0,
     {"deltatime 0", "songposition 16383", "deltatime 0", "songselect 5", "deltatime 0",
      "tunerequest", "deltatime 0", "timingclock", "deltatime 0", "realtimestart", "deltatime 0",
      "realtimecontinue", "deltatime 0", "realtimestop", "deltatime 0", "activesensing",
      "deltatime 0", "endoftrack", "result 1"}},
    {"system_messages_raw",
     bytes{0x00, 0xF2, 0x01, 0x02, 0x00, 0xF8} + eot,
     0x0400,
     {"deltatime 0", "rawevent F2 2 01 02", "deltatime 0", "rawevent F8 0 ", "deltatime 0",
      "rawevent FF 2 2F 00", "result 1"}},
    {"channel_groups_raw",
     bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0xA0, 0x3C, 0x01, 0x00, 0xB0, 0x07, 0x10, 0x00,
           0xC0, 0x02, 0x00, 0xD0, 0x03, 0x00, 0xE0, 0x00, 0x40, 0x00, 0x3C, 0x00} +
         eot,
     0x03F0 | 0x0001,
     {"deltatime 0", "rawevent 90 2 3C 40", "deltatime 0", "rawevent A0 2 3C 01", "deltatime 0",
      "rawevent B0 2 07 10", "deltatime 0", "rawevent C0 1 02", "deltatime 0", "rawevent D0 1 03",
      "deltatime 0", "rawevent E0 2 00 40", "deltatime 0", "rawevent E0 2 3C 00", "deltatime 0",
      "endoftrack", "result 1"}},
    {"only_notes_raw",
     bytes{0x00, 0x80, 0x3C, 0x40, 0x00, 0xC0, 0x02} + eot,
     0x0010,
     {"deltatime 0", "rawevent 80 2 3C 40", "deltatime 0", "programchange 0 2", "deltatime 0",
      "endoftrack", "result 1"}},
    {"data_byte_without_running_status",
     bytes{0x00, 0x3C, 0x40} + eot,
     0,
     {"deltatime 0", "error illegal midi command 3C", "result 0"}},
    {"undefined_status_fails",
     bytes{0x00, 0xF4} + eot,
     0,
     {"deltatime 0", "error unexpected command byte F4", "result 0"}},
    // A track cut off within its first window fails in the pre-scan, before
    // trackstart: the failed data read, then the next read of the scan.
    {"truncated_event_fails_in_the_scan",
     bytes{0x00, 0x90, 0x3C},
     0,
     {"error unexpected end of file", "error unexpected end of file", "result 0"}},
    {"truncated_delta_fails_in_the_scan",
     bytes{0x00, 0xF8, 0x81},
     0,
     {"error unexpected end of file", "error unexpected end of file",
      "error unexpected end of file", "result 0"}},
    {"large_delta_ends_the_track",
     bytes{0x00, 0xF8, 0x88, 0x80, 0x80, 0x00, 0xF8, 0x00, 0xF8} + eot,
     0,
     {"deltatime 0", "timingclock", "largepause 16777216", "result 1"}},
    {"pause_of_an_hour_ends_after_its_event",
     bytes{0x87, 0xFF, 0xFF, 0x7F, 0xF8, 0x00, 0xF8} + eot,
     0,
     {"deltatime 16777215", "largepause 16777215", "timingclock", "result 1"}},
    {"garbage_after_end_of_track",
     bytes{0x00, 0xFF, 0x2F, 0x00, 0x00, 0xFE, 0x00, 0xF8},
     0,
     {"deltatime 0", "warning 4 bytes garbage at end of track 1", "endoftrack", "deltatime 0",
      "activesensing", "deltatime 0", "timingclock", "result 1"}},
};

// The first argument is a prefix that keeps the three instantiations apart, so a case name has to
// be unique only within its own table.
INSTANTIATE_TEST_SUITE_P(Events, Decoding, testing::ValuesIn(decodingcases),
                         [](const testing::TestParamInfo<eventcase>& info) {
                             return std::string(info.param.name);
                         });

// Tempo bytes 07 A1 20 give 7 * 65536 + 161 * 256 + 32 = 500000; a longer event still decodes, a
// shorter one falls back to meta. The channel prefix is stricter and takes one byte only. A
// denominator is 2 to the exponent: 0F gives 32768, while 10 and above no longer fit 16 bits and
// give 0. Key FD is signed, -3, and 08 is out of range, so it arrives as plain meta. In the hours
// byte 61 the upper bits hold the rate 3 and the lower ones the hour 1.
const eventcase metacases[] = {
    {"tempo",
     bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20} + eot,
     0,
     {"deltatime 0", "tempo 500000", "deltatime 0", "endoftrack", "result 1"}},
    {"tempo_too_short_is_plain_meta",
     bytes{0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1} + eot,
     0,
     {"deltatime 0", "meta 51 2 07 A1", "deltatime 0", "endoftrack", "result 1"}},
    {"tempo_with_extra_byte",
     bytes{0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x00} + eot,
     0,
     {"deltatime 0", "tempo 500000", "deltatime 0", "endoftrack", "result 1"}},
    {"signatures_and_offsets",
     bytes{0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, 0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01, 0x00,
           0xFF, 0x59, 0x02, 0x08, 0x00, 0x00, 0xFF, 0x54, 0x05, 0x61, 0x00, 0x00, 0x00, 0x00} +
         eot,
     0,
     {"deltatime 0", "timesignature 6 8 24 8", "deltatime 0", "keysignature -3 1", "deltatime 0",
      "meta 59 2 08 00", "deltatime 0", "smpteoffset 3 1 0 0 0 0", "deltatime 0", "endoftrack",
      "result 1"}},
    {"time_signature_exponents_out_of_range",
     bytes{0x00, 0xFF, 0x58, 0x04, 0x04, 0x0F, 0x18, 0x08, 0x00, 0xFF, 0x58, 0x04,
           0x04, 0x10, 0x18, 0x08, 0x00, 0xFF, 0x58, 0x04, 0x04, 0xFF, 0x18, 0x08} +
         eot,
     0,
     {"deltatime 0", "timesignature 4 32768 24 8", "deltatime 0", "timesignature 4 0 24 8",
      "deltatime 0", "timesignature 4 0 24 8", "deltatime 0", "endoftrack", "result 1"}},
    {"texts_and_prefixes",
     bytes{0x00, 0xFF, 0x03, 0x05, 'P',  'i',  'a',  'n',  'o',  0x00, 0xFF, 0x0C, 0x00, 0x00,
           0xFF, 0x20, 0x01, 0xFF, 0x00, 0xFF, 0x21, 0x01, 0x02, 0x00, 0xFF, 0x00, 0x02, 0x01,
           0x02, 0x00, 0xFF, 0x20, 0x02, 0x01, 0x02, 0x00, 0xFF, 0x7F, 0x01, 0x43} +
         eot,
     0,
     {"deltatime 0", "text 03 trackname Piano", "deltatime 0", "text 0C (none) ", "deltatime 0",
      "channelprefix 255", "deltatime 0", "portprefix 2", "deltatime 0", "sequencenumber 258",
      "deltatime 0", "meta 20 2 01 02", "deltatime 0", "meta 7F 1 43", "deltatime 0", "endoftrack",
      "result 1"}},
    {"meta_mask_leaves_meta_undecoded",
     bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x01, 0x01, 0x41} + eot,
     0x0004,
     {"deltatime 0", "meta 51 3 07 A1 20", "deltatime 0", "meta 01 1 41", "deltatime 0",
      "endoftrack", "result 1"}},
    {"raw_meta_covers_type_and_length",
     bytes{0x00, 0xFF, 0x01, 0x02, 0x41, 0x42} + eot,
     0x0400,
     {"deltatime 0", "rawevent FF 4 01 02 41 42", "deltatime 0", "rawevent FF 2 2F 00",
      "result 1"}},
};

// Runs the same Calls test as the Events table, under the prefix Meta.
INSTANTIATE_TEST_SUITE_P(Meta, Decoding, testing::ValuesIn(metacases),
                         [](const testing::TestParamInfo<eventcase>& info) {
                             return std::string(info.param.name);
                         });

// The length byte 5 counts the closing F7 but not the F0. There is no delta time in front, so
// users of this constant put a 00 before it.
const bytes gm = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// The device byte of the GS messages may vary in its low nibble: 13 passes for 10, but 20 does not
// and the message arrives as plain sysex. Length 81 00 is 1 * 128 + 0 = 128, which covers 127 data
// bytes and the F7. Where the length byte is left out, the message is still recognized. Mask
// 0x0400 alone does not stop gmon; only together with 0x0008 does the message come as a raw event.
// Data that does not end in F7 within its length fails the read.
const eventcase sysexcases[] = {
    {"gm_on",
     bytes{0x00} + gm + eot,
     0,
     {"deltatime 0", "gmon", "deltatime 0", "endoftrack", "result 1"}},
    {"gs_reset_any_device",
     bytes{0x00, 0xF0, 0x0A, 0x41, 0x13, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7} + eot,
     0,
     {"deltatime 0", "gsreset", "deltatime 0", "endoftrack", "result 1"}},
    {"gs_reset_wrong_device_is_plain_sysex",
     bytes{0x00, 0xF0, 0x0A, 0x41, 0x20, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7} + eot,
     0,
     {"deltatime 0", "sysex 10 41 20 42 12 40 00 7F 00 41 F7", "deltatime 0", "endoftrack",
      "result 1"}},
    {"gs_exit_and_xg_on",
     bytes{0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42,
           0xF7, 0x00, 0xF0, 0x08, 0x43, 0x1F, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7} +
         eot,
     0,
     {"deltatime 0", "gsexit", "deltatime 0", "xgon", "deltatime 0", "endoftrack", "result 1"}},
    {"sysex_without_length_byte",
     bytes{0x00, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7} + eot,
     0,
     {"deltatime 0", "gsreset", "deltatime 0", "endoftrack", "result 1"}},
    {"sysex_continuation_f7",
     bytes{0x00, 0xF7, 0x02, 0x43, 0xF7} + eot,
     0,
     {"deltatime 0", "sysex 2 43 F7", "deltatime 0", "endoftrack", "result 1"}},
    {"sysex_two_byte_length",
     bytes{0x00, 0xF0, 0x81, 0x00} + bytes(127, 0x11) + bytes{0xF7} + eot,
     0,
     {"deltatime 0", "sysex 128 " + recorder::hex(127, bytes(127, 0x11).data()) + " F7",
      "deltatime 0", "endoftrack", "result 1"}},
    {"sysex_without_end",
     bytes{0x00, 0xF0, 0x03, 0x01, 0x02, 0x03},
     0,
     {"deltatime 0", "error end of sysex not found", "result 0"}},
    {"sysex_mask_skips_patterns",
     bytes{0x00} + gm + eot,
     0x0008,
     {"deltatime 0", "sysex 5 7E 7F 09 01 F7", "deltatime 0", "endoftrack", "result 1"}},
    {"sysex_mask_and_raw",
     bytes{0x00} + gm + eot,
     0x0408,
     {"deltatime 0", "rawevent F0 5 7E 7F 09 01 F7", "deltatime 0", "rawevent FF 2 2F 00",
      "result 1"}},
    {"raw_alone_still_matches",
     bytes{0x00} + gm + eot,
     0x0400,
     {"deltatime 0", "gmon", "deltatime 0", "rawevent FF 2 2F 00", "result 1"}},
};

// The prefix Sysex completes the three groups that share the Decoding fixture.
INSTANTIATE_TEST_SUITE_P(Sysex, Decoding, testing::ValuesIn(sysexcases),
                         [](const testing::TestParamInfo<eventcase>& info) {
                             return std::string(info.param.name);
                         });

// The recorder shows a decoded meta event by its bytes; the values the
// reader computes from them for its handler (a denominator from its
// exponent, the SMPTE rate from the hours byte, a signed key, the numbers)
// are checked here, on the handlers themselves.
class metaarguments : public midireader {
public:
    using midireader::midireader;
    // One line per handler call, in the order in which the reader makes them.
    calls got;
    // Braces do not allow narrowing, and long holds the values of the 16-bit and 32-bit parameter
    // types used below, so one helper serves all of these handlers.
    void add(const char* name, std::initializer_list<long> values)
    {
        std::string line = name;
        for (long v : values)
            line += " " + std::to_string(v);
        got.push_back(line);
    }
    void sequencenumber(uint16_t n) override { add("sequencenumber", {n}); }
    void channelprefix(int16_t c) override { add("channelprefix", {c}); }
    void portprefix(int16_t p) override { add("portprefix", {p}); }
    void smpteoffset(int16_t r, int16_t h, int16_t m, int16_t s, int16_t f, int16_t ff) override
    {
        add("smpteoffset", {r, h, m, s, f, ff});
    }
    // The denominator arrives as its value, not as an exponent. It is unsigned because the largest
    // one, 32768, does not fit int16_t.
    void timesignature(int16_t n, uint16_t d, int16_t c, int16_t b) override
    {
        add("timesignature", {n, d, c, b});
    }
    // A tempo such as 500000 needs more than 16 bits, hence the wider parameter.
    void tempo(int32_t t) override { add("tempo", {t}); }
    void keysignature(int16_t s, int16_t m) override { add("keysignature", {s, m}); }
};

TEST(Handlers, DecodedMetaEventsReachTheirHandlersWithTheValuesOfTheirBytes)
{
    // The five SMPTE bytes differ from each other, so the expected 3 1 2 3 4 5 would expose
    // swapped arguments, which the zeros in the table above cannot. The last time signature uses
    // exponent 0x11 = 17, past the 16-bit range, and expects denominator 0.
    const bytes events =
        bytes{0x00, 0xFF, 0x00, 0x02, 0x01, 0x02, 0x00, 0xFF, 0x20, 0x01, 0xFF, 0x00, 0xFF, 0x21,
              0x01, 0x02, 0x00, 0xFF, 0x54, 0x05, 0x61, 0x02, 0x03, 0x04, 0x05, 0x00, 0xFF, 0x58,
              0x04, 0x06, 0x03, 0x18, 0x08, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x0F, 0x18, 0x08, 0x00,
              0xFF, 0x58, 0x04, 0x03, 0x11, 0x18, 0x08, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
              0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01, 0x00, 0xFF, 0x59, 0x02, 0x07, 0x00} +
        eot;
    tempfile f(smf(events));
    metaarguments r(f.path(), nullptr, 0);
    EXPECT_EQ(r.readmidi(), 1);
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(r.got, (calls{"sequencenumber 258", "channelprefix 255", "portprefix 2",
                            "smpteoffset 3 1 2 3 4 5", "timesignature 6 8 24 8",
                            "timesignature 3 32768 24 8", "timesignature 3 0 24 8", "tempo 500000",
                            "keysignature -3 1", "keysignature 7 0"}));
}

}  // namespace

namespace {

// A reader that keeps only some calls, for cases that produce many.
struct filtered : recorder {
    using recorder::recorder;
    // Keeps the calls that begin with prefix, in order. It compares plain text, so "meta" would
    // also pick up "metafile". The return type is written out because calls names the inherited
    // list inside this struct, not the alias above.
    std::vector<std::string> only(const char* prefix) const
    {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }
};

// Gives an empty result for zero times. It copies the whole result in each round, which is fine
// for the few thousand bytes used here.
bytes repeat(const bytes& unit, size_t times)
{
    bytes out;
    for (size_t i = 0; i < times; ++i)
        out = out + unit;
    return out;
}

}  // namespace

TEST(Track, EndOfFileInsideADeltaTimeBeyondTheScanWindow)
{
    // 600 clock events fill more than the scan's window; the file then ends
    // inside a delta time: deltatime(0) is still reported, then failure.
    tempfile f(smf(repeat({0x00, 0xF8}, 600) + bytes{0x81}));
    filtered r(f.path(), nullptr, 0);
    EXPECT_EQ(r.readmidi(), 0);
    // Needs at least five recorded calls; the 600 clock events see to that. Only the end of the
    // list matters.
    const calls tail(r.calls.end() - 5, r.calls.end());
    EXPECT_EQ(tail, (calls{"deltatime 0", "timingclock", "error unexpected end of file",
                           "error unexpected end of file", "deltatime 0"}));
    // endofmidi marks a completed read and must not follow a failure.
    EXPECT_EQ(r.only("endofmidi").size(), 0u);
}

TEST(Track, MetaRunningPastTheChunkEndsTheTrack)
{
    // The text's length runs over the chunk end into the next chunk; the
    // track ends there and the second track is read from its own start.
    const bytes first = {0x00, 0xFF, 0x01, 0x05, 'A'};
    tempfile f(mthd(1, 2, 96) + mtrk(first) + mtrk(eot));
    filtered r(f.path(), nullptr, 0);
    EXPECT_EQ(r.readmidi(), 1);
    EXPECT_EQ(r.only("text"), calls{"text 01 text AMTrk"});
    // The first track runs out before any end-of-track event, so the one counted here belongs to
    // the second track.
    EXPECT_EQ(r.only("endoftrack").size(), 1u);
}

TEST(Track, TrackChannelFromThePreScan)
{
    // The arguments of trackstart are track number, chunk length and channel. The channel is the
    // one used by all channel messages of the track, -1 if it has none, and -2 if they differ. The
    // first case has 10 event bytes and the 4 of the end-of-track event, hence 14. With mask
    // 0x0002 the track is skipped, and the channel stays -1 although a note on channel 0 is
    // present.
    const struct {
        bytes events;
        uint16_t mask;
        const char* start;
    } cases[] = {
        {bytes{0x00, 0x99, 0x24, 0x40, 0x00, 0x24, 0x00, 0x00, 0xC9, 0x01} + eot, 0,
         "trackstart 1 14 9"},
        {bytes{0x00, 0xFF, 0x01, 0x01, 0x41} + eot, 0, "trackstart 1 9 -1"},
        {bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0x91, 0x3C, 0x40} + eot, 0, "trackstart 1 12 -2"},
        {bytes{0x00, 0xF0, 0x01, 0xF7, 0x00, 0x95, 0x3C, 0x40} + eot, 0, "trackstart 1 12 5"},
        {bytes{0x00, 0x90, 0x3C, 0x40} + eot, 0x0002, "trackstart 1 8 -1"},
    };
    for (const auto& c : cases) {
        tempfile f(smf(c.events));
        filtered r(f.path(), nullptr, 0);
        // Set before the read, since the mask changes the result of the scan itself.
        r.setrawmask(c.mask);
        EXPECT_EQ(r.readmidi(), 1);
        EXPECT_EQ(r.only("trackstart"), calls{c.start});
        if (c.mask & 0x0002) {
            EXPECT_EQ(r.only("deltatime").size(), 0u) << "skipped tracks deliver no events";
        }
    }
}

TEST(Track, ProgressOnlyOnChangeAndFinalHundred)
{
    // 2000 clock events of two bytes each make a track long enough to pass several percentages.
    tempfile f(smf(repeat({0x00, 0xF8}, 2000) + eot));
    filtered r(f.path(), nullptr, 0);
    r.logprogress = true;
    ASSERT_EQ(r.readmidi(), 1);
    const calls p = r.only("progress");
    // Has to stop the test, because front() and back() on an empty list are undefined.
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p.front(), "progress 0");
    EXPECT_EQ(p.back(), "progress 100");
    // Starts at 1 so that each entry has a predecessor. Comparing neighbours is enough to show
    // that no percentage is reported twice in a row.
    for (size_t i = 1; i < p.size(); ++i)
        EXPECT_NE(p[i], p[i - 1]);
}

TEST(Track, ZeroTracksAndTrailingBytes)
{
    {
        // The file ends right after its header, so the whole of it has been read and only the
        // final 100 is reported.
        tempfile f(mthd(1, 0, 96));
        filtered r(f.path(), nullptr, 0);
        r.logprogress = true;
        EXPECT_EQ(r.readmidi(), 1);
        EXPECT_EQ(r.only("progress"), calls{"progress 100"});
    }
    {
        // Three bytes remain after the header that belong to no track. Reading still succeeds and
        // reaches endofmidi, but 100 is not reported because the end of the file was not reached.
        tempfile f(mthd(1, 0, 96) + bytes{1, 2, 3});
        filtered r(f.path(), nullptr, 0);
        r.logprogress = true;
        EXPECT_EQ(r.readmidi(), 1);
        EXPECT_EQ(r.only("progress"), calls{});
        EXPECT_EQ(r.only("endofmidi").size(), 1u);
    }
}

TEST(Track, MissingTrackTagAndLaterTracksUnread)
{
    // The second chunk has a wrong first letter. The first track has been delivered completely by
    // then, so a failed read does not mean that no handler was called.
    tempfile f(mthd(1, 2, 96) + mtrk(eot) + bytes{'X', 'T', 'r', 'k', 0, 0, 0, 0});
    filtered r(f.path(), nullptr, 0);
    EXPECT_EQ(r.readmidi(), 0);
    EXPECT_EQ(r.only("error"), calls{"error missing midi track MTrk"});
    EXPECT_EQ(r.only("trackend"), calls{"trackend 1"});
    EXPECT_EQ(r.only("endofmidi").size(), 0u);
}

TEST(Track, ReadheaderBeforeReadmidiReportsTheHeaderTwice)
{
    // Type 0 stands for a single track, so a count of 2 brings a warning. It does not stop the
    // read: both tracks are still delivered.
    tempfile f(mthd(0, 2, 96) + mtrk(eot) + mtrk(eot));
    filtered r(f.path(), nullptr, 0);
    ASSERT_EQ(r.readheader(), 1);
    // readmidi goes back to the header on its own, so an earlier readheader costs a second report
    // but does not disturb the reading position.
    ASSERT_EQ(r.readmidi(), 1);
    EXPECT_EQ(r.only("warning"), (calls{"warning wrong midi type", "warning wrong midi type"}));
    EXPECT_EQ(r.only("header").size(), 2u);
    EXPECT_EQ(r.only("trackend").size(), 2u);
}

TEST(Track, HugeTrackLengthFailsInsteadOfWrapping)
{
    // pos + 0xFFFFFFF0 wraps to a position just before the chunk in 32 bits;
    // the track must instead run to the end of the file and fail there.
    tempfile f(mthd(0, 1, 96) + bytes{'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xF0} + eot);
    filtered r(f.path(), nullptr, 0);
    EXPECT_EQ(r.readmidi(), 0);
    // The events inside the chunk are still delivered before the read fails, its end-of-track
    // event among them.
    EXPECT_EQ(r.only("endoftrack").size(), 1u);
}

TEST(Track, SettrackchannelChecksItsRange)
{
    // The channel can be set without an open file, so no input is needed here.
    recorder r(nullptr, nullptr, 0);
    r.settrackchannel(15);
    EXPECT_EQ(r.trackchannel(), 15);
    // -1 is a legal argument and means no channel; it is the lower edge of the range.
    r.settrackchannel(-1);
    EXPECT_EQ(r.trackchannel(), -1);
    // The assertion ends the process, so GoogleTest runs the statement in a child and matches its
    // error output against this pattern. The number is left open as [0-9]+ because it moves with
    // any edit of the library.
    EXPECT_DEATH(r.settrackchannel(16),
                 "Assertion failed: channel >= -1 && channel <= 15, file TONKIT, line [0-9]+");
    EXPECT_DEATH(r.settrackchannel(-2), "Assertion failed: channel >= -1");
}

// Window boundaries: data that fits is handed over in memory, data that
// does not is left in the file. Meta data fits when its length is at most
// what one window can deliver; system exclusive data only when below it.
TEST(EventDelivery, MetaAndSysexAtTheWindowSize)
{
    // Lengths 88 00 and 88 01 are 8 * 128 = 1024 and 1025; 87 7F is 7 * 128 + 127 = 1023. The
    // first number of sysexfile, and the one after the type in metafile, is where the data begins
    // in the file: 14 bytes of file header and 8 of track header make 22, and the five bytes 00 FF
    // 7F 88 01 lead to 27. For system exclusive data the length includes the F7.
    const struct {
        uint8_t mode;
        bytes event;
        const char* kind;
    } cases[] = {
        {0, bytes{0x00, 0xFF, 0x7F, 0x88, 0x00} + bytes(1024, 0x11), "meta 7F 1024"},
        {0, bytes{0x00, 0xFF, 0x7F, 0x88, 0x01} + bytes(1025, 0x11), "metafile 7F 27 1025"},
        {0, bytes{0x00, 0xF0, 0x87, 0x7F} + bytes(1022, 0x11) + bytes{0xF7}, "sysex 1023"},
        {0, bytes{0x00, 0xF0, 0x88, 0x00} + bytes(1023, 0x11) + bytes{0xF7}, "sysexfile 26 1024"},
        // Without a length field the byte scan finds the end in the file.
        {0, bytes{0x00, 0xF0} + bytes(3000, 0x11) + bytes{0xF7}, "sysexfile 24 3001"},
        // The whole file is one window in mode 1.
        {1, bytes{0x00, 0xFF, 0x7F, 0x88, 0x01} + bytes(1025, 0x11), "meta 7F 1025"},
    };
    for (const auto& c : cases) {
        tempfile f(smf(c.event + bytes(1100, 0x00) + eot));  // padding: no end-of-file limit
        filtered r(f.path(), nullptr, c.mode);
        // The result is left unchecked on purpose. The zero padding is not a valid event, as a
        // data byte without running status fails the read, and only the delivery before it
        // matters.
        r.readmidi();
        calls got;
        // Each call is cut to the length of the expected text, which drops the data bytes that
        // follow. The choice between memory and file still shows, since "meta " and "metafile"
        // differ within that length.
        for (const auto& call : r.calls)
            if (call.rfind("meta", 0) == 0 || call.rfind("sysex", 0) == 0)
                got.push_back(call.substr(0, std::string(c.kind).size()));
        EXPECT_EQ(got, calls{c.kind}) << c.kind;
    }
}

TEST(EventDelivery, AnEventLargerThan32KBInTheFileDoesNotEndTheTrack)
{
    // The length 82 B8 40 is 2 * 16384 + 56 * 128 + 64 = 40000, more than a signed 16-bit number
    // can hold. The note behind the text shows that the reader finds the next event after passing
    // over the data.
    tempfile f(smf(bytes{0x00, 0xFF, 0x01, 0x82, 0xB8, 0x40} + bytes(40000, 'x') +
                   bytes{0x00, 0x90, 0x3C, 0x40} + eot));
    filtered r(f.path(), nullptr, 0);
    EXPECT_EQ(r.readmidi(), 1);
    EXPECT_EQ(r.only("metafile"), calls{"metafile 01 28 40000"});
    EXPECT_EQ(r.only("noteon"), calls{"noteon 0 60 64"});
}

TEST(EventDelivery, LargeMemoryBlockIsReadInFull)
{
    // The length 84 E2 40 is 4 * 16384 + 98 * 128 + 64 = 78144, so the block is also larger than
    // an unsigned 16-bit size could express.
    const bytes file = smf(bytes{0x00, 0xFF, 0x01, 0x84, 0xE2, 0x40} + bytes(78144, 'y') +
                           bytes{0x00, 0x90, 0x3C, 0x40} + eot);
    // A modifiable copy, declared before the reader so that the block outlives it.
    bytes block = file;
    filtered r(block.data(), static_cast<int32_t>(block.size()), 0);
    EXPECT_EQ(r.readmidi(), 1);
    EXPECT_EQ(r.only("noteon"), calls{"noteon 0 60 64"});
    // Memory input follows the same window rule as a file in mode 0: the text is too long for one
    // window and is announced by position and length, here 22 + 6 = 28.
    EXPECT_EQ(r.only("metafile"), calls{"metafile 01 28 78144"});
}

// A subclass that overrides nothing but control() sees every controller.
TEST(Handlers, ControlAloneReceivesShortcutsAndTheRpnSequence)
{
    // Relies on the default handlers for bank select and pitch bend range, which pass their event
    // on to control(). A subclass can therefore handle controllers in one place.
    struct onlycontrol : midireader {
        using midireader::midireader;
        calls seen;
        void control(int16_t c, int16_t n, int16_t v) override
        {
            seen.push_back(std::to_string(c) + " " + std::to_string(n) + " " + std::to_string(v));
        }
    };
    tempfile f(smf(bytes{0x00, 0xB2, 0x00, 0x05, 0x00, 0xB2, 0x5B, 0x28} + rpn + eot));
    onlycontrol r(f.path(), nullptr, 0);
    ASSERT_EQ(r.readmidi(), 1);
    // Controller 0x5B = 91 has no handler of its own. The last three entries are the pitch bend
    // range taken apart again into controllers 101, 100 and 6.
    EXPECT_EQ(r.seen, (calls{"2 0 5", "2 91 40", "0 101 0", "0 100 0", "0 6 2"}));
}

TEST(Handlers, PeekReturningNothingFailsEveryRead)
{
    struct blind : recorder {
        using recorder::recorder;
        // The reading functions get their bytes through this virtual method, so returning null
        // acts like a source without data.
        const uint8_t* peek(uint16_t) override { return nullptr; }
    };
    tempfile f(smf(eot));
    blind r(f.path(), nullptr, 0);
    EXPECT_EQ(r.readmidi(), 0);
    EXPECT_EQ(r.calls, calls{"error missing midi header MThd"});
    // Clears the header error, so that the list below holds only what the two direct reads report.
    r.calls.clear();
    // -1 cannot be mistaken for data, since a byte is 0 to 255. readvarlen has no such value and
    // returns 0, which also is a valid delta time; only the error call tells the two apart.
    EXPECT_EQ(r.readbyte(), -1);
    EXPECT_EQ(r.readvarlen(), 0u);
    EXPECT_EQ(r.calls, (calls{"error unexpected end of file", "error unexpected end of file",
                              "error unexpected end of file"}));
}

TEST(Handlers, BasePitchbendrangeAndLargepause)
{
    struct base : midireader {
        using midireader::midireader;
        calls seen;
        void control(int16_t c, int16_t n, int16_t v) override
        {
            seen.push_back("control " + std::to_string(c) + " " + std::to_string(n) + " " +
                           std::to_string(v));
        }
        void deltatime(uint32_t t) override { seen.push_back("deltatime " + std::to_string(t)); }
        void warning(const char* m) override { seen.push_back(std::string("warning ") + m); }
    };
    // No file is opened, because the default handlers are called directly.
    base r(nullptr, nullptr, 0);
    // The default splits the call into three controllers with a zero delta time between them, so a
    // subclass that counts time and controllers sees a regular sequence. None comes before the
    // first one, as the reader has already reported the delta time of the event itself.
    r.pitchbendrange(3, 12);
    // The default only warns; the length of the pause, 99, does not appear in the text.
    r.largepause(99);
    EXPECT_EQ(r.seen, (calls{"control 3 101 0", "deltatime 0", "control 3 100 0", "deltatime 0",
                             "control 3 6 12", "warning Unrealistic large pause found"}));
}

TEST(Handlers, DefaultsPrintNothingForAValidFile)
{
    // Covers a note on, a note off by running status and a recognized system exclusive message,
    // all left to the default handlers.
    tempfile f(smf(bytes{0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00} + bytes{0x00} + gm + eot));
    midireader r(f.path(), nullptr, 0);
    // Capturing starts after the reader is constructed, so only what readmidi prints is checked.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.readmidi(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Sysexsize, Lengths)
{
    const bytes a = {0x01, 0x02, 0x03, 0x04, 0xF7};
    const bytes b = {0xF0, 0x01, 0xF7};
    const bytes c = {0x01, 0x02, 0x03};
    const bytes d = {0xF0};
    // The size returned includes the F7, found here at index 4.
    EXPECT_EQ(sysexsize(5, a.data()), 5);
    // A length of 0 does not mean an empty message: the F7 is still searched for and found.
    EXPECT_EQ(sysexsize(0, a.data()), 5);
    // A leading F0 is skipped and not counted, so F0 01 F7 has size 2.
    EXPECT_EQ(sysexsize(3, b.data()), 2);
    EXPECT_EQ(sysexsize(0, b.data()), 2);
    // Without an F7 the given length comes back unchanged, so a result of 3 does not prove that
    // the message is terminated.
    EXPECT_EQ(sysexsize(3, c.data()), 3);
    EXPECT_EQ(sysexsize(1, d.data()), 0) << "a lone F0 leaves nothing to search";
    EXPECT_EQ(sysexsize(-1, c.data()), -1);

    // The F0 is at offset 1 and the F7 at offset 4, with one byte behind it.
    tempfile f(bytes{0x00, 0xF0, 0x01, 0x02, 0xF7, 0x09});
    FILE* file = std::fopen(f.path(), "rb");
    // Stops the test, since the stdio calls below must not be given a null file.
    ASSERT_NE(file, nullptr);
    // A position unlike any of those searched, so that the ftell check below can show that it is
    // restored.
    std::fseek(file, 5, SEEK_SET);
    // The four bytes from offset 1 are F0 01 02 F7; without the F0 that leaves 3.
    EXPECT_EQ(sysexfilesize(file, 1, 4), 3);
    EXPECT_EQ(sysexfilesize(file, 2, 2), 3) << "the byte just after the given ones counts";
    // The byte after the given one is 02, not F7, so the search goes no further and returns the
    // given length.
    EXPECT_EQ(sysexfilesize(file, 2, 1), 1);
    EXPECT_EQ(std::ftell(file), 5);
    std::fclose(file);
}

TEST(Matchsysex, DeviceNibbleRule)
{
    // Device byte 13 differs from the usual 10 only in its low nibble, which the GS pattern
    // allows.
    const bytes gs4 = {0x41, 0x13, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    const bytes gmother = {0x7E, 0x10, 0x09, 0x01, 0xF7};
    const bytes shortgm = {0x7E, 0x7F, 0x09, 0xF7};
    EXPECT_EQ(matchsysex(gsresetpattern, gs4.data(), 10), 1);
    // The length has to equal that of the pattern. A longer message is refused even if its first
    // ten bytes match.
    EXPECT_EQ(matchsysex(gsresetpattern, gs4.data(), 11), 0);
    EXPECT_EQ(matchsysex(gmonpattern, gmother.data(), 5), 0) << "GM's 7F must match exactly";
    EXPECT_EQ(matchsysex(gmonpattern, shortgm.data(), 4), 0);
}

TEST(Reader, OpenedASecondTimeReadsTheNewFile)
{
    // Under the sanitizers this also shows that the first file and its window
    // are let go.
    tempfile one(smf(bytes{0x00, 0x90, 0x3C, 0x40} + eot));
    // Differs from the first file in channel and note, so the calls show which file was read.
    tempfile two(smf(bytes{0x00, 0x91, 0x3E, 0x40} + eot));
    filtered r(one.path(), nullptr, 0);
    ASSERT_EQ(r.readmidi(), 1);
    // Opening again replaces the input but leaves the recorded calls alone, which is why the final
    // list holds the notes of both files in reading order.
    ASSERT_EQ(r.open(two.path(), nullptr, 0), 1);
    ASSERT_EQ(r.readmidi(), 1);
    EXPECT_EQ(r.only("noteon"), (calls{"noteon 0 60 64", "noteon 1 62 64"}));
}
