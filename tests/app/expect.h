// The texts noxtune writes, built the way a reader of its output sees them.
#ifndef NOXTUNE_TESTS_EXPECT_H
#define NOXTUNE_TESTS_EXPECT_H

#include "support/files.h"
#include "versiontexts.h"

#include <string>
#include <utility>
#include <vector>

inline std::string scanning(const std::string& name)
{
    return "scanning " + name + std::string(30, ' ') + "\r";
}
inline std::string checking(const std::string& name)
{
    return "checking " + name + std::string(30, ' ') + "\r";
}
// A terminal's progress lines without the count of files done and found
// ("[3/40] ", "[3/40+] " while more may come) that begins each there.
inline std::string uncounted(const std::string& screen)
{
    std::string out;
    size_t at = 0;
    while (at < screen.size()) {
        size_t k = at;
        const auto digits = [&] {
            const size_t from = k;
            while (k < screen.size() && screen[k] >= '0' && screen[k] <= '9')
                ++k;
            return k > from;
        };
        bool count = screen[k] == '[' && (++k, digits()) && k < screen.size() && screen[k] == '/' &&
                     (++k, digits());
        if (count && k < screen.size() && screen[k] == '+')
            ++k;
        count = count && screen.compare(k, 2, "] ") == 0 &&
                (screen.compare(k + 2, 9, "scanning ") == 0 ||
                 screen.compare(k + 2, 9, "checking ") == 0);
        if (count)
            at = k + 2;
        else
            out += screen[at++];
    }
    return out;
}
// The summary by reason that --why writes after the counts: each count and
// its reason, in the order given (the most frequent first).
inline std::string reasons(const std::vector<std::pair<unsigned, std::string>>& lines)
{
    std::string out = "Reasons:\n";
    for (const auto& l : lines) {
        std::string n = std::to_string(l.first);
        out +=
            "    " + std::string(n.size() < 8 ? 8 - n.size() : 0, ' ') + n + "  " + l.second + "\n";
    }
    return out;
}
// A --json object without the fields of a keeper's report, which follow
// every other field from "size" on.
inline std::string withoutfacts(const std::string& object)
{
    const size_t at = object.find(",\"size\":");
    if (at == std::string::npos)
        return object;
    const size_t end = object.rfind('}');
    return object.substr(0, at) + object.substr(end);
}
inline std::string warning(const std::string& text) { return "warning: " + text + "\n"; }
inline const std::string clearing = std::string(40, ' ') + "\r";
// The summary's line on standard error after keys with ESC in them. An ESC
// is a key of its own when nothing, or another ESC, follows it; otherwise
// it begins the sequence of another key (ESC [ C, an arrow).
inline std::string abandoned(const std::string& keys)
{
    unsigned n = 0;
    for (size_t i = 0; i < keys.size(); ++i)
        n += keys[i] == '\x1b' && (i + 1 == keys.size() || keys[i + 1] == '\x1b');
    return n == 0 ? ""
                  : "ESC pressed: " + std::to_string(n) +
                        " pattern(s) abandoned, the summary counts what was checked\n";
}
inline const std::string usage = "midi virus checker\nusage: noxtune *.mid ...\n";
inline const std::string version = std::string(NOXTUNE_VERSIONTEXT) + "\n";

inline std::string summary(unsigned analyzed, unsigned scanned, unsigned errors,
                           unsigned infected = 0)
{
    return "File(s)\n"
           "    Analyzed: ..............     " +
           std::to_string(analyzed) +
           "\n"
           "    Scanned: ...............     " +
           std::to_string(scanned) +
           "\n"
           "    Errors:  ...............     " +
           std::to_string(errors) +
           "\n"
           "    Possibly Infected: .....     " +
           std::to_string(infected) + "\n";
}

// Crafted files.
inline bytes noteevents()
{
    return {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
}
inline bytes cleanmidi() { return smf(noteevents()); }
// A format-0 file whose header declares two tracks, and holds two.
inline bytes twotrackformat0() { return mthd(0, 2, 96) + mtrk(noteevents()) + mtrk(noteevents()); }
// Cut off inside its first track.
inline bytes truncatedmidi()
{
    bytes b = cleanmidi();
    b.resize(b.size() - 5);
    return b;
}
inline bytes textfile() { return {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'}; }

#endif
