#include "viruschecker.h"

viruschecker::viruschecker(const char* path, checkreport& report)
    : viruschecker(path, openregular(path), report)
{
}

viruschecker::viruschecker(const char* path, const checkinput& in, checkreport& report)
    // Built without a file, then opened on what openregular gave: the path
    // is never opened by name here, as that open may wait forever.
    : midireader(nullptr, nullptr, 0), infected_(0), own_(in.file), opened_(in.opened),
      report_(report)
{
    if (in.file != nullptr)
        open(path, in.file, 0);
    else if (in.opened)
        open(in.block, in.length, 1);  // the stream frees the block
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
