#include "viruschecker.h"

viruschecker::viruschecker(const char* path, checkreport& report)
    : viruschecker(path, openregular(path), report)
{
}

viruschecker::viruschecker(const char* path, FILE* file, checkreport& report)
    // Without a file the path is not passed on: the stream would open it
    // by name itself, and that open may wait forever.
    : midireader(file != nullptr ? path : nullptr, file, 0), infected_(0), own_(file),
      report_(report)
{
}

viruschecker::~viruschecker()
{
    close();
    if (own_ != nullptr)
        std::fclose(own_);
}

// The reason a parse failed is never shown as it comes: the verdict says
// what a plain run tells, and a report (--why, --json) keeps the message.
void viruschecker::error(const char* message)
{
    report_.add(showerror, message);
}

void viruschecker::warning(const char* message)
{
    report_.add(showwarning, message);
}

void viruschecker::progress(int16_t)
{
    if (report_.cancelled())
        stopreading();
}
