#include "viruschecker.h"

viruschecker::viruschecker(const char* path) : midireader(path, nullptr, 0), infected_(0) {}

viruschecker::~viruschecker() = default;

// The reason a parse failed is dropped; checkfile reports the verdict.
void viruschecker::error(const char*) {}
