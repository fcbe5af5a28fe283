// Texts as UTF-8: the bytes of a text event read in a chosen character set.
//
// A file's texts (names, lyrics, copyright lines) are bytes in whatever
// character set their author's system used, and the format does not say
// which: Latin-1 and Windows-1252 for most European files, Shift_JIS for
// Japanese karaoke files. The caller names the set; the system's tables do
// the rest (iconv, through the platform layer).
#ifndef TONKIT_CHARSET_H
#define TONKIT_CHARSET_H

#include "tonkit.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tonkit {

// The UTF-8 of length bytes of data read in charset, any name the system's
// iconv knows ("ISO-8859-1", "LATIN1", "CP1252", "SHIFT_JIS", "CP932",
// "UTF-8"...; case does not matter). Strict: nothing is dropped, replaced
// or guessed. true with the text in utf8. false with utf8 empty and why
// saying what failed and where, byte offsets counted from 0:
//   unknown character set "KOI9"
//   no character of SHIFT_JIS begins at byte 3 (0x81)
//   the text ends inside a character of SHIFT_JIS that begins at byte 5 (0x93)
// A name is shown in why with its control bytes as \xNN. Only names of
// letters, digits and - _ . : + ( ) are tried; any other is unknown, so
// that no suffix of iconv's ("UTF-8//IGNORE") can make it drop or change
// what does not convert.
[[nodiscard]] bool toutf8(const uint8_t* data, size_t length, const char* charset,
                          std::string& utf8, std::string& why);
// The same for a text event's bytes (meta types 1 to 15: text, copyright,
// track name, instrument, lyric, marker, cue point...); any other event
// gives false, why "not a text event".
[[nodiscard]] bool textutf8(const midievent& e, const char* charset, std::string& utf8,
                            std::string& why);

}  // namespace tonkit

#endif
