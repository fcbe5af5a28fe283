// Names that come from the disk, made safe to show.
//
// Folders are filled by other people, and a file name may hold bytes that a
// terminal takes as commands (ESC sequences clear the screen, retitle the
// window, recolour all later output). When a name goes to a terminal, every
// control character in it is shown as a visible escape instead; names sent to
// a pipe or a file stay byte for byte as they are, so scripts reading the
// output see the real names.
#ifndef TONKIT_PLATFORM_SHOWNNAME_H
#define TONKIT_PLATFORM_SHOWNNAME_H

#include <cstdio>
#include <string>

namespace tonkit::platform {

// True when stream is a terminal. Decide once per stream and keep the
// answer: it does not change while a program runs.
bool isterminal(FILE* stream);

// name with each control character written as \xNN (two lower-case hex
// digits): the bytes 00-1F and 7F, the C1 controls U+0080-U+009F (C2 80 to
// C2 9F), and every byte that is not part of well-formed UTF-8 (a lone 9B is
// a control to some terminals; overlong forms and surrogates count as not
// well-formed). Every other character, accented letters included, stays.
std::string escapedname(const char* name);

// Length of the well-formed UTF-8 sequence of two or more bytes at s (1 to
// n bytes available), or 0 when the bytes there are not one.
size_t sequencelength(const unsigned char* s, size_t n);

// The text to print for name on a stream: escapedname(name) when terminal
// is true, name unchanged otherwise. A null name gives "(null)", as printf
// would print it.
std::string shownname(const char* name, bool terminal);

// text (n bytes) as the contents of a JSON string: quotes, backslashes and
// control characters escaped (also DEL and the C1 controls, so that the
// output is safe on a terminal); a byte that is not part of well-formed
// UTF-8 becomes \udcXX, XX its value, as Python's surrogateescape has it,
// so os.fsencode() gives a name's bytes back. Every program of the project
// writes its JSON strings so.
std::string jsonstring(const char* text, size_t n);
std::string jsonstring(const char* text);  // zero-terminated
inline std::string jsonstring(const std::string& text)
{
    return jsonstring(text.data(), text.size());
}

}  // namespace tonkit::platform

#endif
