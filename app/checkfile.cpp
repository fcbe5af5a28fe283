// The verdict on one file: opened, its header read, then the whole parse.
#include "noxtune.h"
#include "report.h"
#include "treematches.h"
#include "viruschecker.h"

#include <cerrno>
#include <fcntl.h>

void checkfile(const char* path, checkreport& out) { checkfile(path, AT_FDCWD, path, out); }

void checkfile(const char* path, int dirfd, const char* name, checkreport& out)
{
    // Passes the lines on, keeping what --why and --json need.
    filereport report(out);
    // The checker closes the file and frees its window when it goes.
    viruschecker checker(path, dirfd, name, report);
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
        report.finish(shownoheader, displayname, checker);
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
    report.finish(verdict, displayname, checker);
}

void checkmatch(const match& m, checkreport& report)
{
    if (m.folderror != 0)
        reportfolder(m.path.c_str(), m.folderror, report);
    else
        checkfile(m.path.c_str(), m.folder != nullptr ? m.folder->fd() : AT_FDCWD,
                  m.path.c_str() + m.namestart, report);
}
