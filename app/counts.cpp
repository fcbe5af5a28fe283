// The verdict counters, and the lines that add to them.
#include "noxtune.h"

uint32_t cleanfiles = 0;
uint32_t noheaderfiles = 0;
uint32_t errorfiles = 0;
uint32_t infectedfiles = 0;
uint32_t cannotopenfiles = 0;
uint32_t partialfiles = 0;

void countline(uint8_t kind)
{
    switch (kind) {
    case showcannotopen:
        ++cannotopenfiles;
        break;
    case shownotvalid:
        ++errorfiles;
        break;
    case showinfected:
        ++infectedfiles;
        break;
    case showclean:
        ++cleanfiles;
        break;
    case shownoheader:
        ++noheaderfiles;
        break;
    case showpartial:
        ++partialfiles;
        break;
    default:
        break;
    }
}
