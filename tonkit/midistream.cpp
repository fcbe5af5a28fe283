// midistream: positioned access to a file or a memory block through one
// window buffer. Reading refills the window at the requested position;
// writing collects bytes in a write-back window.
#include "tonkit.h"

#include <cstdlib>
#include <cstring>

namespace tonkit {

midistream::midistream(const char* path, FILE* file, uint8_t mode) { open(path, file, mode); }

midistream::midistream(uint8_t* block, int32_t length, uint8_t ownsblock)
{
    open(block, length, ownsblock);
}

int midistream::open(uint8_t* block, int32_t length, uint8_t ownsblock)
{
    filename_ = nullptr;
    file_ = nullptr;
    ownsfile_ = 0;
    buffer_ = block;
    length_ = (block != nullptr && length > 0) ? length : 0;
    // The window covers the whole block.
    buffersize_ = static_cast<uint32_t>(length_);
    windowlength_ = buffersize_;
    windowpos_ = 0;
    writing_ = 0;
    ownsbuffer_ = ownsblock;
    writefailed_ = 0;
    oversize_ = 0;
    return buffer_ != nullptr ? 1 : 0;
}

midistream::~midistream() { close(); }

void midistream::error(const char* message) { std::fprintf(stderr, "error: %s\n", message); }

void midistream::warning(const char* message) { std::fprintf(stderr, "warning: %s\n", message); }

int midistream::open(const char* path, FILE* file, uint8_t mode)
{
    ownsbuffer_ = 1;
    filename_ = path;
    buffer_ = nullptr;
    buffersize_ = 0;
    windowlength_ = 0;
    windowpos_ = 0;
    writing_ = 0;
    writefailed_ = 0;
    oversize_ = 0;

    if (file != nullptr) {
        file_ = file;
        ownsfile_ = 0;
        // A caller's file opened for writing (a descriptor from mkstemp,
        // say) is written like one of our own.
        writing_ = mode == modewrite ? 1 : 0;
    } else {
        ownsfile_ = 1;
        if (path == nullptr) {
            file_ = nullptr;
        } else if (mode == modewrite) {
            file_ = std::fopen(path, "wb");
            writing_ = 1;
        } else {
            file_ = std::fopen(path, "rb");
        }
    }

    length_ = 0;
    if (file_ != nullptr && mode != modewrite) {
        if (std::fseek(file_, 0, SEEK_END) == 0) {
            const long end = std::ftell(file_);
            // Positions are 32-bit signed. A larger file read up to 2 GiB
            // would pass for a whole one: it is not read at all.
            if (end > INT32_MAX)
                oversize_ = 1;
            else if (end > 0)
                length_ = static_cast<int32_t>(end);
        }
        std::fseek(file_, 0, SEEK_SET);
    }

    if (mode == modewhole && length_ >= 1 && length_ <= maxwhole) {
        buffersize_ = static_cast<uint32_t>(length_);
        buffer_ = static_cast<uint8_t*>(std::malloc(buffersize_));
        if (buffer_ != nullptr)
            map(0, static_cast<uint16_t>(length_));
    }
    if (file_ != nullptr && buffer_ == nullptr) {
        buffersize_ = filewindow;
        buffer_ = static_cast<uint8_t*>(std::malloc(filewindow));
    }
    if (buffer_ == nullptr) {
        buffersize_ = smallwindow;
        buffer_ = smallbuffer_;
        ownsbuffer_ = 0;
    }
    return file_ != nullptr ? 1 : 0;
}

uint16_t midistream::available(int32_t pos) const
{
    if (pos < 0)
        return 0;
    uint32_t n;
    if (writing_) {
        n = pos <= length_ ? buffersize_ : 0;
    } else {
        if (pos >= length_)
            return 0;
        uint32_t left = static_cast<uint32_t>(length_ - pos);
        n = left < buffersize_ ? left : buffersize_;
    }
    return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

// The inline map in the header answers every request inside the window
// (a writer's pending bytes included); this is everything else.
uint8_t* midistream::mapslow(int32_t pos, uint16_t count)
{
    if (pos < 0 || buffer_ == nullptr || count > buffersize_)
        return nullptr;
    return writing_ ? mapwrite(pos, count) : mapread(pos, count);
}

uint8_t* midistream::mapwrite(int32_t pos, uint16_t count)
{
    // 64-bit sums: a position near the top of the 32-bit range must not wrap.
    const int64_t end = static_cast<int64_t>(pos) + count;
    const int64_t winend = static_cast<int64_t>(windowpos_) + windowlength_;
    // Writes start at or before the end of the data, and the data must stay
    // within 32-bit positions.
    if (pos > length_ || end > INT32_MAX)
        return nullptr;
    if (windowpos_ > pos || winend < pos || static_cast<int64_t>(windowpos_) + buffersize_ < end) {
        flush();
        windowpos_ = pos;
        windowlength_ = count;
    } else if (end > winend) {
        windowlength_ = static_cast<uint32_t>(end - windowpos_);
    }
    if (end > length_)
        length_ = static_cast<int32_t>(end);
    return buffer_ + (pos - windowpos_);
}

// A request the window does not hold. A memory block has no file to load
// from, so there it is refused.
uint8_t* midistream::mapread(int32_t pos, uint16_t count)
{
    const int64_t end = static_cast<int64_t>(pos) + count;
    const int64_t winend = static_cast<int64_t>(windowpos_) + windowlength_;
    if (end > length_ || file_ == nullptr)
        return nullptr;
    const uint16_t n = available(pos);
    // Reading on from the window: the bytes from pos to the window's end
    // are here already and the file stands just behind them, so they are
    // moved to the front and only the rest is read, without a seek. Only
    // when ftell and feof confirm that nobody moved the file (a caller's
    // file too: a read, a seek or a pushed-back byte there shows in ftell);
    // anything else seeks as usual.
    uint32_t kept = 0;
    if (windowpos_ <= pos && pos <= winend && winend - pos <= n && std::ftell(file_) == winend &&
        !std::feof(file_)) {
        kept = static_cast<uint32_t>(winend - pos);
        std::memmove(buffer_, buffer_ + (pos - windowpos_), kept);
    } else if (std::fseek(file_, pos, SEEK_SET) != 0) {
        windowpos_ = pos;
        windowlength_ = 0;
        return nullptr;
    }
    windowpos_ = pos;
    windowlength_ = n;
    if (std::fread(buffer_ + kept, 1, n - kept, file_) != n - kept) {
        windowlength_ = 0;
        return nullptr;
    }
    return buffer_;
}

void midistream::flush()
{
    if (!writing_ || windowlength_ == 0)
        return;
    if (file_ == nullptr) {
        windowlength_ = 0;
        return;
    }
    // Writing on where the last window ended needs no seek: a seek would
    // also empty the file's buffer, a system call for every window.
    const bool there = std::ftell(file_) == windowpos_;
    if ((there || std::fseek(file_, windowpos_, SEEK_SET) == 0) &&
        std::fwrite(buffer_, 1, windowlength_, file_) == windowlength_) {
        windowlength_ = 0;
    } else {
        reportwritefailure();
    }
}

// One message per stream: a full disk fails every later window too, and a
// copy of a large file would otherwise print the same line thousands of times.
void midistream::reportwritefailure()
{
    if (!writefailed_)
        error("write error (maybe disk full)");
    writefailed_ = 1;
}

void midistream::close()
{
    flush();
    if (file_ != nullptr) {
        // stdio may still hold the last bytes: they reach the file only now,
        // and a failure here is as real as one of the window's.
        if (ownsfile_) {
            if (std::fclose(file_) != 0 && writing_)
                reportwritefailure();
            file_ = nullptr;
        } else if (writing_ && std::fflush(file_) != 0) {
            reportwritefailure();
        }
    }
    if (buffer_ != nullptr) {
        if (ownsbuffer_)
            std::free(buffer_);
        buffer_ = nullptr;
    }
    // No buffer, no window: bytes of a failed write-back are gone with it,
    // and a later flush must not write them from the freed buffer.
    windowlength_ = 0;
}

}  // namespace tonkit
