// The verdict on one file: opened, its header read, then the whole parse.
#include "noxtune.h"
#include "report.h"
#include "viruschecker.h"

#include <cerrno>

void checkfile(const char* path, checkreport& out)
{
    // Passes the lines on, keeping what --why and --json need.
    filereport report(out);
    // The checker closes the file and frees its window when it goes.
    viruschecker checker(path, report);
    if (!checker.opened()) {
        const int openerror = errno;
        report.add(showcannotopen, path);
        report.finish(showcannotopen, path, checker, openerror);
        return;
    }
    report.watch(&checker);
    const char* displayname = longname(path);
    if (displayname == nullptr)
        displayname = path;

    report.add(showscanning, displayname);
    if (!checker.readheader()) {
        report.add(shownoheader, displayname);
        report.finish(shownoheader, displayname, checker, 0);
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
    report.finish(verdict, displayname, checker, 0);
}
