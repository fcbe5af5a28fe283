// The folders of real MIDI files written by other programs, when present.
#ifndef TONKIT_TESTS_CORPUS_H
#define TONKIT_TESTS_CORPUS_H

#include <dirent.h>

#include <algorithm>
#include <string>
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
#endif

#endif
