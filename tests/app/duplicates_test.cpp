// --duplicates: the groups of files with the same bytes, and of those whose
// events are the same in every track however they are written; each group
// once.
#include "expect.h"
#include "programs.h"

#include <gtest/gtest.h>

namespace {

TEST(Duplicates, SameBytesAndSameEventsEachGroupOnce)
{
    tempdir d;
    d.file("a.mid", cleanmidi());
    d.file("copy.mid", cleanmidi());
    // The same events spelt otherwise: the note-off as a note-on of
    // velocity 0 under running status, behind a stray byte, with bytes
    // after the last track.
    d.file("resaved.mid", bytes{0x0A} +
                              smf({0x00, 0x90, 60, 100, 0x60, 60, 0, 0x00, 0xFF, 0x2F, 0x00}) +
                              bytes{0, 0});
    // Not the same: another note, another division, the events split into
    // two tracks.
    d.file("other.mid", smf({0x00, 0x90, 61, 100, 0x60, 0x80, 61, 0, 0x00, 0xFF, 0x2F, 0x00}));
    d.file("slower.mid", smf(noteevents(), 0, 192));
    d.file("split.mid", tracksfile({{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00},
                                    {0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}}));
    // Files that do not parse are alike by their bytes alone; empty ones
    // are no copies of anything.
    d.file("cut1.mid", truncatedmidi());
    d.file("cut2.mid", truncatedmidi());
    d.file("empty1.mid", {});
    d.file("empty2.mid", {});

    const runresult r = scan(d, {"--duplicates", "*.mid"});
    EXPECT_EQ(r.out.substr(r.out.find("File(s)")),
              summary(10, 8, 2) + "Same bytes (2 files):\n    a.mid\n    copy.mid\n"
                                  "Same events in every track (3 files):\n    a.mid\n    copy.mid\n"
                                  "    resaved.mid\n"
                                  "Same bytes (2 files):\n    cut1.mid\n    cut2.mid\n");
    const runresult json = scan(d, {"--json", "--duplicates", "*.mid"});
    const size_t groups = json.out.find("{\"duplicates\"");
    ASSERT_NE(groups, std::string::npos) << json.out;
    EXPECT_EQ(json.out.substr(groups, json.out.find("{\"summary\"") - groups),
              "{\"duplicates\":\"bytes\",\"paths\":[\"a.mid\",\"copy.mid\"]}\n"
              "{\"duplicates\":\"events\",\"paths\":[\"a.mid\",\"copy.mid\",\"resaved.mid\"]}\n"
              "{\"duplicates\":\"bytes\",\"paths\":[\"cut1.mid\",\"cut2.mid\"]}\n");
    // Without the option, none of it.
    EXPECT_EQ(scan(d, {"*.mid"}).out.find("Same "), std::string::npos);
}

TEST(Duplicates, CopiesAloneAreOneGroup)
{
    tempdir d;
    d.file("a.mid", cleanmidi());
    d.file("b.mid", cleanmidi());
    d.file("c.mid", truncatedmidi());
    const runresult r = scan(d, {"--why", "--duplicates", "*.mid"});
    EXPECT_EQ(r.out.substr(r.out.find("File(s)")),
              summary(3, 3, 1) + reasons({{1, "not valid: unexpected end of file"}}) +
                  "Same bytes (2 files):\n    a.mid\n    b.mid\n");
    // Nothing alike: no group.
    tempdir e;
    e.file("a.mid", cleanmidi());
    e.file("b.mid", truncatedmidi());
    EXPECT_EQ(scan(e, {"--duplicates", "*.mid"}).out,
              "b.mid: not a valid midi file\n" + summary(2, 2, 1));
}

}  // namespace
