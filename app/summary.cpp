#include "noxtune.h"

void writesummary(FILE* out, FILE* err)
{
    // Same width as the counters: the sums cannot wrap before they do.
    const uint32_t analyzed = errorfiles + infectedfiles + cleanfiles + noheaderfiles;
    const uint32_t scanned = infectedfiles + cleanfiles + errorfiles;
    if (!listclean)
        std::fprintf(err, "%40.40s\r", "");  // erases the last progress line
    std::fprintf(out, "File(s)\n");
    std::fprintf(out, "    Analyzed: ..............     %u\n", static_cast<unsigned>(analyzed));
    std::fprintf(out, "    Scanned: ...............     %u\n", static_cast<unsigned>(scanned));
    std::fprintf(out, "    Errors:  ...............     %u\n", static_cast<unsigned>(errorfiles));
    std::fprintf(out, "    Possibly Infected: .....     %u\n",
                 static_cast<unsigned>(infectedfiles));
}

int exitstatus()
{
    // The shell sees 8 bits of the status: 256 infected files must not read
    // as "none", so the count stops at 255.
    return infectedfiles > 255 ? 255 : static_cast<int>(infectedfiles);
}
