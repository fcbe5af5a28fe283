// The scan loop. Patterns are expanded in order and every match is checked;
// ESC, read once after each file shown, ends the current pattern.
//
// With several jobs, worker threads check the next files ahead while this
// thread shows them. A worker never prints: it keeps its file's lines, and
// this thread replays them, file by file in the order of one at a time,
// through the same stdio calls. So standard output, standard error and the
// two sent into one file hold the same bytes in the same order as a run of
// one job, and the counts and the exit status are the same.
#include "noxtune.h"
#include "treematches.h"

#include "platform/findfile.h"
#include "platform/keyboard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <sched.h>
#include <signal.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tonkit::platform;

using namespace tonkit;

unsigned jobcount()
{
    if (const char* value = std::getenv("NOXTUNE_JOBS")) {
        // Digits only; 0, an empty value and anything else mean "not set".
        unsigned n = 0;
        const char* c = value;
        for (; *c >= '0' && *c <= '9'; ++c)
            n = n > maxjobs ? n : n * 10 + static_cast<unsigned>(*c - '0');
        if (c != value && *c == '\0' && n >= 1)
            return n > maxjobs ? maxjobs : n;
    }
    // The CPUs of the affinity mask (taskset, a container's share), not all
    // the machine has.
    long cpus = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = CPU_COUNT(&set);
    if (cpus < 1)
        cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 1)
        return 1;
    return cpus > maxjobs ? maxjobs : static_cast<unsigned>(cpus);
}

namespace {

bool escapepressed()
{
    if (!keywaiting() || readkey() != keyescape)
        return false;
    ++abandonedpatterns;  // the summary says so
    return true;
}

// The regular files of the patterns, one pattern after the other.
class matches {
public:
    matches(char** patterns, int count) : patterns_(patterns), count_(count) {}

    // The next file's path and the index of its pattern; false after the
    // last. With pollkeys (nothing checked ahead is waiting to be shown),
    // ESC during the read of a very large folder abandons its pattern.
    bool next(std::string& path, int& pattern, bool pollkeys)
    {
        for (;;) {
            int found;
            const bool tree = runsettings.recursive;
            if (active_) {
                found = tree ? tree_.next() : findnext(rec_);
            } else {
                if (current_ + 1 >= count_)
                    return false;
                const char* p = patterns_[++current_];
                // The directory part of the pattern, followed by each match
                // in turn; a string, so no depth or name length overruns it.
                path_.assign(p, namepos(p));
                namestart_ = path_.size();
                rec_.stop = pollkeys ? escapepressed : nullptr;
                found = tree ? tree_.first(p, rec_.stop) : findfirst(p, findnormal, rec_);
                active_ = true;
            }
            if (found != 0) {
                active_ = false;
                continue;
            }
            if (tree)
                path_ = tree_.path();
            else
                path_.replace(namestart_, std::string::npos, rec_.name());
            path = path_;
            pattern = current_;
            return true;
        }
    }

    // The rest of pattern p is skipped, if it is still being enumerated.
    void abandon(int p)
    {
        if (active_ && current_ == p)
            active_ = false;
    }

private:
    char** patterns_;
    int count_;
    int current_ = -1;
    bool active_ = false;
    findrecord rec_;
    treematches tree_;  // -r
    std::string path_;
    size_t namestart_ = 0;
};

void scanserial(matches& files)
{
    std::string path;
    int pattern;
    while (files.next(path, pattern, true)) {
        checkfile(path.c_str());
        // The file's lines go out as it is done (see scan()).
        std::fflush(stderr);
        std::fflush(stdout);
        // One key per file at most, also after the last match.
        if (escapepressed())
            files.abandon(pattern);
    }
}

// One file checked ahead.
struct task {
    task(std::string p, int n) : path(std::move(p)), pattern(n) {}
    const std::string path;
    const int pattern;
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
class pool {
public:
    // The work ahead is bounded by the memory it holds, not by a count of
    // files: the names of the files waiting or being checked and the lines
    // of those checked and not yet shown (each file counted at least
    // `taskcost`, what its bookkeeping takes). A large file being shown
    // leaves the workers room for many small ones behind it, and a run
    // keeps well within a few megabytes however many files it has.
    enum : size_t { budget = 128 * 1024, taskcost = 192 };
    // Lines one file may keep before its check waits for them to be shown:
    // a file of a million warnings behind a slow reader of the output holds
    // this much, not all of them. The file being shown is never held back.
    enum : size_t { linecap = 64 * 1024 };
    // A check hands its lines over in pieces of about this size (all at once
    // for a small file), except those of the file being shown, which go at
    // once: one lock per file, not one per line.
    enum : size_t { piece = 4096 };
    // A check still running after this many milliseconds is shown live.
    enum : int { livedelay = 20 };

    // Workers are started as files wait for them, up to jobs: a run over one
    // file does not pay for a thread per CPU.
    explicit pool(unsigned jobs) : jobs_(jobs), batchsize_(2 * static_cast<size_t>(jobs)) { spawn(); }

    ~pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    bool started() const { return !threads_.empty(); }

    // What a file waiting to be checked counts against the budget.
    static size_t cost(const task& t) { return taskcost + t.path.size(); }
    // The budget left for more files ahead.
    size_t room()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ahead_ < budget ? budget - ahead_ : 0;
    }

    // Queues the files from `from` on in files.
    void submit(const std::deque<std::shared_ptr<task>>& files, size_t from)
    {
        size_t unserved, wake;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = from; i < files.size(); ++i) {
                waiting_.push_back(files[i]);
                ahead_ += cost(*files[i]);
                ++inflight_;
            }
            unserved = waiting_.size() > idle_ ? waiting_.size() - idle_ : 0;
            wake = std::min(idle_, files.size() - from);
        }
        // One idle worker per new file: waking them all for one file would
        // have all but one of them fight for the lock and sleep again.
        while (wake-- > 0)
            work_.notify_one();
        while (unserved-- > 0 && threads_.size() < jobs_ && spawn()) {
        }
    }

    // Shows t's lines, until its check is done; then t no longer counts
    // against the budget. A check that is quick is shown when it is done,
    // and this thread waits for a few done at once: waking for every file
    // would cost more than the files. One that takes longer is shown live,
    // its lines as they come.
    // Returns room() as it stands then.
    size_t show(task& t)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!t.done) {
            waiting_for_ = &t;
            const auto live = std::chrono::steady_clock::now() + std::chrono::milliseconds(livedelay);
            ready_.wait_until(lock, live, [&] { return t.done && batchready(); });
            waiting_for_ = nullptr;
        }
        head_ = &t;
        room_.notify_all();
        std::string batch;
        for (;;) {
            if (!t.lines.empty()) {
                batch.clear();
                batch.swap(t.lines);
                ahead_ -= batch.size();
                const bool last = t.done;
                // Printing may block on a slow terminal or a full pipe:
                // the workers go on meanwhile, t's own check too.
                lock.unlock();
                room_.notify_all();
                showlines(batch);
                if (!last)  // shown live: out now, not with later files
                    std::fflush(stderr);
                lock.lock();
                if (last)
                    break;
            } else if (t.done) {
                break;
            } else {
                ready_.wait(lock);
            }
        }
        ahead_ -= cost(t);
        --inflight_;
        --done_;
        head_ = nullptr;
        return ahead_ < budget ? budget - ahead_ : 0;
    }

    // t's lines are never to be shown: not checked if it has not started,
    // its check told to stop if it has.
    void drop(task& t)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            t.dropped = true;
            ahead_ -= t.lines.size() + cost(t);
            t.lines.clear();
            --inflight_;
            if (t.done)
                --done_;
        }
        room_.notify_all();
    }

private:
    // Starts one more worker; false when the system has no thread to give
    // (the scan then goes on with those it has).
    bool spawn()
    {
        // Signals are taken by the showing thread, whose handlers put the
        // terminal back; a worker only ever gets the ones its own faults raise.
        sigset_t blocked, former;
        sigfillset(&blocked);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
            sigdelset(&blocked, sig);
        pthread_sigmask(SIG_BLOCK, &blocked, &former);
        bool started = true;
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            started = false;
            jobs_ = static_cast<unsigned>(threads_.size());
        }
        pthread_sigmask(SIG_SETMASK, &former, nullptr);
        return started;
    }

    class keptreport : public checkreport {
    public:
        keptreport(pool& p, task& t) : pool_(p), task_(t) {}
        void add(uint8_t kind, const char* text) override
        {
            appendline(lines_, kind, text);
            if (lines_.size() >= piece || pool_.head_.load() == &task_)
                pool_.keep(task_, lines_, false);
        }
        bool cancelled() const override { return task_.dropped.load(std::memory_order_relaxed); }
        // The lines not yet handed over, for the end of the check.
        void take(std::string& lines) { lines.swap(lines_); }

    private:
        pool& pool_;
        task& task_;
        std::string lines_;  // not yet handed over
    };

    // Hands over lines (and with done, the end of the check).
    void keep(task& t, std::string& lines, bool done)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        keeplocked(t, lines, done, &lock);
    }
    // The same with the mutex held (by lock when it may have to wait, which
    // only a check that is not done does).
    void keeplocked(task& t, std::string& lines, bool done,
                    std::unique_lock<std::mutex>* lock = nullptr)
    {
        // The file being shown has its lines taken as they come, so its
        // check waits at most while one batch is printed; a file after it
        // waits while it holds linecap, or while the work ahead holds the
        // whole budget. Every file before the one shown has been shown, and
        // the one shown was started before any after it: no cycle of waits.
        if (!done && !(t.dropped || &t == head_ || (t.lines.size() < linecap && ahead_ < budget))) {
            // A check held back is not waited for in a batch.
            ++held_;
            if (waiting_for_ != nullptr && waiting_for_->done)
                ready_.notify_one();
            room_.wait(*lock, [&] {
                return t.dropped || &t == head_ ||
                       (t.lines.size() < linecap && ahead_ < budget);
            });
            --held_;
        }
        if (t.dropped) {
            lines.clear();
            return;
        }
        t.lines += lines;
        ahead_ += lines.size();
        lines.clear();
        if (done) {
            t.done = true;
            t.finished.store(true, std::memory_order_relaxed);
            ++done_;
        }
        if (&t == head_ || (waiting_for_ != nullptr && waiting_for_->done && batchready()))
            ready_.notify_one();
    }

    // Enough checks are done for the showing thread to wake for them.
    // Also when a check is held back or a worker has nothing to do: more
    // done files would then only come once this thread has made room.
    bool batchready() const
    {
        return held_ > 0 || idle_ > 0 || done_ >= std::min<size_t>(batchsize_, inflight_);
    }

    void work()
    {
        std::shared_ptr<task> t;
        std::string lines;  // the last check's, handed over with the next pop
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // One lock per file: the lines of the check just done are
                // handed over where the next file is taken.
                if (t != nullptr)
                    keeplocked(*t, lines, true);
                t = nullptr;
                ++idle_;
                if (waiting_for_ != nullptr && waiting_for_->done)
                    ready_.notify_one();
                work_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
                --idle_;
                if (waiting_.empty())
                    return;
                t = std::move(waiting_.front());
                waiting_.pop_front();
            }
            if (t->dropped.load(std::memory_order_relaxed)) {
                t = nullptr;
                continue;
            }
            keptreport report(*this, *t);
            checkfile(t->path.c_str(), report);
            report.take(lines);
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;   // workers: a file to check, or the end
    std::condition_variable ready_;  // the showing thread: lines or the end of the head file
    std::condition_variable room_;   // workers: lines taken, budget freed, or a file dropped
    std::deque<std::shared_ptr<task>> waiting_;
    // The file being shown; also read without the mutex, by checks that
    // decide whether to hand a line over at once.
    std::atomic<task*> head_{nullptr};
    bool ending_ = false;
    size_t idle_ = 0;   // workers waiting for a file
    size_t ahead_ = 0;  // the memory of the work ahead, against budget
    size_t inflight_ = 0;  // files queued and not yet shown or dropped
    size_t done_ = 0;      // of them, those checked
    size_t held_ = 0;      // checks waiting in keep for room
    // The file the showing thread waits for, before it is shown live.
    task* waiting_for_ = nullptr;
    // Only the showing thread starts and joins workers.
    unsigned jobs_;
    // How many done files the showing thread waits for at once.
    const size_t batchsize_;
    std::vector<std::thread> threads_;
};

// False when no worker could be started; nothing has been taken from files then.
bool scanparallel(matches& files, unsigned jobs)
{
    pool workers(jobs);
    if (!workers.started())
        return false;
    // Files in flight (waiting, being checked, or checked and not yet
    // shown), in the order they are shown. Before each file is shown, the
    // work ahead is topped up to the pool's budget, a few files per job at
    // a time, so that the first of them are being checked while more are
    // found.
    const size_t chunk = 4 * static_cast<size_t>(jobs);
    std::deque<std::shared_ptr<task>> inflight;
    size_t room = workers.room();
    for (;;) {
        // Topped up once a sixteenth of the budget is free, not for every
        // file shown: the workers are woken for files in groups.
        while (room >= pool::budget / 16 || inflight.empty()) {
            const size_t from = inflight.size();
            std::string path;
            int pattern;
            while (inflight.size() - from < chunk && room > 0 &&
                   files.next(path, pattern, inflight.empty())) {
                inflight.push_back(std::make_shared<task>(std::move(path), pattern));
                const size_t c = pool::cost(*inflight.back());
                room = c < room ? room - c : 0;
            }
            if (inflight.size() == from)
                break;
            workers.submit(inflight, from);
            if (inflight.size() - from < chunk && room > 0)
                break;  // no more files for now
        }
        if (inflight.empty())
            return true;
        const std::shared_ptr<task> t = std::move(inflight.front());
        inflight.pop_front();
        room = workers.show(*t);
        // A verdict goes out as soon as it is shown (head -1 has it at
        // once); the lines of files already done go out together, at the
        // latest before this thread waits for the next file.
        std::fflush(stdout);
        if (inflight.empty() || !inflight.front()->finished.load(std::memory_order_relaxed))
            std::fflush(stderr);
        // One key per file shown, as with one job. ESC ends t's pattern:
        // the files of it looked at ahead are dropped unseen and uncounted.
        if (escapepressed()) {
            while (!inflight.empty() && inflight.front()->pattern == t->pattern) {
                workers.drop(*inflight.front());
                inflight.pop_front();
            }
            files.abandon(t->pattern);
            room = workers.room();  // what the dropped files held is free
        }
    }
}

}  // namespace

void scan(char** patterns, int count, unsigned jobs)
{
    // Into pipes and files both streams are buffered for the scan, and a
    // file's lines go out as it is done, in the order they were written
    // (showline flushes the other stream before it writes to one): a few
    // writes for many files rather than one per line. On a terminal the
    // lines go out as they come, as always.
    static char errbuffer[16 * 1024];
    const bool buffered = !outisterminal() && !erristerminal();
    if (buffered)
        std::setvbuf(stderr, errbuffer, _IOFBF, sizeof errbuffer);
    matches files(patterns, count);
    if (!(jobs > 1 && scanparallel(files, jobs)))
        scanserial(files);
    if (buffered) {
        std::fflush(stderr);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    }
}
