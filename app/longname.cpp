#include "noxtune.h"

// Names on this platform are never shortened: the enumeration already
// delivers every name in full, so the path formed from the pattern is the
// name to show.
const char* longname(const char*) { return nullptr; }
