// A copy of a built program where another user can run it.
#ifndef TONKIT_TESTS_PROGRAMCOPY_H
#define TONKIT_TESTS_PROGRAMCOPY_H

#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

// A copy of program in dir (a folder the test made, open to everyone), so
// that another user can run it even when the build lies in a private folder
// (a clone inside mktemp -d, a home folder of mode 0700). Empty on failure.
inline std::string copyprogram(const std::string& program, const std::string& dir)
{
    namespace fs = std::filesystem;
    const fs::path to = fs::path(dir) / fs::path(program).filename();
    std::error_code ec;
    if (!fs::copy_file(program, to, fs::copy_options::overwrite_existing, ec) ||
        chmod(to.c_str(), 0755) != 0)
        return "";
    return to.string();
}

#endif
