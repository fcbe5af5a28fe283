// The fields of --json that a keeper of a collection files, each where it is
// known (the digests are held to Python's hashlib in keeper_facts.py).
#include "expect.h"
#include "programs.h"

#include <gtest/gtest.h>

namespace {

// The object's members from "size" on, without the digests.
std::string facts(const std::string& json)
{
    const std::string line = json.substr(0, json.find('\n'));
    const size_t at = line.find(",\"size\":");
    if (at == std::string::npos)
        return "";
    std::string out = line.substr(at, line.rfind('}') - at);
    for (const char* digest : {",\"md5\":\"", ",\"sha256\":\""}) {
        const size_t from = out.find(digest);
        if (from != std::string::npos)
            out.erase(from, out.find('"', from + std::strlen(digest)) + 1 - from);
    }
    return out;
}

struct factcase {
    const char* name;
    bytes content;
    std::string facts;
};

void PrintTo(const factcase& c, std::ostream* os) { *os << c.name; }

class Facts : public testing::TestWithParam<factcase> {};

TEST_P(Facts, EachWhereItIsKnown)
{
    const factcase& c = GetParam();
    tempdir d;
    d.file("F.MID", c.content);
    const runresult r = scan(d, {"--json", "F.MID"});
    EXPECT_EQ(facts(r.out), c.facts) << r.out;
}

// Two tracks at 96 ticks a quarter: a tempo of 1 s a quarter at tick 0,
// then a note of 192 ticks and its end at 288: 3 seconds.
const bytes tempotrack = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x2F, 0x00};
const bytes notetrack = {0x00, 0x90, 60, 100, 0x81, 0x40, 0x80, 60, 0, 0x60, 0xFF, 0x2F, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Noxtune, Facts,
    testing::Values(
        factcase{"clean", cleanmidi(), ",\"size\":34,\"events\":3,\"notes\":1,\"seconds\":0.500"},
        factcase{"tempo", tracksfile({tempotrack, notetrack}),
                 ",\"size\":54,\"events\":5,\"notes\":1,\"seconds\":3.000"},
        // Format 2: each track a song of its own, at its own tempo.
        factcase{"format2", tracksfile({tempotrack, notetrack}, 2),
                 ",\"size\":54,\"events\":5,\"notes\":1,\"seconds\":1.500"},
        // 25 frames of 40 ticks: 1000 ticks a second.
        factcase{
            "smpte",
            smf({0x00, 0x90, 60, 100, 0x87, 0x68, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}, 0, 0xE728),
            ",\"size\":35,\"events\":3,\"notes\":1,\"seconds\":1.000"},
        factcase{"nodivision", smf(noteevents(), 0, 0), ",\"size\":34,\"events\":3,\"notes\":1"},
        factcase{"wrappedandpadded", bytes{0x0A, 0x0B} + cleanmidi() + bytes{0, 0, 0},
                 ",\"size\":39,\"headeroffset\":2,\"trailing\":3,\"events\":3,\"notes\":1,"
                 "\"seconds\":0.500"},
        // The parameter sequence the reader takes as one event is three.
        factcase{"rpn",
                 smf(bytes{0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02} +
                     eot),
                 ",\"size\":38,\"events\":4,\"notes\":0,\"seconds\":0.000"},
        // Checked only in part: the events past the cut are not counted.
        factcase{"partial",
                 smf(bytes{0x00, 0x90, 60, 100} + varlen(1u << 24) + bytes{0x80, 60, 0} + eot),
                 ",\"size\":37"},
        factcase{"notvalid", truncatedmidi(), ",\"size\":29"},
        // A header length near 4 GiB moves the read position to the end:
        // the header is still where its tag was found, at 0.
        factcase{"headerlengthnear4gib",
                 bytes{'M', 'T', 'h', 'd', 0xF6, 0xFF, 0x00, 0x06, 0, 0, 0, 1, 0, 96} +
                     mtrk(noteevents()),
                 ",\"size\":34"},
        factcase{"noheader", textfile(), ",\"size\":10"}, factcase{"empty", {}, ",\"size\":0"}),
    [](const testing::TestParamInfo<factcase>& info) { return std::string(info.param.name); });

}  // namespace
