// The floor for any checker: open each file, read every byte once with
// read(2), and fold the bytes into a sum so that none of them goes unread.
//
//   readall FILE...
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    static unsigned char buf[1 << 16];
    uint64_t sum = 0, total = 0;
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        if (fd < 0) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            failed = 1;
            continue;
        }
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t k = 0; k < n; ++k)
                sum += buf[k];
            total += static_cast<uint64_t>(n);
        }
        close(fd);
    }
    std::printf("%llu bytes, sum %llu\n", static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(sum));
    return failed;
}
