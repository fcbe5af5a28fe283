// Figures for mididump, printed, never judged: the time for a 20 MB file of
// four interleaved tracks against a 20 MB file of one track, and the peak
// memory for one system exclusive event of 250 MB held in a sparse file.
//   build-bench/dump_bench [MIDIDUMP] [FOLDER]   (built by bench/run)
// The files are written into a new folder below FOLDER (default /tmp) and
// removed afterwards.
#include <tonkit/tonkit.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tonkit;

namespace {

// Notes on tracks tracks, each event 8 ticks after the one before on its
// track, the tracks a tick apart: the merger changes track at every event.
bool writesong(const std::string& path, int tracks, long bytes)
{
    midiwriter out(path.c_str());
    out.header(1, static_cast<uint16_t>(tracks), 96);
    const long events = bytes / tracks / 3;  // three bytes an event, in running status
    for (int t = 0; t < tracks; ++t) {
        out.trackstart();
        out.deltatime(static_cast<uint32_t>(t));
        for (long i = 0; i < events; i += 2) {
            out.noteon(static_cast<int16_t>(t), 60, 100);
            out.deltatime(4);
            out.noteoff(static_cast<int16_t>(t), 60, 0);
            out.deltatime(4);
        }
    }
    return out.finish() == 1;
}

// One track holding a single system exclusive event of length bytes, all
// but its ends a hole in the file.
bool writesparse(const std::string& path, uint32_t length)
{
    std::vector<uint8_t> head = {'M', 'T', 'h', 'd', 0,  0,   0,   6,   0,
                                 0,   0,   1,   0,   96, 'M', 'T', 'r', 'k'};
    const uint32_t chunk = 1 + 1 + 4 + length + 4;
    for (int shift = 24; shift >= 0; shift -= 8)
        head.push_back(static_cast<uint8_t>(chunk >> shift));
    head.push_back(0x00);
    head.push_back(0xF0);
    for (int shift = 21; shift >= 0; shift -= 7)
        head.push_back(static_cast<uint8_t>(((length >> shift) & 0x7F) | (shift ? 0x80 : 0)));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    const uint8_t tail[] = {0xF7, 0x00, 0xFF, 0x2F, 0x00};
    const off_t end = static_cast<off_t>(head.size()) + length - 1;
    const bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                    pwrite(fd, tail, sizeof tail, end) == static_cast<ssize_t>(sizeof tail);
    ::close(fd);
    return ok;
}

struct figure {
    double seconds;
    long peakkb;
    int status;
};

// Runs program on file with the output thrown away.
figure measure(const std::string& program, const std::string& file)
{
    timeval start, stop;
    gettimeofday(&start, nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    gettimeofday(&stop, nullptr);
    return {static_cast<double>(stop.tv_sec - start.tv_sec) +
                static_cast<double>(stop.tv_usec - start.tv_usec) / 1e6,
            usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 1 ? argv[1] : MIDIDUMP;
    const std::string parent = argc > 2 ? argv[2] : "/tmp";
    std::string pattern = parent + "/tonkit-dumpbench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        std::perror("dump_bench: a folder of its own");
        return 1;
    }
    const std::string dir = name.data();
    const std::string one = dir + "/one.mid", four = dir + "/four.mid", sparse = dir + "/sysex.mid";
    const long size = 20L << 20;
    if (!writesong(one, 1, size) || !writesong(four, 4, size) || !writesparse(sparse, 250u << 20)) {
        std::fprintf(stderr, "dump_bench: cannot write the files in %s\n", dir.c_str());
        return 1;
    }
    std::printf("%s\n", program.c_str());
    struct stat st;
    for (const std::string& f : {one, four, sparse}) {
        stat(f.c_str(), &st);
        const figure best = [&] {
            figure b = measure(program, f);
            for (int i = 0; i < 2; ++i) {
                const figure r = measure(program, f);
                if (r.seconds < b.seconds)
                    b = r;
            }
            return b;
        }();
        std::printf("%-10s %6.1f MB (%6.1f MB on disk)  %7.2f s  peak %7.1f MB  status %d\n",
                    f.substr(dir.size() + 1).c_str(), st.st_size / 1048576.0,
                    st.st_blocks * 512 / 1048576.0, best.seconds, best.peakkb / 1024.0,
                    best.status);
    }
    for (const std::string& f : {one, four, sparse})
        unlink(f.c_str());
    rmdir(dir.c_str());
    return 0;
}
