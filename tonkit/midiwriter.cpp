// midiwriter: the writer object, chunk output, delta time and number output.
//
// The writer is a midistream in write mode. Chunk lengths and the header's
// track count are written as placeholders and patched in place later, so
// the output is never read back.
//
// Behaviour outside the usual order of use (header, then per track
// trackstart / events / trackend, then destruction):
//  - Before the first trackstart there is no track to end: endoftrack and
//    trackend write no end-of-track event (endoftrackwritten_ starts set).
//  - A writer made without a file name has a stream with no file that is not
//    in write mode. Every map fails, so all output is dropped, the write
//    position and midilength() stay 0, and the destructor finds no header to
//    patch. Such a writer is a harmless sink.
//  - A writer whose file could not be created counts its output as usual and
//    drops the bytes (the stream has no file to write them to). It says so
//    once, with the system's reason, through error() at the first header,
//    trackstart or finish: the constructor cannot, as a subclass's error()
//    does not exist yet.
//  - The write position only moves over bytes that were really stored, so
//    tell() always gives a position that seek() accepts.
#include "vocabulary.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace tonkit {

using detail::keepposition;
using detail::maxvarlen;
using detail::mthdtag;
using detail::mtrktag;

int16_t midiwriter::userunningstatus = 1;

midiwriter::midiwriter(const char* filename) : midistream(nullptr, nullptr, modewindow)
{
    opened(open(filename, nullptr, modewrite), filename);
}

midiwriter::midiwriter(const char* filename, FILE* file) : midistream(nullptr, nullptr, modewindow)
{
    opened(open(filename, file, modewrite), filename);
}

void midiwriter::opened(int attached, const char* filename)
{
    // The reason must be taken now, before any other call can change errno;
    // it is reported later, when the subclass's error() can hear it.
    if (!attached && filename != nullptr)
        createerror_ = errno != 0 ? errno : EIO;
}

void midiwriter::reportcreatefailure()
{
    if (createerror_ == 0 || createreported_)
        return;
    createreported_ = 1;
    // The name as given, but with control characters shown as '?': the
    // default error() writes it to a terminal.
    std::string message = "cannot create ";
    for (const char* c = filename(); *c != '\0'; ++c) {
        const auto b = static_cast<unsigned char>(*c);
        message += b < 0x20 || b == 0x7F ? '?' : *c;
    }
    message += ": ";
    message += std::strerror(createerror_);
    error(message.c_str());
}

midiwriter::~midiwriter()
{
    // Too late to tell the program anything: a failure reaches only
    // midistream's error, which prints it.
    if (!finished_) {
        reportcreatefailure();
        finishfile();
    }
    // midistream's destructor finds the stream closed already.
}

int midiwriter::finish()
{
    if (finished_)
        return complete_;
    reportcreatefailure();
    // Whether there was a file at all must be asked before close lets go
    // of an owned one.
    const bool hadfile = file() != nullptr;
    finishfile();
    if (dropped_ && !writefailed())
        error("output beyond 2 GiB left out");
    complete_ = hadfile && !writefailed() && !dropped_;
    return complete_;
}

void midiwriter::finishfile()
{
    finished_ = 1;
    // The count is read as unsigned (up to 65535 tracks); a header must be
    // there to hold it.
    if (trackcount_ != 0 && midilength() >= 12) {
        seek(10);
        write16(trackcount_);
    }
    if (chunkstart_ > 0)
        trackend();
    close();
}

const char* midiwriter::version() { return midireader::version(); }

void midiwriter::largepause(uint32_t) { warning("generating unrealistic large pause"); }

// ---- file structure ----

void midiwriter::header(int16_t format, uint16_t ntracks, int16_t division)
{
    reportcreatefailure();
    seek(0);
    write32(mthdtag);
    write32(6);
    write16(static_cast<uint16_t>(format));
    write16(ntracks);
    division_ = division;
    write16(static_cast<uint16_t>(division));
    chunkstart_ = 0;
}

void midiwriter::trackstart()
{
    reportcreatefailure();
    if (chunkstart_ > 0)
        trackend();
    endoftrackwritten_ = 0;
    runningstatus_ = -1;
    channelstatus_ = -1;
    run_ = 0;
    pendingdelta_ = 0;
    chunkstart_ = midilength();
    seek(chunkstart_);
    write32(mtrktag);
    write32(0);
    // The header field is 16-bit unsigned: count up to 65535 and stay there
    // rather than wrap to a count that would not be patched.
    if (trackcount_ != 0xFFFF)
        ++trackcount_;
}

void midiwriter::endoftrack()
{
    if (endoftrackwritten_)
        return;
    endoftrackwritten_ = 1;
    meta(0x2F, 0, nullptr);
}

void midiwriter::trackend()
{
    seek(midilength());
    if (!endoftrackwritten_)
        endoftrack();
    if (chunkstart_ <= 0)
        return;
    seek(chunkstart_ + 4);
    write32(static_cast<uint32_t>(midilength() - chunkstart_ - 8));
    chunkstart_ = 0;
}

// ---- time ----

void midiwriter::deltatime(uint32_t ticks)
{
    if (ticks >= midireader::largedelta)
        largepause(ticks);
    if (pendingdelta_ != 0 && ticks != 0)
        joineddeltas_ = 1;
    // Held at the largest value the file can carry: a wrapped sum would turn
    // a long pause into a short one.
    pendingdelta_ = ticks > maxvarlen - pendingdelta_ || pendingdelta_ > maxvarlen
                        ? maxvarlen
                        : pendingdelta_ + ticks;
}

void midiwriter::writedelta()
{
    writevar(pendingdelta_ > maxvarlen ? maxvarlen : pendingdelta_);
    pendingdelta_ = 0;
}

void midiwriter::discarddelta() { pendingdelta_ = 0; }

// ---- position and raw output ----

// map for the writer: bytes at or before the end of the pending ones that
// still fit behind the window's start, which is where a writer appends,
// answered here as the full test in midistream answers them (the window
// grows, and so may the data); everything else goes there.
inline uint8_t* midiwriter::mapappend(int32_t pos, uint16_t count)
{
    if (uint8_t* window = appendable(pos, count))
        return window;
    return map(pos, count);
}

// mapappend's own test and its answer; null where it does not apply.
inline uint8_t* midiwriter::appendable(int32_t pos, uint16_t count)
{
    // Unsigned: a position before the window wraps past its end.
    const uint32_t offset = static_cast<uint32_t>(pos) - static_cast<uint32_t>(windowpos_);
    const int64_t end = static_cast<int64_t>(pos) + count;
    if (TONKIT_LIKELY(writing_ && buffer_ != nullptr && offset <= windowlength_ &&
                      uint64_t{offset} + count <= buffersize_ && pos <= length_ &&
                      end <= INT32_MAX)) {
        if (offset + count > windowlength_)
            windowlength_ = offset + count;
        if (end > length_)
            length_ = static_cast<int32_t>(end);
        return buffer_ + offset;
    }
    return nullptr;
}

void midiwriter::seek(int32_t pos)
{
    TONKIT_ASSERT(pos >= 0 && pos <= midilength());
    pos_ = pos;
}

void midiwriter::write16(uint16_t value)
{
    const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    writebytes(2, b);
}

void midiwriter::write24(uint32_t value)
{
    const uint8_t b[3] = {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value)};
    writebytes(3, b);
}

void midiwriter::write32(uint32_t value)
{
    const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    writebytes(4, b);
}

void midiwriter::writevar(uint32_t value)
{
    // Groups of 7 bits, lowest first, at most four; written highest first.
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && n < 4);
    uint8_t out[4];
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(groups[n - 1 - i] | (i < n - 1 ? 0x80 : 0));
    writebytes(static_cast<uint16_t>(n), out);
}

void midiwriter::writebytes(uint16_t count, const uint8_t* data)
{
    if (count == 0 || data == nullptr)
        return;
    // Nearly every write is a few bytes behind the pending ones: stored
    // here, byte by byte (a call to memcpy costs more than such a copy).
    // The copier's runs of notes are longer.
    if (uint8_t* window = appendable(pos_, count)) {
        if (count > 16) {
            std::memcpy(window, data, count);
        } else {
            for (uint16_t i = 0; i < count; ++i)
                window[i] = data[i];
        }
        pos_ += count;
        return;
    }
    const uint32_t piece = buffersize() < 0xFFFF ? buffersize() : 0xFFFF;
    if (piece == 0)
        return;
    uint32_t left = count;
    while (left > 0) {
        const uint16_t n = static_cast<uint16_t>(left < piece ? left : piece);
        // Positions are 32-bit: stop rather than wrap past 2 GiB. A writer
        // with a file remembers the loss, so that finish() can say the file
        // is not whole.
        if (pos_ > INT32_MAX - static_cast<int32_t>(n)) {
            dropped_ = file() != nullptr;
            return;
        }
        uint8_t* window = mapappend(pos_, n);
        if (window == nullptr) {
            dropped_ = file() != nullptr;
            return;
        }
        std::memcpy(window, data, n);
        pos_ += n;
        data += n;
        left -= n;
    }
}

void midiwriter::writefilebytes(FILE* file, int32_t offset, int32_t count)
{
    if (file == nullptr || count <= 0 || offset < 0)
        return;
    const keepposition kept(file);
    if (std::fseek(file, offset, SEEK_SET) == 0) {
        uint8_t block[256];
        while (count > 0) {
            const size_t want = count < 256 ? static_cast<size_t>(count) : 256;
            const size_t got = std::fread(block, 1, want, file);
            if (got == 0)
                break;
            writebytes(static_cast<uint16_t>(got), block);
            count -= static_cast<int32_t>(got);
        }
    }
}

void midiwriter::writebyte(int16_t byte)
{
    const uint8_t b = static_cast<uint8_t>(byte);
    writebytes(1, &b);
}

}  // namespace tonkit
