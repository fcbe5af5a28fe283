// Opening only regular files, and never waiting on anything else.
#include "platform/regularfile.h"
#include "support/tempdir.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonkit::platform;

namespace {

// Content that shows misplaced bytes: 1, 8, 15 and so on, wrapping at 256. As 7 is odd, the
// sequence repeats only after 256 bytes, so a lost or shifted piece changes the comparison.
std::vector<uint8_t> counting(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// What openregular gave, read back and released.
struct opened {
    // errno is read straight after openregular, before another call can change it. This relies on
    // in being declared before error, since members are initialised in the order of declaration.
    // wholesize is the largest size returned as a block.
    explicit opened(const std::string& path, int32_t wholesize = 100)
        : in(openregular(path.c_str(), wholesize)), error(errno)
    {
        if (in.block != nullptr)
            bytes.assign(in.block, in.block + in.length);
        if (in.file != nullptr) {
            // Read from the descriptor itself: a flag used to open without waiting must not stay
            // on in the stream that is handed out.
            const int flags = fcntl(fileno(in.file), F_GETFL);
            blocking = flags != -1 && (flags & O_NONBLOCK) == 0;
            cloexec = (fcntl(fileno(in.file), F_GETFD) & FD_CLOEXEC) != 0;
            uint8_t buffer[512];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, in.file)) > 0)
                bytes.insert(bytes.end(), buffer, buffer + n);
        }
    }
    ~opened()
    {
        // The caller owns what openregular returns: a stream is closed, a block goes to free,
        // which accepts null. A copy of this object would release both twice.
        if (in.file != nullptr)
            std::fclose(in.file);
        std::free(in.block);
    }
    regularfile in;
    int error;
    std::vector<uint8_t> bytes;
    bool blocking = false;
    bool cloexec = false;
};

TEST(Openregular, SmallFilesWholeLargerOnesAsABlockingStream)
{
    tempdir d;
    struct sizecase {
        size_t size;
        // Whether the content is expected as a block. The limit of 100 is inclusive: 100 bytes
        // come as a block, 101 as a stream.
        bool whole;
    } cases[] = {{0, true}, {1, true}, {100, true}, {101, false}, {5000, false}};
    for (const sizecase& c : cases) {
        const std::string name = "f" + std::to_string(c.size);
        d.file(name, counting(c.size));
        const opened f(d / name);
        SCOPED_TRACE(c.size);
        EXPECT_TRUE(f.in.opened);
        EXPECT_EQ(f.bytes, counting(c.size));
        if (c.whole) {
            // An empty file gets a block too: a reader needs a source.
            EXPECT_NE(f.in.block, nullptr);
            EXPECT_EQ(f.in.file, nullptr);
        } else {
            EXPECT_EQ(f.in.block, nullptr);
            ASSERT_NE(f.in.file, nullptr);
            EXPECT_TRUE(f.blocking);
            EXPECT_TRUE(f.cloexec);
        }
    }
    // A link to a regular file is that file.
    ASSERT_EQ(symlink((d / "f5000").c_str(), (d / "link").c_str()), 0);
    EXPECT_EQ(opened(d / "link").bytes, counting(5000));
}

TEST(Openregular, NothingButRegularFilesAndNoWait)
{
    tempdir d;
    d.dir("folder");
    // A FIFO without a writer: an ordinary open for reading would wait.
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink((d / "fifo").c_str(), (d / "tofifo").c_str()), 0);
    for (const char* name : {"folder", "fifo", "tofifo", "/dev/null"}) {
        // An absolute name is used as it is; the others are placed in the temporary folder.
        const opened f(name[0] == '/' ? name : (d / name));
        EXPECT_FALSE(f.in.opened) << name;
        EXPECT_EQ(f.in.file, nullptr) << name;
        EXPECT_EQ(f.in.block, nullptr) << name;
    }
    const opened missing(d / "missing");
    EXPECT_FALSE(missing.in.opened);
    EXPECT_EQ(missing.error, ENOENT);
}

TEST(Openregular, FromAFoldersDescriptorByTheSameRules)
{
    tempdir d;
    d.file("small", counting(10));
    d.file("large", counting(500));
    d.dir("folder");
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", (d / "tofifo").c_str()), 0);
    const int fd = open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The overload that takes a descriptor resolves the name in that folder. The result is held
    // without the wrapper above, so the test releases the block and the stream itself.
    regularfile small = openregular(fd, "small", 100);
    ASSERT_TRUE(small.opened);
    EXPECT_EQ(std::vector<uint8_t>(small.block, small.block + small.length), counting(10));
    std::free(small.block);
    regularfile large = openregular(fd, "large", 100);
    ASSERT_NE(large.file, nullptr);
    std::fclose(large.file);
    for (const char* name : {"folder", "fifo", "tofifo", "missing"}) {
        // Nothing needs releasing here, as a refusal leaves both pointers null.
        const regularfile r = openregular(fd, name, 100);
        EXPECT_FALSE(r.opened) << name;
        EXPECT_EQ(r.file, nullptr) << name;
        EXPECT_EQ(r.block, nullptr) << name;
    }
    close(fd);
}

}  // namespace
