// The worker pool alone: files shown in the order queued, the work ahead
// bounded however fast the checks make lines and however slowly they are
// shown, files dropped unseen, and a pool that ends with files queued.
#include "workpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <thread>

namespace {

using checkfn = std::function<void(int file, checkreport& report)>;

// Lines are kept as text, one a line; the bytes kept and not yet shown are
// followed throughout, from the first keep to the end of the show.
class testwork : public workpool::work {
public:
    explicit testwork(checkfn c, std::chrono::milliseconds showdelay = {})
        : check_(std::move(c)), showdelay_(showdelay)
    {}
    void check(const task& t, checkreport& report) override
    {
        ++started;
        check_(std::stoi(t.path), report);
    }
    void keep(std::string& lines, uint8_t, const char* text) override
    {
        const size_t before = lines.size();
        lines += text;
        lines += '\n';
        const size_t held =
            kept_.fetch_add(lines.size() - before) + lines.size() - before - shownbytes_.load();
        size_t most = maxheld.load();
        while (held > most && !maxheld.compare_exchange_weak(most, held)) {}
    }
    void show(const std::string& lines, bool) override
    {
        if (showdelay_.count() > 0)
            std::this_thread::sleep_for(showdelay_);
        shown += lines;
        shownbytes_ += lines.size();
    }

    std::string shown;  // on the showing thread only
    std::atomic<size_t> maxheld{0};
    std::atomic<int> started{0};

private:
    checkfn check_;
    std::chrono::milliseconds showdelay_;
    std::atomic<size_t> kept_{0};
    std::atomic<size_t> shownbytes_{0};
};

std::string line(int file, int n)
{
    return "file " + std::to_string(file) + " line " + std::to_string(n);
}

// Queues files 0 to count - 1 as the pool has room and shows each in turn,
// as the scan does; the files drop() names are dropped instead of shown.
void runall(workpool& pool, int count, const std::function<bool(int)>& drop = {})
{
    std::deque<std::shared_ptr<task>> inflight;
    int next = 0;
    size_t room = pool.room();
    for (;;) {
        while (next < count && (room > 0 || inflight.empty())) {
            inflight.push_back(std::make_shared<task>(std::to_string(next), next));
            ++next;
            pool.submit(inflight, inflight.size() - 1);
            room = pool.room();
        }
        if (inflight.empty())
            return;
        const std::shared_ptr<task> t = std::move(inflight.front());
        inflight.pop_front();
        if (drop && drop(t->pattern)) {
            pool.drop(*t);
            room = pool.room();
        } else {
            while (!pool.wait(*t, next < count)) {
                room = pool.room();
                while (next < count && room > 0) {
                    inflight.push_back(std::make_shared<task>(std::to_string(next), next));
                    ++next;
                    pool.submit(inflight, inflight.size() - 1);
                    room = pool.room();
                }
            }
            room = pool.show(*t);
        }
    }
}

// Every file's lines, made in files' own time: some at once, some after a
// pause longer than the pool waits before it shows a file live, some lines
// spread over a while.
void varied(int file, checkreport& report)
{
    const int lines = (file * 37) % 11;
    for (int n = 0; n < lines; ++n) {
        if (file % 7 == 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(file % 3));
        report.add(1, line(file, n).c_str());
    }
    if (file % 29 == 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(workpool::livedelay + 5));
}

std::string expectedvaried(int count, const std::function<bool(int)>& drop = {})
{
    std::string out;
    for (int file = 0; file < count; ++file)
        if (!drop || !drop(file))
            for (int n = 0; n < (file * 37) % 11; ++n)
                out += line(file, n) + "\n";
    return out;
}

TEST(Workpool, EveryFileShownInTheOrderQueuedWhateverTheJobs)
{
    for (unsigned jobs : {1u, 2u, 4u, 12u}) {
        testwork work(varied);
        {
            workpool pool(jobs, work);
            ASSERT_TRUE(pool.started());
            runall(pool, 300);
        }
        EXPECT_EQ(work.shown, expectedvaried(300)) << jobs << " jobs";
        EXPECT_EQ(work.started.load(), 300);
    }
}

// Files of many long lines behind a reader that takes its time: what is
// kept and not yet shown stays near the budget and the cap per file (a
// piece per worker beyond them), the file being shown included.
TEST(Workpool, WorkAheadBoundedBehindASlowReader)
{
    const unsigned jobs = 4;
    const std::string text(1000, 'x');
    const int linesper = 2000;  // 2 MB a file
    testwork work(
        [&](int file, checkreport& report) {
            for (int n = 0; n < linesper; ++n)
                report.add(1, (std::to_string(file) + text).c_str());
        },
        std::chrono::milliseconds(1));
    {
        workpool pool(jobs, work);
        runall(pool, 6);
    }
    ASSERT_EQ(work.shown.size(), 6u * linesper * (text.size() + 2));
    // Lines taken and being shown, the cap of the file shown, the budget,
    // and two pieces per worker (the one handed over, the one being made).
    const size_t line = text.size() + 2;
    const size_t bound = 2 * (workpool::linecap + workpool::piece + line) + workpool::budget +
                         2 * jobs * (workpool::piece + line);
    EXPECT_LE(work.maxheld.load(), bound);
    EXPECT_GT(work.maxheld.load(), workpool::linecap);  // the reader did hold it up
}

TEST(Workpool, DroppedFilesAreNeverShownAndTheirChecksStop)
{
    // Files 10 to 29 are dropped; 12 never ends by itself, only when told
    // that nobody waits for its lines.
    const auto dropped = [](int file) { return file >= 10 && file < 30; };
    testwork work([](int file, checkreport& report) {
        if (file != 12)
            return varied(file, report);
        report.add(1, line(file, 0).c_str());
        while (!report.cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    {
        workpool pool(4, work);
        runall(pool, 60, dropped);
    }
    EXPECT_EQ(work.shown, expectedvaried(60, dropped));
}

// While the head file's check takes long, a worker with nothing to do
// sends the showing thread back for more files (if it has any), and a large
// file queued behind small ones is checked first.
TEST(Workpool, IdleWorkersAskForMoreAndLargeFilesGoFirst)
{
    std::atomic<bool> release{false};
    std::mutex m;
    std::vector<int> order;
    testwork work([&](int file, checkreport& report) {
        {
            std::lock_guard<std::mutex> lock(m);
            order.push_back(file);
        }
        while (file == 0 && !release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        report.add(1, line(file, 0).c_str());
    });
    {
        workpool pool(2, work);
        std::deque<std::shared_ptr<task>> files;
        files.push_back(std::make_shared<task>("0", 0));
        pool.submit(files, 0);
        while (work.started.load() < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The second worker is idle: more files are asked for (false), and
        // without more, file 0 is shown live after the delay (true).
        EXPECT_FALSE(pool.wait(*files[0], true));
        EXPECT_TRUE(pool.wait(*files[0], false));
        // Files 1 to 5 for the one free worker: the large one goes first.
        for (int file = 1; file <= 5; ++file)
            files.push_back(std::make_shared<task>(std::to_string(file), file,
                                                   file == 4 ? int64_t{workpool::large} : 0));
        pool.submit(files, 1);
        while (work.started.load() < 6)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release = true;
        for (const auto& t : files) {
            while (!pool.wait(*t, false)) {}
            pool.show(*t);
        }
    }
    std::string all;
    for (int file = 0; file <= 5; ++file)
        all += line(file, 0) + "\n";
    EXPECT_EQ(work.shown, all);
    EXPECT_EQ(order, (std::vector<int>{0, 4, 1, 2, 3, 5}));
}

// A pool that ends with files queued and checks held back (nobody shows
// them) ends at once: its running checks are told to stop, its waiting
// files are never checked.
TEST(Workpool, EndsWithFilesQueuedAndChecksHeldBack)
{
    const std::string text(1000, 'y');
    testwork work([&](int, checkreport& report) {
        while (!report.cancelled())
            report.add(1, text.c_str());
    });
    {
        workpool pool(3, work);
        std::deque<std::shared_ptr<task>> files;
        for (int file = 0; file < 40; ++file)
            files.push_back(std::make_shared<task>(std::to_string(file), file));
        pool.submit(files, 0);
        // Until the workers are held back: at their cap, or the budget full.
        const size_t full = std::min<size_t>(workpool::budget, 3 * workpool::linecap);
        while (work.started.load() < 3 || work.maxheld.load() < full)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(work.started.load(), 3);
    EXPECT_EQ(work.shown, "");
}

}  // namespace
