// A temporary folder for tests that need several named files, removed with
// everything in it when the object goes.
#ifndef TONKIT_TESTS_TEMPDIR_H
#define TONKIT_TESTS_TEMPDIR_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

class tempdir {
public:
    tempdir()
    {
        char name[] = "/tmp/tonkit-dir-XXXXXX";
        if (mkdtemp(name) != nullptr)
            path_ = name;
        // Open to everyone: some tests run the program as an unprivileged user.
        chmod(path_.c_str(), 0755);
    }
    ~tempdir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    tempdir(const tempdir&) = delete;
    tempdir& operator=(const tempdir&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes a file (creating its folders), readable by everyone.
    void file(const std::string& relative, const std::vector<uint8_t>& content = {}) const
    {
        const std::string full = at(relative);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        if (FILE* f = std::fopen(full.c_str(), "wb")) {
            if (!content.empty())
                std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        chmod(full.c_str(), 0644);
    }
    void dir(const std::string& relative) const
    {
        std::filesystem::create_directories(at(relative));
        chmod(at(relative).c_str(), 0755);
    }

private:
    std::string path_;
};

#endif
