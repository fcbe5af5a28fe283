/*
 * Collects what the check of one file has to tell and puts it into the form the run asked for:
 * plain lines, one reason per file, or one JSON object per file. While the check runs, add()
 * passes lines on or, for a report, keeps the warnings and the first error back. finish() then
 * joins them with the verdict, the reader's state and the facts, and sends finished lines and
 * tally records to out_. The reasons are built by matching the reader's messages word for word, so
 * a changed message there changes the reports here. Folders and the closing JSON summary are
 * written by free functions that need no file's state.
 */
#include "report.h"

#include "tally.h"
#include "treematches.h"

#include "platform/shownname.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonkit;
using namespace tonkit::platform;

namespace {

// Why a file did not open: a name that is not a regular file says what it
// is, else the system's reason for the open that failed.
std::string openfailure(int dirfd, const char* name, int openerror)
{
    // Looks at the name anew, after the open has failed, and follows links, so a link to a folder
    // is told as a folder. When even this fails, its own error is the answer, such as a name that
    // does not exist.
    struct stat st;
    if (fstatat(dirfd, name, &st, 0) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "a folder, not a file";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO, not a file";
    if (S_ISSOCK(st.st_mode))
        return "a socket, not a file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "a device, not a file";
    // An ordinary file that would not open. An error of 0 would read as success, so a general
    // input error stands in for it.
    return std::strerror(openerror != 0 ? openerror : EIO);
}

// What a file without a MThd tag holds instead: nothing, text, or other
// bytes (the first four of them shown, which usually name the format).
std::string nomthd(const midireader& reader)
{
    // An empty file is told first; below, a read of 0 bytes could not be told from one that
    // failed.
    if (reader.midilength() == 0)
        return "empty file";
    unsigned char head[512];
    ssize_t n = -1;
    if (FILE* f = reader.file()) {
        // pread leaves the file position alone, so the reader's stream is not disturbed by this
        // look at the start.
        if (fileno(f) >= 0) {
            n = pread(fileno(f), head, sizeof head, 0);
        } else {
            // A small file read whole is read from memory (no descriptor);
            // the stream seeks again when it finds the position moved.
            const long at = std::ftell(f);
            if (std::fseek(f, 0, SEEK_SET) == 0)
                n = static_cast<ssize_t>(std::fread(head, 1, sizeof head, f));
            if (at >= 0)
                std::fseek(f, at, SEEK_SET);
        }
    }
    if (n <= 0)
        return "no MThd tag";
    bool text = true;
    for (ssize_t i = 0; i < n && text;) {
        const unsigned char c = head[i];
        if (c >= 0x80) {
            // A character takes at most four bytes, so with three or fewer left it may merely be
            // cut off: a two-byte letter beginning at the last of the 512 bytes leaves 1 and
            // passes. With four or more left, a failed sequence means the file is not text.
            const size_t len = sequencelength(head + i, static_cast<size_t>(n - i));
            // A character cut by the end of what was read still counts.
            text = len != 0 || n - i < 4;
            i += len != 0 ? static_cast<ssize_t>(len) : 1;
        } else {
            // Of the control characters only tab, line feed, carriage return and form feed occur
            // in text; a single other one, a zero byte for example, makes the file binary.
            text = c >= 0x20 ? c != 0x7F : (c == '\t' || c == '\n' || c == '\r' || c == '\f');
            ++i;
        }
    }
    if (text)
        return "text, no MThd tag";
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "no MThd tag (begins");
    std::string out = bytes;
    for (ssize_t i = 0; i < n && i < 4; ++i) {
        std::snprintf(bytes, sizeof bytes, " %02X", head[i]);
        out += bytes;
    }
    return out + ")";
}

// These words are part of the JSON output, so programs that read it depend on them. Every kind not
// named here comes out as clean.
const char* verdictname(uint8_t verdict)
{
    switch (verdict) {
    case showcannotopen: return "cannotopen";
    case shownoheader: return "noheader";
    case shownotvalid: return "notvalid";
    case showinfected: return "infected";
    case showpartial: return "partial";
    case showcannotread: return "cannotread";
    default: return "clean";
    }
}

// The parts of a report line that every file's object begins with.
std::string jsonhead(const char* name, uint8_t verdict, const std::string& why)
{
    // The object is left open: the caller appends its own fields, each with a leading comma, and
    // the closing brace.
    std::string o =
        "{\"path\":\"" + jsonstring(name) + "\",\"verdict\":\"" + verdictname(verdict) + "\"";
    if (!why.empty())
        o += ",\"reason\":\"" + jsonstring(why.c_str()) + "\"";
    return o;
}

// The fields of a keeper's report, each where it is known.
std::string jsonfacts(const keeperfacts& f)
{
    std::string o;
    // The fingerprints are written only along with a size, and both or neither, judged by md5
    // alone.
    if (f.size >= 0) {
        o += ",\"size\":" + std::to_string(f.size);
        if (!f.md5.empty())
            o += ",\"md5\":\"" + f.md5 + "\",\"sha256\":\"" + f.sha256 + "\"";
    }
    if (f.header && f.headeroffset != 0)
        o += ",\"headeroffset\":" + std::to_string(f.headeroffset);
    if (f.trailing > 0)
        o += ",\"trailing\":" + std::to_string(f.trailing);
    if (f.whole) {
        o += ",\"events\":" + std::to_string(f.events) + ",\"notes\":" + std::to_string(f.notes);
        if (f.hasseconds) {
            char text[64];
            std::snprintf(text, sizeof text, ",\"seconds\":%.3f", f.seconds);
            o += text;
        }
    }
    // With --strict the list is written even when it is empty, so a reader of the report can tell
    // a file without oddities from one whose oddities were not looked for.
    if (runsettings.strict && f.header) {
        o += ",\"oddities\":[";
        for (size_t i = 0; i < f.odd.size(); ++i) {
            const oddity& d = f.odd[i];
            o += (i == 0 ? "{\"text\":\"" : ",{\"text\":\"") + jsonstring(d.text.c_str()) +
                 "\",\"track\":" + std::to_string(d.track) +
                 ",\"offset\":" + std::to_string(d.offset) +
                 ",\"count\":" + std::to_string(d.count) + "}";
        }
        o += "]";
    }
    return o;
}

}  // namespace

void filereport::add(uint8_t kind, const char* text)
{
    // A plain run needs nothing kept back: each line goes on at once, except the reader's error
    // message, which has no line of its own.
    if (runsettings.report == plainreport) {
        if (kind != showerror)
            out_.add(kind, text);
        return;
    }
    switch (kind) {
    case showwarning: {
        // 782 identical warnings are one line with a count.
        const auto found = warningindex_.emplace(text, warnings_.size());
        if (found.second)
            warnings_.emplace_back(text, 0);
        ++warnings_[found.first->second].second;
        return;
    }
    case showerror:
        // The first message names the fault; what follows is its echo.
        if (!haveerror_) {
            haveerror_ = true;
            error_ = text;
            // Track 0 stands for the header; reason() words the fault by it. The position must be
            // taken now, as the reader may move on before finish() is called.
            errortrack_ = reader_ != nullptr ? reader_->track() : 0;
            // Where the event began; for a file cut short, where its bytes
            // ran out (the reader may have been looking ahead in the track).
            if (reader_ != nullptr)
                erroroffset_ =
                    error_ == "unexpected end of file" ? reader_->tell() : reader_->eventpos();
        }
        return;
    case showchecking:
        // The whole parse reads the header again: its messages count anew.
        haveerror_ = false;
        // The index holds positions within warnings_, so the two must be cleared together.
        warnings_.clear();
        warningindex_.clear();
        break;
    default: break;
    }
    out_.add(kind, text);
}

void filereport::openfailed(int dirfd, const char* name, int error)
{
    // The extra look at the file is made only when a line will show its result. It has to come
    // before finish(), which takes the text from openreason_.
    if (runsettings.report != plainreport || runsettings.status)
        openreason_ = openfailure(dirfd, name, error);
}

// Gives the sentence for a verdict, or an empty string for one that needs no explanation, as a
// clean file. finish() takes the empty string as a sign to write neither a line nor a tally
// record.
std::string filereport::reason(uint8_t verdict, const midireader& reader) const
{
    char text[160];
    switch (verdict) {
    case showcannotopen: return "cannot open: " + openreason_;
    case shownoheader:
        if (error_ == "missing midi header MThd")
            return "no midi header: " + nomthd(reader);
        if (error_ == "invalid midi version") {
            // Going through 16 unsigned bits keeps the number as it stands in the file: a format
            // of -1 shows as 65535.
            std::snprintf(text, sizeof text, "no midi header: unknown format %u",
                          static_cast<unsigned>(static_cast<uint16_t>(reader.format())));
            return text;
        }
        if (error_ == "illegal midi header")
            return "no midi header: header chunk shorter than 6 bytes";
        if (error_ == "unexpected end of file")
            return "no midi header: the file ends inside the header";
        return "no midi header: " + error_;
    case shownotvalid:
        // Without a track there is no useful place to name, so a fault met before the first track
        // is told as one in the header.
        if (errortrack_ > 0)
            std::snprintf(text, sizeof text, "not valid: %s in track %u at byte %ld",
                          haveerror_ ? error_.c_str() : "parse failed",
                          static_cast<unsigned>(errortrack_), static_cast<long>(erroroffset_));
        else
            std::snprintf(text, sizeof text, "not valid: %s in the header",
                          haveerror_ ? error_.c_str() : "parse failed");
        return text;
    case showpartial:
        std::snprintf(text, sizeof text,
                      "checked only in part: a large pause ends track %u at tick %lu, the rest "
                      "of it was not read",
                      static_cast<unsigned>(reader.cuttrack()),
                      static_cast<unsigned long>(reader.cuttick()));
        return text;
    case showinfected: return "MIDI virus found";
    default: return "";
    }
}

// Called once the verdict is known; facts may be null, and whatever depends on them is then left
// out. The tally records come before the lines, and their first letter tells them apart: d for a
// fingerprint, r for a reason, o for a kind of oddity.
void filereport::finish(uint8_t verdict, const char* name, const midireader& reader,
                        const keeperfacts* facts)
{
    const bool strict = runsettings.strict && facts != nullptr && !facts->odd.empty();
    if (strict)
        out_.add(showodd, name);
    // Empty files are no copies of anything; a file whose bytes could not
    // be read again has no fingerprint.
    if (runsettings.duplicates && facts != nullptr && facts->size > 0 &&
        facts->bytesprint.size() == 32)
        out_.add(showtally,
                 ("d" + facts->bytesprint +
                  (facts->eventprint.size() == 32 ? facts->eventprint : std::string(32, '-')) +
                  name)
                     .c_str());
    if (runsettings.report == plainreport) {
        // --status answers for every file it counts: a file that did not
        // open says why.
        if (verdict == showcannotopen && runsettings.status)
            out_.add(
                showreporterr,
                ("cannot open " + shownname(name, erristerminal()) + ": " + openreason_).c_str());
        if (strict)
            oddlines(name, *facts);
        return;
    }
    const std::string why = reason(verdict, reader);
    if (!why.empty())
        out_.add(showtally, ("r" + reasonkey(verdict, why)).c_str());
    if (strict) {
        // Each kind once per file.
        bool seen[oddclasscount] = {};
        // A file with several oddities of one class but different texts, say two meta events of
        // different wrong sizes, adds one to that class, so the summary counts files and not
        // finds.
        for (const oddity& o : facts->odd) {
            if (!seen[static_cast<uint8_t>(o.kind)])
                out_.add(showtally, (std::string("o") + oddclassname(o.kind)).c_str());
            seen[static_cast<uint8_t>(o.kind)] = true;
        }
    }
    // The object holds the oddities and warnings already, so nothing more may follow for this
    // file.
    if (runsettings.report == jsonreport) {
        out_.add(showreport, json(verdict, name, reader, why, facts).c_str());
        return;
    }
    if (!why.empty())
        out_.add(showreport, (shownname(name, outisterminal()) + ": " + why).c_str());
    if (strict)
        oddlines(name, *facts);
    // The warnings go to standard error while the reason went to standard output. The name is
    // shaped again because only one of the two may be a terminal.
    const std::string shown = shownname(name, erristerminal());
    for (const auto& w : warnings_) {
        std::string line = shown + ": warning: " + w.first;
        if (w.second > 1)
            line += " (" + std::to_string(w.second) + " times)";
        out_.add(showreporterr, line.c_str());
    }
}

void filereport::oddlines(const char* name, const keeperfacts& facts)
{
    // Oddities go to standard output in the plain form too, so the name is shaped for that stream.
    const std::string shown = shownname(name, outisterminal());
    for (const oddity& o : facts.odd)
        out_.add(showreport, (shown + ": odd: " + o.text + oddplace(o)).c_str());
}

std::string filereport::reasonkey(uint8_t verdict, const std::string& why) const
{
    // A value of the file's own (the byte of an illegal command, the number
    // of an unknown format, the bytes a file begins with) is no kind: a
    // byte of 128 would make 128 lines.
    static const char* const kinds[] = {"not valid: illegal midi command",
                                        "no midi header: unknown format",
                                        "no midi header: no MThd tag"};
    // For a file that is not valid the key is built from the bare message, since the reason also
    // names a track and a byte that differ from file to file. The same goes for the track and tick
    // of a large pause.
    std::string key = verdict == shownotvalid
                          ? "not valid: " + (haveerror_ ? error_ : std::string("parse failed"))
                      : verdict == showpartial ? "checked only in part: a large pause ends a track"
                                               : why;
    // A key that begins with one of the kinds is cut down to it: "no midi header: no MThd tag
    // (begins 52 49 46 46)" loses its bytes. "no midi header: text, no MThd tag" begins otherwise
    // and stays a kind of its own.
    for (const char* kind : kinds)
        if (key.compare(0, std::strlen(kind), kind) == 0)
            key = kind;
    return key;
}

std::string oddplace(const oddity& o)
{
    // Track 0 means outside the tracks and is not shown. Track 2, offset 345 and a count of 3 give
    // " in track 2 at byte 345 (3 times)"; the leading blank lets it follow the oddity's text
    // directly.
    std::string at = o.track > 0 ? " in track " + std::to_string(o.track) : std::string();
    at += " at byte " + std::to_string(o.offset);
    if (o.count > 1)
        at += " (" + std::to_string(o.count) + " times)";
    return at;
}

std::string filereport::json(uint8_t verdict, const char* name, const midireader& reader,
                             const std::string& why, const keeperfacts* facts) const
{
    std::string o = jsonhead(name, verdict, why);
    // A parse that failed without a message has no place on record either, so all three fields are
    // left out together.
    if (verdict == shownotvalid && haveerror_) {
        o += ",\"message\":\"" + jsonstring(error_.c_str()) + "\"";
        o += ",\"track\":" + std::to_string(errortrack_);
        o += ",\"offset\":" + std::to_string(erroroffset_);
    } else if (verdict == showpartial) {
        o += ",\"track\":" + std::to_string(reader.cuttrack());
        o += ",\"tick\":" + std::to_string(reader.cuttick());
    }
    // These values come from the header, which neither of the two excluded verdicts has.
    if (verdict != showcannotopen && verdict != shownoheader) {
        o += ",\"format\":" + std::to_string(reader.format());
        o += ",\"tracks\":" + std::to_string(reader.ntracks());
        o += ",\"division\":" + std::to_string(reader.unitsperbeat());
    }
    // Written even without warnings, as an empty list, and reportfolder() does the same, so every
    // object has the field.
    o += ",\"warnings\":[";
    for (size_t i = 0; i < warnings_.size(); ++i) {
        o += i == 0 ? "{" : ",{";
        o += "\"message\":\"" + jsonstring(warnings_[i].first.c_str()) +
             "\",\"count\":" + std::to_string(warnings_[i].second) + "}";
    }
    o += "]";
    if (facts != nullptr)
        o += jsonfacts(*facts);
    return o + "}";
}

void reportfolder(const char* path, int error, checkreport& out)
{
    // foldermoved is a value of the program's own and not an errno, so it must be caught before
    // strerror sees it.
    const std::string why =
        error == foldermoved ? "it moved while it was walked" : std::strerror(error);
    // The leading r makes it a reason like those of files, for the summary of a report; a plain
    // run sends no such record.
    if (runsettings.report != plainreport)
        out.add(showtally, ("rcannot read folder: " + why).c_str());
    switch (runsettings.report) {
    case whyreport:
        out.add(showreport,
                (shownname(path, outisterminal()) + ": cannot read folder: " + why).c_str());
        break;
    case jsonreport:
        out.add(showreport,
                (jsonhead(path, showcannotread, "cannot read folder: " + why) + ",\"warnings\":[]}")
                    .c_str());
        break;
    default:
        out.add(showreporterr,
                ("cannot read folder " + shownname(path, erristerminal()) + ": " + why).c_str());
        break;
    }
    // Sent in every form and after the line: it prints nothing itself but carries the count of
    // folders that could not be read.
    out.add(showcannotread, path);
}

void writejsonsummary(FILE* out)
{
    // Files that could not be opened are in neither sum, and those without a header only in the
    // first.
    const uint32_t analyzed = errorfiles + infectedfiles + cleanfiles + noheaderfiles;
    const uint32_t scanned = infectedfiles + cleanfiles + errorfiles;
    // A file checked in part is counted in cleanfiles as well, so it is taken out here: 10 clean
    // files of which 2 are partial give "clean" 8 and "partial" 2, while "scanned" still holds all
    // 10. The text of jsonreasons() lands right behind the last number, inside the summary object,
    // so it must be empty or begin with a comma.
    std::fprintf(
        out,
        "{\"summary\":{\"analyzed\":%lu,\"scanned\":%lu,\"errors\":%lu,\"infected\":%lu,"
        "\"clean\":%lu,\"partial\":%lu,\"noheader\":%lu,\"cannotopen\":%lu,"
        "\"cannotread\":%lu,\"abandoned\":%lu%s}}\n",
        static_cast<unsigned long>(analyzed), static_cast<unsigned long>(scanned),
        static_cast<unsigned long>(errorfiles), static_cast<unsigned long>(infectedfiles),
        static_cast<unsigned long>(cleanfiles - partialfiles),
        static_cast<unsigned long>(partialfiles), static_cast<unsigned long>(noheaderfiles),
        static_cast<unsigned long>(cannotopenfiles), static_cast<unsigned long>(cannotreadfolders),
        static_cast<unsigned long>(abandonedpatterns), jsonreasons().c_str());
}
