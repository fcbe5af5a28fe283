// The folders of real MIDI files written by other programs, when present:
// the shared corpus and the peer suites.
#ifndef TONKIT_TESTS_CORPUS_H
#define TONKIT_TESTS_CORPUS_H

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The *.mid files of a folder, sorted; none when the folder is missing.
inline std::vector<std::string> midifiles(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mid") == 0)
                out.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

#ifdef TONKIT_PEER_DIR
// The peer suite's small files, one feature or anomaly each.
inline std::vector<std::string> peerfiles()
{
    return midifiles(std::string(TONKIT_PEER_DIR) + "/test-midi-files/midi");
}

// Every regular file below the peer suites whatever its name, sorted; none
// when they are missing.
inline std::vector<std::string> peersuitefiles()
{
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(TONKIT_PEER_DIR, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec))
            paths.push_back(it->path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

#ifdef TONKIT_CORPUS_DIR
// The corpus, then the peer suite's small files.
inline std::vector<std::string> sharedfiles()
{
    std::vector<std::string> files = midifiles(TONKIT_CORPUS_DIR);
    const std::vector<std::string> peer = peerfiles();
    files.insert(files.end(), peer.begin(), peer.end());
    return files;
}
#endif
#endif

#endif
