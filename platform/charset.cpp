// The system's iconv, opened for one conversion to UTF-8 at a time.
#include "platform/charset.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace tonkit::platform {

namespace {

// A plain name: what character set names are made of. The length bound
// keeps a name from the caller's file from reaching iconv whole.
bool plainname(const char* name)
{
    size_t n = 0;
    for (; name[n] != '\0'; ++n) {
        const unsigned char c = static_cast<unsigned char>(name[n]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (n >= 64 || !(letter || (c >= '0' && c <= '9') || std::strchr("-_.:+()", c)))
            return false;
    }
    return n > 0;
}

}  // namespace

conversion toutf8(const char* charset, const uint8_t* data, size_t length, std::string& utf8,
                  size_t& failedat)
{
    utf8.clear();
    failedat = 0;
    if (charset == nullptr || !plainname(charset))
        return conversion::unknownset;
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return conversion::unknownset;

    // iconv's interface takes char* for its input, which it does not write.
    char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
    size_t inleft = data == nullptr ? 0 : length;
    // Four bytes of UTF-8 a byte of input is the most any set needs but
    // for a few that spell one byte as several characters (TSCII). When
    // the room runs out the conversion starts again in twice the room:
    // some of the system's converters lose the characters they were in
    // the middle of when told to go on after running out.
    const size_t length0 = inleft;
    std::string out(inleft * 4 + 16, '\0');
    size_t used = 0;
    conversion result = conversion::done;
    // The input first; then, with no input left, the end of any shift state.
    for (bool input = true;;) {
        char* to = &out[used];
        size_t room = out.size() - used;
        const size_t r =
            input ? iconv(cd, &in, &inleft, &to, &room) : iconv(cd, nullptr, nullptr, &to, &room);
        const int e = errno;
        used = out.size() - room;
        if (r != static_cast<size_t>(-1)) {
            if (!input)
                break;
            input = false;
        } else if (e == E2BIG) {
            out.assign(out.size() * 2, '\0');
            iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial state again
            in = const_cast<char*>(reinterpret_cast<const char*>(data));
            inleft = length0;
            used = 0;
            input = true;
        } else {
            result = e == EINVAL ? conversion::incomplete : conversion::invalid;
            failedat = static_cast<size_t>(in - reinterpret_cast<const char*>(data));
            break;
        }
    }
    iconv_close(cd);
    if (result == conversion::done) {
        out.resize(used);
        utf8 = std::move(out);
    }
    return result;
}

}  // namespace tonkit::platform
