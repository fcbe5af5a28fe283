#include "workpool.h"

#include <algorithm>
#include <chrono>
#include <signal.h>
#include <system_error>

// What a worker's check sends its lines to: kept, and handed over to the
// pool in pieces.
class workpool::keptreport : public checkreport {
public:
    keptreport(workpool& p, task& t) : pool_(p), task_(t) {}
    void add(uint8_t kind, const char* text) override
    {
        pool_.work_.keep(lines_, kind, text);
        if (lines_.size() >= piece || pool_.head_.load() == &task_)
            pool_.keep(task_, lines_, false);
    }
    bool cancelled() const override
    {
        return task_.dropped.load(std::memory_order_relaxed) ||
               pool_.ending_.load(std::memory_order_relaxed);
    }
    // The lines not yet handed over, for the end of the check.
    void take(std::string& lines) { lines.swap(lines_); }

private:
    workpool& pool_;
    task& task_;
    std::string lines_;  // not yet handed over
};

workpool::workpool(unsigned jobs, work& w)
    : work_(w), jobs_(jobs), batchsize_(2 * static_cast<size_t>(jobs))
{
    spawn();
}

workpool::~workpool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    queued_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

size_t workpool::room()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ahead_ < budget ? budget - ahead_ : 0;
}

void workpool::submit(const std::deque<std::shared_ptr<task>>& files, size_t from)
{
    size_t unserved, wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = from; i < files.size(); ++i) {
            (files[i]->size >= large ? waitinglarge_ : waiting_).push_back(files[i]);
            ahead_ += cost(*files[i]);
            ++inflight_;
        }
        const size_t queued = waiting_.size() + waitinglarge_.size();
        unserved = queued > idle_ ? queued - idle_ : 0;
        wake = std::min(idle_, files.size() - from);
    }
    // One idle worker per new file: waking them all for one file would
    // have all but one of them fight for the lock and sleep again.
    while (wake-- > 0)
        queued_.notify_one();
    while (unserved-- > 0 && threads_.size() < jobs_ && spawn()) {}
}

// A check that is quick is shown when it is done, and this thread waits for
// a few done at once: waking for every file would cost more than the files.
// One that takes longer is shown live, its lines as they come.
bool workpool::wait(task& t, bool more)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (t.done)
        return true;
    // The time t is shown live counts from the first wait for it.
    if (deadlinefor_ != &t) {
        deadlinefor_ = &t;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(livedelay);
    }
    waiting_for_ = &t;
    more_ = more;
    const bool ready =
        ready_.wait_until(lock, deadline_, [&] { return (t.done && batchready()) || hungry(); });
    const bool shown = !ready || t.done || !hungry();
    waiting_for_ = nullptr;
    more_ = false;
    return shown;
}

size_t workpool::show(task& t)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A later file may come at t's address.
    deadlinefor_ = nullptr;
    if (t.done) {
        // Done: taken and written in one go, with one lock, the common case.
        std::string batch;
        batch.swap(t.lines);
        ahead_ -= batch.size() + cost(t);
        --inflight_;
        --done_;
        const size_t room = ahead_ < budget ? budget - ahead_ : 0;
        lock.unlock();
        room_.notify_all();
        if (!batch.empty())
            work_.show(batch, false);
        return room;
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
            work_.show(batch, !last);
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

void workpool::drop(task& t)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        t.dropped = true;
        if (deadlinefor_ == &t)
            deadlinefor_ = nullptr;
        ahead_ -= t.lines.size() + cost(t);
        t.lines.clear();
        --inflight_;
        if (t.done)
            --done_;
    }
    room_.notify_all();
}

// Starts one more worker; false when the system has no thread to give
// (the scan then goes on with those it has).
bool workpool::spawn()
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
        threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        started = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers_ = threads_.size();
        if (!started)
            jobs_ = static_cast<unsigned>(workers_);
    }
    pthread_sigmask(SIG_SETMASK, &former, nullptr);
    return started;
}

// Hands over lines (and with done, the end of the check).
void workpool::keep(task& t, std::string& lines, bool done)
{
    std::unique_lock<std::mutex> lock(mutex_);
    keeplocked(t, lines, done, &lock);
}

// The same with the mutex held (by lock when it may have to wait, which
// only a check that is not done does).
void workpool::keeplocked(task& t, std::string& lines, bool done,
                          std::unique_lock<std::mutex>* lock)
{
    // A file waits while it holds linecap of lines not yet taken; a file
    // after the one being shown also while the work ahead holds the whole
    // budget. The file being shown has its lines taken as they come, so its
    // check waits at most while one batch is printed. Every file before the
    // one shown has been shown, and the one shown was started before any
    // after it: no cycle of waits. Once the pool ends nobody takes lines.
    const auto admitted = [&] {
        return ending_ || t.dropped ||
               (t.lines.size() < linecap && (&t == head_ || ahead_ < budget));
    };
    if (!done && !admitted()) {
        // A check held back is not waited for in a batch.
        ++held_;
        if (waiting_for_ != nullptr && waiting_for_->done)
            ready_.notify_one();
        room_.wait(*lock, admitted);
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

// A worker has nothing to do, and the showing thread could queue more.
bool workpool::hungry() const
{
    return more_ && (idle_ > 0 || workers_ < jobs_) && waiting_.empty() && waitinglarge_.empty() &&
           ahead_ + budget / 16 <= budget;
}

// Enough checks are done for the showing thread to wake for them.
// Also when a check is held back or a worker has nothing to do: more
// done files would then only come once this thread has made room.
bool workpool::batchready() const
{
    return held_ > 0 || idle_ > 0 || done_ >= std::min<size_t>(batchsize_, inflight_);
}

void workpool::run()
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
            if (waiting_for_ != nullptr && (waiting_for_->done || hungry()))
                ready_.notify_one();
            queued_.wait(lock,
                         [this] { return ending_ || !waiting_.empty() || !waitinglarge_.empty(); });
            --idle_;
            if (ending_)
                return;
            std::deque<std::shared_ptr<task>>& from =
                waitinglarge_.empty() ? waiting_ : waitinglarge_;
            t = std::move(from.front());
            from.pop_front();
        }
        if (t->dropped.load(std::memory_order_relaxed)) {
            t = nullptr;
            continue;
        }
        keptreport report(*this, *t);
        work_.check(*t, report);
        report.take(lines);
    }
}
