/*
 * Turns names and other text of unknown origin into something that can be printed, either with
 * \xNN escapes for a terminal or as the inside of a JSON string. Both forms walk the bytes from
 * front to back and deal with ASCII themselves. From 0x80 up they ask the same UTF-8 check, whose
 * answer is the number of bytes to take together, or 0 for one byte to escape alone. No state is
 * kept between calls.
 */
#include "platform/shownname.h"

#include <cstring>

#include <unistd.h>

namespace tonkit::platform {

bool isterminal(FILE* stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

// Ranges as in the Unicode standard's table of well-formed sequences.
size_t sequencelength(const unsigned char* s, size_t n)
{
    const unsigned char c = s[0];
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (c == 0xED)
            high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length is tested first, so s[1] is not read when the text ends after the lead byte. A
    // cut-off E2 82 with n = 2 gives 0, since 2 < 3, and escapedname() then writes \xe2\x82.
    if (n < length || s[1] < low || s[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    }
    return length;
}

namespace {

void appendescape(std::string& out, unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    out += '\\';
    out += 'x';
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

}  // namespace

std::string escapedname(const char* name)
{
    std::string out;
    if (name == nullptr)
        return "(null)";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
    size_t n = std::char_traits<char>::length(name);
    out.reserve(n);
    while (n > 0) {
        const unsigned char c = s[0];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                appendescape(out, c);
            else
                out += static_cast<char>(c);
            ++s;
            --n;
            continue;
        }
        const size_t length = sequencelength(s, n);
        if (length == 0) {
            appendescape(out, c);  // not UTF-8: each stray byte on its own
            ++s;
            --n;
        } else if (length == 2 && c == 0xC2 && s[1] <= 0x9F) {
            appendescape(out, s[0]);  // a C1 control, U+0080..U+009F
            appendescape(out, s[1]);
            s += 2;
            n -= 2;
        } else {
            out.append(reinterpret_cast<const char*>(s), length);
            s += length;
            n -= length;
        }
    }
    return out;
}

std::string shownname(const char* name, bool terminal)
{
    if (terminal)
        return escapedname(name);
    return name != nullptr ? std::string(name) : std::string("(null)");
}

std::string jsonstring(const char* text, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 0x0F];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t len = sequencelength(s + i, n - i)) {
            if (c == 0xC2 && s[i + 1] < 0xA0) {
                // A C1 control, U+0080 to U+009F: the same character, escaped.
                out += "\\u00";
                out += digits[s[i + 1] >> 4];
                out += digits[s[i + 1] & 0x0F];
            } else {
                out.append(text + i, len);
            }
            i += len;
        } else {
            // Not UTF-8: the byte survives as a lone low surrogate.
            out += "\\udc";
            out += digits[c >> 4];
            out += digits[c & 0x0F];
            ++i;
        }
    }
    return out;
}

std::string jsonstring(const char* text) { return jsonstring(text, std::strlen(text)); }

}  // namespace tonkit::platform
