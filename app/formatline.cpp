// The bytes each line of a check prints, and the stream they go to, made on
// the thread of the check: the thread that prints only writes them out.
#include "noxtune.h"

#include "platform/shownname.h"

using namespace tonkit::platform;

namespace {

// Starts a record of bytes for stdout or stderr.
void open(std::string& lines, char tag) { lines += tag; }
void close(std::string& lines) { lines += '\0'; }

// name as shown on a stream: escaped on a terminal, else byte for byte.
void addname(std::string& lines, const char* name, bool terminal)
{
    if (terminal)
        lines += shownname(name, true);
    else
        lines += name;
}

// A progress line ends in 30 blanks and a carriage return, so that the
// next line overwrites it; writelines adds them, so that the lines of files
// checked ahead take less memory. The blanks follow the name as shown:
// escaped on a terminal, where every escape takes exactly the columns of its
// characters, so they wipe out a previous name up to 30 columns longer as
// shown, just as between plain names.
void progress(std::string& lines, const char* what, const char* name)
{
    open(lines, progressrecord);
    lines += what;
    addname(lines, name, erristerminal());
    close(lines);
}

// A line on standard error that follows a progress line overwrites it only
// as far as it reaches: on a terminal the rest of the progress line is
// erased first. Into a pipe or a file the bytes stay as they are.
void openerr(std::string& lines)
{
    open(lines, errrecord);
    if (progressshown() && erristerminal())
        lines += "\033[K";
}

// "name: verdict" on standard output.
void verdict(std::string& lines, const char* name, const char* text)
{
    open(lines, outrecord);
    addname(lines, name, outisterminal());
    lines += text;
    close(lines);
}

}  // namespace

// Asked once per stream: it does not change while the program runs.
bool outisterminal()
{
    static const bool terminal = isterminal(stdout);
    return terminal;
}
bool erristerminal()
{
    static const bool terminal = isterminal(stderr);
    return terminal;
}

void formatline(std::string& lines, uint8_t kind, const char* text)
{
    // A report (--why, --json) says in its own lines what the verdict lines,
    // "cannot open" and the warnings would: the counting stays.
    const bool plain = runsettings.report == plainreport;
    switch (kind) {
    case showcannotopen:
        // With --status the report's own line says why (filereport).
        if (plain && !runsettings.status) {
            open(lines, errrecord);
            lines += "cannot open ";
            addname(lines, text, erristerminal());
            lines += '\n';
            close(lines);
        }
        break;
    case showscanning:
        if (progressshown())
            progress(lines, "scanning ", text);
        break;
    case showchecking:
        if (progressshown())
            progress(lines, "checking ", text);
        break;
    case showwarning:
        openerr(lines);
        lines += "warning: ";
        lines += text;
        lines += '\n';
        close(lines);
        break;
    case shownotvalid:
        if (plain)
            verdict(lines, text, ": not a valid midi file\n");
        break;
    case showinfected:
        if (plain)
            verdict(lines, text, ": MIDI virus found. Be careful! Don't edit or play this file!\n");
        break;
    case showclean:
        if (listclean && plain)
            verdict(lines, text, ": contains no viruses\n");
        break;
    case showreport:
        open(lines, outrecord);
        lines += text;
        lines += '\n';
        close(lines);
        break;
    case showreporterr:
        openerr(lines);
        lines += text;
        lines += '\n';
        close(lines);
        break;
    case showtally:
        open(lines, tallyrecord);
        lines += text;
        close(lines);
        break;
    default: break;
    }
    if (counter(kind) != nullptr) {
        lines += countrecord;
        lines += static_cast<char>(kind);
        close(lines);
    }
}
