// Text from a named character set to UTF-8, through the system's iconv.
//
// The library's texts are bytes as a file holds them, in whatever character
// set its author's system used (Latin-1, Shift_JIS for karaoke files...);
// the conversion tables are the system's, reached only here.
#ifndef TONKIT_PLATFORM_CHARSET_H
#define TONKIT_PLATFORM_CHARSET_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tonkit::platform {

enum class conversion {
    done,        // utf8 holds the whole text
    unknownset,  // the system knows no character set of that name
    invalid,     // the bytes at failedat are no character of the set
    incomplete,  // the text ends inside a character that begins at failedat
};

// Converts length bytes of data from charset to UTF-8, replacing utf8.
// Nothing is dropped or guessed: on any failure utf8 is empty and failedat
// says where the first byte that did not convert stands. Only names made
// of letters, digits and - _ . : + ( ) are tried: a name with a '/' could
// ask iconv for its //TRANSLIT or //IGNORE suffixes, which would change
// bytes silently.
conversion toutf8(const char* charset, const uint8_t* data, size_t length, std::string& utf8,
                  size_t& failedat);

}  // namespace tonkit::platform

#endif
