#include "noxtune.h"
#include "report.h"
#include "tally.h"

scanoptions runsettings;
uint32_t abandonedpatterns = 0;

void writesummary(FILE* out, FILE* err)
{
    // Same width as the counters: the sums cannot wrap before they do.
    const uint32_t analyzed = errorfiles + infectedfiles + cleanfiles + noheaderfiles;
    const uint32_t scanned = infectedfiles + cleanfiles + errorfiles;
    if (progressshown())
        std::fprintf(err, "%40.40s\r", "");  // erases the last progress line
    // Without it, a summary after ESC would look like that of a full scan.
    if (abandonedpatterns != 0)
        std::fprintf(err,
                     "ESC pressed: %u pattern(s) abandoned, the summary counts what was checked\n",
                     static_cast<unsigned>(abandonedpatterns));
    if (runsettings.report == jsonreport) {
        if (runsettings.duplicates)
            writejsonduplicates(out);
        writejsonsummary(out);
        return;
    }
    std::fprintf(out, "File(s)\n");
    std::fprintf(out, "    Analyzed: ..............     %u\n", static_cast<unsigned>(analyzed));
    std::fprintf(out, "    Scanned: ...............     %u\n", static_cast<unsigned>(scanned));
    std::fprintf(out, "    Errors:  ...............     %u\n", static_cast<unsigned>(errorfiles));
    std::fprintf(out, "    Possibly Infected: .....     %u\n",
                 static_cast<unsigned>(infectedfiles));
    if (runsettings.report == whyreport)
        writereasons(out);
    if (runsettings.duplicates)
        writeduplicates(out);
}

int exitstatus()
{
    if (runsettings.status) {
        // As checkers commonly report: the worst thing found.
        if (cannotopenfiles != 0 || noheaderfiles != 0 || cannotreadfolders != 0)
            return 2;
        if (errorfiles != 0 || partialfiles != 0 || infectedfiles != 0 ||
            (runsettings.strict && oddfiles != 0))
            return 1;
        return 0;
    }
    // The shell sees 8 bits of the status: 256 infected files must not read
    // as "none", so the count stops at 255.
    return infectedfiles > 255 ? 255 : static_cast<int>(infectedfiles);
}
