// Texts as UTF-8, by the platform layer's conversion.
#include "charset.h"

#include "platform/charset.h"
#include "platform/shownname.h"

#include <cstdio>

namespace tonkit {

bool toutf8(const uint8_t* data, size_t length, const char* charset, std::string& utf8,
            std::string& why)
{
    size_t at = 0;
    const platform::conversion r = platform::toutf8(charset, data, length, utf8, at);
    // Cleared before the result is looked at, so a success leaves no message from an earlier call.
    why.clear();
    if (r == platform::conversion::done)
        return true;
    // The name is the caller's and may come from anywhere: shown safely.
    const std::string name = platform::escapedname(charset != nullptr ? charset : "");
    // Settled before any offset is formatted, since this message names only the set.
    if (r == platform::conversion::unknownset) {
        why = "unknown character set \"" + name + "\"";
        return false;
    }
    char where[48];
    // The longest result, with a 20-digit offset, is 32 characters and fits. An offset at or past
    // length prints as 0x00 instead of reading beyond data.
    std::snprintf(where, sizeof where, "byte %zu (0x%02X)", at, at < length ? data[at] : 0);
    if (r == platform::conversion::incomplete)
        why = "the text ends inside a character of " + name + " that begins at " + where;
    else
        why = "no character of " + name + " begins at " + where;
    return false;
}

bool textutf8(const midievent& e, const char* charset, std::string& utf8, std::string& why)
{
    if (!e.istext()) {
        // The conversion is never reached here, so text left from an earlier event must be emptied
        // by hand.
        utf8.clear();
        why = "not a text event";
        return false;
    }
    return toutf8(e.data(), e.length(), charset, utf8, why);
}

}  // namespace tonkit
