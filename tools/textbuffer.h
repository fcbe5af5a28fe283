// A listing's output: text gathered in a buffer of its own and handed to a
// stdio stream in large blocks. A listing is mostly small numbers and short
// words; printf's parsing of a format for each of them took most of
// mididump's time, and so did stdio's locking for each small write.
#ifndef TONKIT_EXAMPLES_TEXTBUFFER_H
#define TONKIT_EXAMPLES_TEXTBUFFER_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

class textbuffer {
public:
    // out should be unbuffered: every write here is already a large block.
    explicit textbuffer(FILE* out) : out_(out) {}
    textbuffer(const textbuffer&) = delete;
    textbuffer& operator=(const textbuffer&) = delete;
    ~textbuffer() { flush(); }

    // Hands the text gathered so far to the stream; false once a write has
    // failed (the stream's error flag is set then, as by any stdio write).
    bool flush()
    {
        if (used_ > 0 && !failed_ && std::fwrite(text_, 1, used_, out_) != used_)
            failed_ = true;
        used_ = 0;
        return !failed_;
    }
    bool failed() const { return failed_; }
    // Flushes once the buffer is nearly full: called between lines, so
    // that blocks are large and a line is seldom split.
    bool endline()
    {
        put('\n');
        return used_ < flushat ? !failed_ : flush();
    }

    void put(char c)
    {
        if (used_ == sizeof text_)
            flush();
        text_[used_++] = c;
    }
    void put(const char* s, size_t n)
    {
        if (n > sizeof text_ - used_) {
            flush();
            if (n > sizeof text_) {
                if (!failed_ && std::fwrite(s, 1, n, out_) != n)
                    failed_ = true;
                return;
            }
        }
        std::memcpy(text_ + used_, s, n);
        used_ += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(const std::string& s) { put(s.data(), s.size()); }
    // n characters of s, where all of s may be read: copied as a whole,
    // which the compiler makes a few moves instead of a call.
    template <size_t size>
    void putpadded(const char (&s)[size], size_t n)
    {
        if (sizeof text_ - used_ < size) {
            put(s, n);
            return;
        }
        std::memcpy(text_ + used_, s, size);
        used_ += n;
    }

    // A number in decimal, right-aligned in width characters at least
    // (printf's "%*llu" and "%*lld").
    void putnumber(unsigned long long v, int width = 0) { putdigits(v, false, width); }
    void putnumber(long long v, int width = 0)
    {
        const bool negative = v < 0;
        // The magnitude as unsigned: -v would overflow for the smallest value.
        putdigits(negative ? 0ull - static_cast<unsigned long long>(v)
                           : static_cast<unsigned long long>(v),
                  negative, width);
    }
    // A number in upper-case hexadecimal, two digits at least (printf's
    // "%02X").
    void puthexnumber(uint32_t v)
    {
        char d[8];
        int n = 0;
        do {
            d[sizeof d - 1 - n++] = digits[v & 15];
            v >>= 4;
        } while (v != 0 || n < 2);
        put(d + sizeof d - n, static_cast<size_t>(n));
    }
    // length bytes as hexadecimal digits, a buffer's worth at a time: data
    // of any length costs no text as long as the data.
    void puthex(uint32_t length, const uint8_t* data)
    {
        while (length > 0) {
            if (sizeof text_ - used_ < 2)
                flush();
            const size_t room = (sizeof text_ - used_) / 2;
            const uint32_t piece = length < room ? length : static_cast<uint32_t>(room);
            char* to = text_ + used_;
            for (uint32_t i = 0; i < piece; ++i) {
                to[2 * i] = digits[data[i] >> 4];
                to[2 * i + 1] = digits[data[i] & 15];
            }
            used_ += 2 * static_cast<size_t>(piece);
            data += piece;
            length -= piece;
        }
    }

private:
    static constexpr const char* digits = "0123456789ABCDEF";
    static constexpr const char* pairs =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    static constexpr size_t flushat = 60 * 1024;
    static constexpr char blanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

    FILE* out_;
    size_t used_ = 0;
    bool failed_ = false;
    char text_[64 * 1024];

    void reserve(size_t n)
    {
        if (sizeof text_ - used_ < n)
            flush();
    }
    // Written straight into the buffer, from the right, two digits at a
    // time. width is a column's (a few characters), not data.
    // The digits are made from the right in a scratch of blanks, then moved
    // in one or two fixed-size pieces, which the compiler makes a few
    // moves: no digits counted, no call for the copy. width is a column's
    // (at most 16), never the data's.
    void putdigits(unsigned long long v, bool negative, int width)
    {
        char d[48];
        std::memcpy(d + 16, blanks, sizeof blanks);
        std::memcpy(d + 32, blanks, sizeof blanks);  // read, never kept, by the second piece
        char* p = d + 32;
        while (v > UINT32_MAX) {
            const unsigned i = static_cast<unsigned>(v % 100) * 2;
            v /= 100;
            *--p = pairs[i + 1];
            *--p = pairs[i];
        }
        uint32_t u = static_cast<uint32_t>(v);
        while (u >= 100) {
            const unsigned i = (u % 100) * 2;
            u /= 100;
            *--p = pairs[i + 1];
            *--p = pairs[i];
        }
        if (u >= 10) {
            *--p = pairs[u * 2 + 1];
            *--p = pairs[u * 2];
        } else {
            *--p = static_cast<char>('0' + u);
        }
        if (negative)
            *--p = '-';
        const int n = static_cast<int>(d + 32 - p);
        const int total = width > n ? (width < 16 ? width : 16) : n;  // at most 21
        reserve(32);
        const char* const from = d + 32 - total;
        std::memcpy(text_ + used_, from, 16);
        if (total > 16)
            std::memcpy(text_ + used_ + 16, from + 16, 16);
        used_ += static_cast<size_t>(total);
    }
};

#endif
