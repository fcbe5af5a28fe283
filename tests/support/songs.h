// Songs made for tests from event values, track by track.
#ifndef TONKIT_TESTS_SONGS_H
#define TONKIT_TESTS_SONGS_H

#include <tonkit/tonkit.h>

#include <vector>

using namespace tonkit;

// A song of format (1 unless given) and division whose tracks hold the
// events given, as they are (no sort, no end of track added).
inline midisong songof(int16_t division, const std::vector<std::vector<midievent>>& tracks,
                       int16_t format = 1)
{
    midisong song(format, division);
    for (const std::vector<midievent>& events : tracks)
        song.addtrack().events() = events;
    return song;
}

// A note-on on channel 0 at tick: the event of no particular meaning that
// tests of order and time use.
inline midievent at(uint32_t tick, int16_t key = 60)
{
    return midievent::noteon(tick, 0, key, 100);
}

#endif
