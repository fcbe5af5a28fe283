// midireader: the reader object, the header chunk, the whole-file loop over
// the tracks and the silent track locator.
#include "tonkit.h"

#include "versiontexts.h"
#include "vocabulary.h"

#include <cstdarg>
#include <cstring>

namespace tonkit {

using detail::be16;
using detail::be32;
using detail::headersearch;
using detail::mthdtag;
using detail::mtrktag;

midireader::midireader(const char* path, FILE* file, uint8_t mode)
    : midistream(nullptr, nullptr, modewindow)
{
    open(path, file, mode);
}

midireader::midireader(uint8_t* block, int32_t length, uint8_t ownsblock)
    : midistream(block, length, ownsblock)
{}

midireader::~midireader() = default;

void midireader::initstate()
{
    chunkpos_ = eventpos_ = pos_ = 0;
    trackchannel_ = -1;
    ticks_ = msec_ = msecremainder_ = 0;
    tickscale_ = msperbeat_ = 0;
    format_ = ntracks_ = unitsperbeat_ = track_ = 0;
    chunklength_ = 0;
    stoptrack_ = abort_ = 0;
}

int midireader::open(const char* path, FILE* file, uint8_t mode)
{
    // A reader opened a second time lets go of its first file and window; a
    // fresh one holds neither, so this is harmless during construction.
    close();
    initstate();
    return midistream::open(path, file, mode);
}

int midireader::open(uint8_t* block, int32_t length, uint8_t ownsblock)
{
    close();
    initstate();
    return midistream::open(block, length, ownsblock);
}

const char* midireader::version() { return TONKIT_VERSIONTEXT; }

void midireader::errorf(const char* format, unsigned value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    error(text);
}

void midireader::takeheader(int16_t format, uint16_t ntracks, int16_t division)
{
    format_ = format;
    ntracks_ = ntracks;
    unitsperbeat_ = division;
    tickscale_ = static_cast<int32_t>(division) * 1000;
    msperbeat_ = detail::defaulttempo;
}

int32_t midireader::findheader()
{
    int32_t start = 0;
    while (start < headersearch && start < midilength()) {
        seek(start);
        const uint16_t n = available(start);
        const uint8_t* p = peek(n);
        if (p == nullptr)
            break;
        // Each window is examined to its end, even past the search limit.
        int32_t k = start;
        for (; k + 4 <= start + n; ++k) {
            if (std::memcmp(p + (k - start), "MThd", 4) == 0) {
                seek(k);
                return k;
            }
        }
        start = k;
        if (midilength() - start < 4)
            break;
    }
    seek(0);
    return -1;
}

int midireader::readheader()
{
    abort_ = 0;
    // A memory block has no file but is a source all the same.
    if (file() == nullptr && (buffer_ == nullptr || buffer_ == smallbuffer_))
        return 0;
    if (oversize()) {
        error("file too large: more than 2 GiB - 1 bytes, beyond 32-bit positions");
        return 0;
    }
    if (findheader() < 0 || read32() != mthdtag) {
        error("missing midi header MThd");
        return 0;
    }
    chunklength_ = read32();
    chunkpos_ = pos_ - 8;
    if (chunklength_ < 6) {
        error("illegal midi header");
        return 0;
    }
    format_ = static_cast<int16_t>(read16());
    if (format_ < 0 || format_ > 2) {
        error("invalid midi version");
        return 0;
    }
    // Each field is kept as it is read: an error() while the next one is
    // read sees those before it.
    ntracks_ = read16();
    takeheader(format_, ntracks_, static_cast<int16_t>(read16()));
    firsttrack_ = 1;
    fastesttempo_ = -1;
    cuttrack_ = 0;
    cuttick_ = 0;
    if (format_ == 0 && ntracks_ > 1 && !quietheader_)
        warning("wrong midi type");
    header(format_, ntracks_, unitsperbeat_);
    // A header length near 2^32 must not wrap back into the file.
    seek(detail::endof(chunkpos_, 8 + static_cast<int64_t>(chunklength_)));
    if (abort_)
        return 0;
    chunkpos_ = 0;
    return 1;
}

int midireader::readmidi()
{
    abort_ = 0;
    eventpos_ = pos_;
    if (!readheader())
        return 0;
    eventpos_ = pos_;
    // An int counter: a 16-bit one would wrap after track 65535 and never end.
    for (int n = 1; n <= ntracks_; ++n) {
        track_ = static_cast<uint16_t>(n);
        if (!readtrack(track_))
            return 0;
    }
    // Stopped in the last trackend: the parse failed all the same.
    if (abort_)
        return 0;
    if (pos_ >= midilength()) {
        percent_ = 100;
        progress(100);
    }
    endofmidi();
    return 1;
}

int32_t midireader::locatetrack(uint16_t n)
{
    if (n == 0)
        return -1;
    if (findheader() < 0)
        return -1;
    // The locator reports nothing, so it reads through peek rather than the
    // reporting primitives.
    auto quiet32 = [this](uint32_t& value) {
        const uint8_t* p = peek(4);
        if (p == nullptr)
            return false;
        value = be32(p);
        pos_ += 4;
        return true;
    };
    auto quiet16 = [this]() -> uint16_t {
        const uint8_t* p = peek(2);
        if (p == nullptr)
            return 0;
        pos_ += 2;
        return be16(p);
    };
    uint32_t tag = 0, length = 0;
    if (!quiet32(tag) || tag != mthdtag)
        return -1;
    quiet32(length);
    const int16_t format = static_cast<int16_t>(quiet16());
    const uint16_t ntracks = quiet16();
    takeheader(format, ntracks, static_cast<int16_t>(quiet16()));
    seek(detail::endof(pos_, static_cast<int64_t>(length) - 6));
    if (ntracks_ < n)
        return -1;
    for (track_ = 1; track_ < n; ++track_) {
        uint32_t len = 0;
        if (!quiet32(tag) || tag != mtrktag || !quiet32(len))
            return -1;
        seek(detail::endof(pos_, len));
    }
    eventpos_ = pos_;
    return pos_;
}

}  // namespace tonkit
