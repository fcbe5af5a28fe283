// The oddities fed directly, as any decoder that knows where its events lie
// would feed them: a position and the bytes there, nothing of the reader.
#include "oddities.h"

#include <gtest/gtest.h>

namespace {

eventbytes at(int32_t offset, std::vector<uint8_t>& bytes, uint8_t status, uint32_t length = 0,
              uint32_t delta = 0, uint8_t deltabytes = 1)
{
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    return eventbytes{1,      offset,       delta, deltabytes,
                      status, bytes.data(), size,  length != 0 ? length : size};
}

std::vector<std::string> texts(const oddities& o)
{
    std::vector<std::string> out;
    for (const oddity& d : o.found())
        out.push_back(d.text + " @" + std::to_string(d.track) + ":" + std::to_string(d.offset) +
                      " x" + std::to_string(d.count));
    return out;
}

TEST(Oddities, FedEventByEvent)
{
    oddities o;
    o.trackstart(1);
    std::vector<uint8_t> note = {0x90, 60, 100}, bend = {0xE0, 0x00, 0x80}, clock = {0xF8},
                         text = {0xFF, 0x01, 0x01, 'x'}, running = {60, 0},
                         end = {0xFF, 0x2F, 0x00}, junk = {0xF8};
    o.event(at(23, note, 0x90));
    o.event(at(27, bend, 0xE0));
    o.event(at(31, clock, 0xF8));
    o.event(at(33, clock, 0xF8));
    o.event(at(35, text, 0xFF));
    o.event(at(40, running, 0x90, 0, 0, 2));  // a delta time of 0 in two bytes
    o.event(at(43, end, 0xFF));
    o.event(at(47, junk, 0xF8));  // after the end: junk, not a real-time message
    o.trackend(1, 50);
    EXPECT_EQ(texts(o), (std::vector<std::string>{
                            "a data byte of 0x80 or above in a pitch bend @1:27 x1",
                            "a real-time message (F8) @1:31 x2",
                            "a delta time written in more bytes than it needs @1:38 x1",
                            "running status across a meta event @1:40 x1",
                            "4 bytes after the end of track @1:46 x1",
                        }));
}

// Only the bytes at hand are looked at: an event longer than what the
// decoder holds of it is judged by its beginning.
TEST(Oddities, OnlyTheBytesAtHand)
{
    oddities o;
    o.trackstart(1);
    std::vector<uint8_t> sysex = {0xF0, 0x83, 0x60};  // a length of 480 in two bytes
    o.event(at(23, sysex, 0xF0, 1 + 2 + 480));
    std::vector<uint8_t> cut = {0xFF};  // a meta event of which the type is not at hand
    o.event(at(30, cut, 0xFF, 600));
    std::vector<uint8_t> none;
    o.event(eventbytes{1, 40, 0, 1, 0x90, none.data(), 0, 3});
    o.trackend(1, 600);
    EXPECT_EQ(texts(o),
              std::vector<std::string>{"a track that ends without an end of track @1:600 x1"});
    // The same sysex whose length field says more than it holds.
    oddities wrong;
    wrong.trackstart(1);
    wrong.event(at(23, sysex, 0xF0, 1 + 2 + 100));
    EXPECT_EQ(texts(wrong), std::vector<std::string>{
                                "a system exclusive message whose length field is missing or "
                                "wrong @1:23 x1"});
}

}  // namespace
