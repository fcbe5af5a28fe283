// The worker threads that check files ahead of the one being shown.
//
// The showing thread queues files (submit) and shows them one by one in the
// order it queued them (wait, then show); workers check them meanwhile, the
// large ones first, each keeping its file's lines as bytes until the
// showing thread takes them. The work ahead is bounded by the memory it
// holds, so a run keeps within a few megabytes however many files it has
// and however slowly its output is read.
#ifndef NOXTUNE_WORKPOOL_H
#define NOXTUNE_WORKPOOL_H

#include "noxtune.h"
#include "treematches.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One file checked ahead (or a folder that could not be read, told in its
// place).
struct task {
    task(match m, int n) : what(std::move(m)), path(what.path), pattern(n), size(what.size) {}
    task(std::string p, int n, int64_t s = 0) : task(match{std::move(p), nullptr, 0, s}, n) {}
    const match what;         // the file, and where it is opened from
    const std::string& path;  // what.path
    const int pattern;        // the pattern it matched: ESC drops its files together
    const int64_t size;       // its size when it was found, in bytes
    // Guarded by the pool's mutex.
    std::string lines;  // kept and not yet shown
    bool done = false;
    // done, also read without the mutex (a hint, whether to wait for it).
    std::atomic<bool> finished{false};
    // Its lines will never be shown (ESC): the check may stop, and a worker
    // that has not started it skips it.
    std::atomic<bool> dropped{false};
};

// The worker threads and what they share with the showing thread, all under
// one mutex: the queue of files to check, each file's kept lines, and the
// memory that the work ahead of the file being shown takes.
class workpool {
public:
    // What is done with each file.
    class work {
    public:
        virtual ~work() = default;
        // On a worker: checks t's file, its lines sent to report.
        virtual void check(const task& t, checkreport& report) = 0;
        // On a worker: keeps one of those lines, appended to lines as bytes.
        virtual void keep(std::string& lines, uint8_t kind, const char* text) = 0;
        // On the showing thread: shows lines kept by keep, in order. With
        // live, the file's check is still running and more of its lines follow.
        virtual void show(const std::string& lines, bool live) = 0;
    };

    // The work ahead is bounded by the memory it holds, not by a count of
    // files: the names of the files waiting or being checked and the lines
    // of those checked and not yet shown (each file counted at least
    // `taskcost`, what its bookkeeping takes). A large file being shown
    // leaves the workers room for many small ones behind it, and a run
    // keeps well within a few megabytes however many files it has. About
    // 1,000 small files fit: a dozen workers go on for some milliseconds
    // while one of them checks a file of a few hundred kilobytes.
    enum : size_t { budget = 256 * 1024, taskcost = 192 };
    // The first file of a folder also counts what its folder's descriptor
    // costs, held open until the last file of the folder is shown: files of
    // one folder come together, so the work ahead holds at most about 256
    // folders open, whatever the limit on descriptors.
    enum : size_t { foldercost = budget / 256 };
    // Lines one file may keep before its check waits for them to be shown:
    // a file of a million warnings behind a slow reader of the output holds
    // this much, not all of them, also while it is the file being shown.
    enum : size_t { linecap = 64 * 1024 };
    // A check hands its lines over in pieces of about this size (all at once
    // for a small file), except those of the file being shown, which go at
    // once: one lock per file, not one per line.
    enum : size_t { piece = 4096 };
    // A check still running after this many milliseconds is shown live.
    enum : int { livedelay = 20 };
    // Files of at least this size are checked before the smaller ones
    // queued with them: one that is started only as it comes to be shown
    // would keep the workers idle once they had checked all the budget
    // allows behind it.
    enum : int64_t { large = 64 * 1024 };

    // Workers are started as files wait for them, up to jobs: a run over one
    // file does not pay for a thread per CPU.
    workpool(unsigned jobs, work& w);
    // Waits for the checks running to end, their lines thrown away; files
    // still waiting are never checked.
    ~workpool();

    workpool(const workpool&) = delete;
    workpool& operator=(const workpool&) = delete;

    bool started() const { return !threads_.empty(); }

    // What a file waiting to be checked counts against the budget.
    static size_t cost(const task& t)
    {
        return taskcost + t.path.size() + (t.what.newfolder ? size_t{foldercost} : 0);
    }
    // The budget left for more files ahead.
    size_t room();

    // Queues the files from `from` on in files.
    void submit(const std::deque<std::shared_ptr<task>>& files, size_t from);

    // Waits until t, the next file to be shown, is ready: true when it is
    // done (when it was not, with a few others, so that this thread wakes
    // for several files at once), or when it has been waited for livedelay
    // (it is then shown live). With more (the caller has more files to queue), false as soon
    // as a worker has nothing to do while the budget has room for files:
    // queue more, then wait again. A check that takes long at the head
    // must not leave the other workers idle.
    bool wait(task& t, bool more);

    // Shows t's lines, until its check is done; then t no longer counts
    // against the budget. The files must be shown in the order they were
    // queued. Returns room() as it stands then.
    size_t show(task& t);

    // t's lines are never to be shown: not checked if it has not started,
    // its check told to stop if it has.
    void drop(task& t);

private:
    class keptreport;

    bool spawn();
    void keep(task& t, std::string& lines, bool done);
    void keeplocked(task& t, std::string& lines, bool done,
                    std::unique_lock<std::mutex>* lock = nullptr);
    bool batchready() const;
    bool hungry() const;
    void run();

    work& work_;
    std::mutex mutex_;
    std::condition_variable queued_;  // workers: a file to check, or the end
    std::condition_variable ready_;   // the showing thread: lines or the end of the head file
    std::condition_variable room_;    // workers: lines taken, budget freed, or a file dropped
    std::deque<std::shared_ptr<task>> waiting_;       // in the order queued
    std::deque<std::shared_ptr<task>> waitinglarge_;  // of them, the large ones
    // The file being shown; also read without the mutex, by checks that
    // decide whether to hand a line over at once.
    std::atomic<task*> head_{nullptr};
    size_t idle_ = 0;      // workers waiting for a file
    size_t ahead_ = 0;     // the memory of the work ahead, against budget
    size_t inflight_ = 0;  // files queued and not yet shown or dropped
    size_t done_ = 0;      // of them, those checked
    size_t held_ = 0;      // checks waiting in keep for room
    // The file the showing thread waits for, before it is shown live, and
    // when it is to be shown live.
    task* waiting_for_ = nullptr;
    task* deadlinefor_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    // The showing thread has more files to queue (as of its last wait).
    bool more_ = false;
    // Only the showing thread starts and joins workers; the workers' count
    // (workers_, which they read) is kept under the mutex.
    size_t workers_ = 0;
    unsigned jobs_;
    // How many done files the showing thread waits for at once.
    const size_t batchsize_;
    std::vector<std::thread> threads_;
    // Also read without the mutex, by every check as it goes (whether to
    // stop): on a cache line of its own, away from the counts every lock
    // changes.
    alignas(64) std::atomic<bool> ending_{false};
};

#endif
