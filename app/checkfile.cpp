// The verdict on one file: opened, its header read, then the whole parse.
#include "examiner.h"
#include "noxtune.h"
#include "report.h"
#include "treematches.h"
#include "viruschecker.h"

#include <cerrno>
#include <fcntl.h>

void checkfile(const char* path, checkreport& out) { checkfile(path, AT_FDCWD, path, out); }

namespace {

// What the examiner found, and the file's size and digests: for a keeper's
// report. ex is null for a plain check.
// header: the header was read; whole: every track was read to its end
// (partial: not all of their events, so the counts are not given).
keeperfacts gather(const viruschecker& checker, examiner* ex, bool header, bool whole, bool counted)
{
    keeperfacts f;
    filedigests digests;
    // Where the build has SHA-256, the bytes' fingerprint is part of it.
    const bool print = runsettings.duplicates && !havedigests();
    fingerprint bytesprint;
    // --strict alone shows neither: the bytes are not read again for it.
    if (runsettings.report == jsonreport || runsettings.duplicates)
        f.size = checker.contents([&](const uint8_t* p, size_t n) {
            digests.add(p, n);
            if (print)
                bytesprint.add(p, n);
        });
    if (f.size >= 0 && havedigests()) {
        f.md5 = digests.md5();
        f.sha256 = digests.sha256();
        f.bytesprint = f.sha256.substr(0, 32);
    } else if (print) {
        f.bytesprint = bytesprint.hex();
    }
    if (ex == nullptr || !header)
        return f;
    f.header = true;
    f.headeroffset = ex->headeroffset();
    f.odd = ex->odd().found();
    if (whole)
        f.trailing = ex->trailing();
    if (counted) {
        f.whole = true;
        f.events = ex->events();
        f.notes = ex->notes();
        f.hasseconds = ex->seconds(f.seconds);
        if (runsettings.duplicates)
            f.eventprint = ex->eventprint();
    }
    return f;
}

// The check itself, with a plain checker or an examiner (ex, the same
// object, or null).
void check(viruschecker& checker, examiner* ex, const char* path, int dirfd, const char* name,
           filereport& report)
{
    if (!checker.opened()) {
        report.openfailed(dirfd, name, errno);
        report.add(showcannotopen, path);
        report.finish(showcannotopen, path, checker);
        return;
    }
    report.watch(&checker);
    const char* displayname = longname(path);
    if (displayname == nullptr)
        displayname = path;

    report.add(showscanning, displayname);
    if (!checker.readheader()) {
        report.add(shownoheader, displayname);
        if (ex != nullptr) {
            const keeperfacts f = gather(checker, ex, false, false, false);
            report.finish(shownoheader, displayname, checker, &f);
        } else {
            report.finish(shownoheader, displayname, checker);
        }
        return;
    }
    report.add(showchecking, displayname);
    uint8_t verdict = showclean;
    if (!checker.readmidi())
        verdict = shownotvalid;
    else if (checker.infected())
        verdict = showinfected;
    report.add(verdict, displayname);
    // Counted clean as ever, but the rest of a track was never read.
    if (verdict == showclean && checker.cuttrack() != 0) {
        verdict = showpartial;
        report.add(showpartial, displayname);
    }
    if (ex != nullptr) {
        const keeperfacts f = gather(checker, ex, true, verdict != shownotvalid,
                                     verdict != shownotvalid && verdict != showpartial);
        report.finish(verdict, displayname, checker, &f);
    } else {
        report.finish(verdict, displayname, checker);
    }
}

}  // namespace

void checkfile(const char* path, int dirfd, const char* name, checkreport& out)
{
    // Passes the lines on, keeping what --why and --json need.
    filereport report(out);
    // The checker closes the file and frees its window when it goes.
    if (examining(runsettings)) {
        examiner checker(path, dirfd, name, report);
        if (runsettings.duplicates)
            checker.printevents();
        check(checker, &checker, path, dirfd, name, report);
    } else {
        viruschecker checker(path, dirfd, name, report);
        check(checker, nullptr, path, dirfd, name, report);
    }
}

void checkmatch(const match& m, checkreport& report)
{
    if (m.folderror != 0)
        reportfolder(m.path.c_str(), m.folderror, report);
    else
        checkfile(m.path.c_str(), m.folder != nullptr ? m.folder->fd() : AT_FDCWD,
                  m.path.c_str() + m.namestart, report);
}
