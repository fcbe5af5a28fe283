// Runs writer calls, or a song's save, against a temporary file and returns
// the finished file.
#ifndef TONKIT_TESTS_WRITING_H
#define TONKIT_TESTS_WRITING_H

#include "files.h"
#include "tempdir.h"

#include <tonkit/tonkit.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tonkit;

using writercalls = std::function<void(midiwriter&)>;

// The bytes of the file after the calls and the writer's destruction.
inline bytes written(const writercalls& calls)
{
    tempfile out;
    {
        midiwriter w(out.path());
        calls(w);
    }
    return out.read();
}

// The same inside one track after header(0, 1, 96) and trackstart().
inline bytes writtentrack(const writercalls& calls)
{
    return written([&](midiwriter& w) {
        w.header(0, 1, 96);
        w.trackstart();
        calls(w);
    });
}

// The file a song saves by path, read back by that path: the save puts a
// new file there. A failed save fails the test.
inline bytes saved(midisong& song)
{
    const tempdir dir;
    const std::string path = dir / "saved.mid";
    EXPECT_EQ(song.save(path.c_str()), 1) << song.lasterror();
    return exists(path) ? readfile(path) : bytes{};
}

#endif
