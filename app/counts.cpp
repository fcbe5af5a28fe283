// The verdict counters, and the lines that add to them.
#include "noxtune.h"

uint32_t cleanfiles = 0;
uint32_t noheaderfiles = 0;
uint32_t errorfiles = 0;
uint32_t infectedfiles = 0;
uint32_t cannotopenfiles = 0;
uint32_t partialfiles = 0;
uint32_t cannotreadfolders = 0;
uint32_t oddfiles = 0;

// Null means the kind has no counter, as with showscanning. formatline writes a count record just
// for kinds that get a pointer here, so a new case also changes its output.
uint32_t* counter(uint8_t kind)
{
    switch (kind) {
    case showcannotopen: return &cannotopenfiles;
    case shownotvalid: return &errorfiles;
    case showinfected: return &infectedfiles;
    case showclean: return &cleanfiles;
    case shownoheader: return &noheaderfiles;
    case showpartial: return &partialfiles;
    case showcannotread: return &cannotreadfolders;
    case showodd: return &oddfiles;
    default: return nullptr;
    }
}

void countline(uint8_t kind)
{
    // The increment is not atomic, so calls must not overlap across threads.
    if (uint32_t* c = counter(kind))
        ++*c;
}
