// The scan loop. Patterns are expanded in order and every match is checked;
// ESC, read once after each file shown, ends the current pattern.
//
// With several jobs, worker threads check the next files ahead while this
// thread shows them. A worker never prints: it formats its file's lines
// into the bytes they print (formatline, as one job does), and this thread
// only writes them, file by file in the order of one at a time, through the
// same stdio streams. So standard output, standard error and the two sent
// into one file hold the same bytes in the same order as a run of one job,
// and the counts and the exit status are the same.
#include "noxtune.h"
#include "treematches.h"
#include "workpool.h"

#include "platform/keyboard.h"
#include "platform/namelist.h"

#include <cstdlib>
#include <deque>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

// Whether a report was asked for: it must then account for every name given.
bool reporting() { return runsettings.status || runsettings.report != plainreport; }

// The regular files of the patterns, one pattern after the other, and the
// folders among them that could not be read.
class matches {
public:
    // list: more names after the patterns (--files-from), or null. Its
    // names count as one pattern more, for ESC.
    matches(char** patterns, int count, namelist* list)
        : patterns_(patterns), count_(count), list_(list)
    {}

    // The next file and the index of its pattern; false after the last.
    // With pollkeys (nothing checked ahead is waiting to be shown), ESC
    // during the read of a very large folder abandons its pattern.
    bool next(match& m, int& pattern, bool pollkeys)
    {
        for (;;) {
            if (active_) {
                if (walk_.next(m) || missing(m)) {
                    pattern = current_;
                    return true;
                }
                active_ = false;
                continue;
            }
            if (current_ + 1 >= count_) {
                if (listed(m, pollkeys)) {
                    pattern = count_;
                    return true;
                }
                if (!active_)
                    return false;
                continue;
            }
            walk_.start(patterns_[++current_], runsettings.recursive,
                        pollkeys ? escapepressed : nullptr);
            answered_ = false;
            active_ = true;
        }
    }

    // The rest of pattern p is skipped, if it is still being enumerated.
    void abandon(int p)
    {
        if (active_ && current_ == p) {
            active_ = false;
            walk_.clear();
        }
        if (p == count_) {
            // The rest of the list, and the folder of it being walked.
            list_ = nullptr;
            active_ = false;
            walk_.clear();
        }
    }

private:
    // The next name of the list, taken as it stands: no pattern, no
    // expansion. A folder with -r is walked as a folder given as a pattern
    // is (its walk then delivers); anything else is checked as the file it
    // names, which says why when it is none.
    bool listed(match& m, bool pollkeys)
    {
        if (list_ == nullptr)
            return false;
        if (!list_->next(name_)) {
            list_ = nullptr;
            return false;
        }
        struct stat st;
        const bool there = stat(name_.c_str(), &st) == 0;
        if (runsettings.recursive && there && S_ISDIR(st.st_mode)) {
            walk_.start(name_.c_str(), true, pollkeys ? escapepressed : nullptr);
            current_ = count_;
            answered_ = true;
            active_ = true;
            return false;
        }
        m = match();
        m.path = name_;
        m.size = there ? st.st_size : 0;
        return true;
    }

    // A pattern that matches nothing is passed over in silence, as ever;
    // but a report accounts for a name given without wildcards that is not
    // there (a typo must not pass for a clean run): the name itself, once,
    // whose open then fails and says why.
    bool missing(match& m)
    {
        if (answered_ || !reporting() || walk_.stopped() || walk_.delivered())
            return false;
        const char* p = patterns_[current_];
        if (haswildcards(p))
            return false;
        answered_ = true;
        struct stat st;
        if (stat(p, &st) == 0)
            return false;
        m = match();
        m.path = p;
        return true;
    }

    char** patterns_;
    int count_;
    int current_ = -1;
    bool active_ = false;
    bool answered_ = false;
    treematches walk_;
    namelist* list_;
    std::string name_;
};

void scanserial(matches& files)
{
    match m;
    int pattern;
    while (files.next(m, pattern, true)) {
        checkmatch(m);
        // The file's lines go out as it is done (see scan()).
        std::fflush(stderr);
        std::fflush(stdout);
        // One key per file at most, also after the last match.
        if (escapepressed())
            files.abandon(pattern);
    }
}

// What the pool's workers and the showing thread do with each file.
class scanwork : public workpool::work {
public:
    void check(const task& t, checkreport& report) override { checkmatch(t.what, report); }
    void keep(std::string& lines, uint8_t kind, const char* text) override
    {
        formatline(lines, kind, text);
    }
    void show(const std::string& lines, bool live) override
    {
        writelines(lines);
        if (live)  // out now, not with later files
            std::fflush(stderr);
    }
};

// False when no worker could be started; nothing has been taken from files then.
bool scanparallel(matches& files, unsigned jobs)
{
    scanwork work;
    workpool workers(jobs, work);
    if (!workers.started())
        return false;
    // Files in flight (waiting, being checked, or checked and not yet
    // shown), in the order they are shown. Before each file is shown, and
    // whenever a worker runs out of files while this thread waits, the work
    // ahead is topped up to the pool's budget, a few files per job at a
    // time, so that the first of them are being checked while more are
    // found.
    const size_t chunk = 4 * static_cast<size_t>(jobs);
    std::deque<std::shared_ptr<task>> inflight;
    bool more = true;  // files.next has not yet said it has no more
    size_t room = workers.room();
    const auto topup = [&] {
        // Once a sixteenth of the budget is free, not for every file shown:
        // the workers are woken for files in groups.
        while (more && (room >= workpool::budget / 16 || inflight.empty())) {
            const size_t from = inflight.size();
            match m;
            int pattern;
            while (inflight.size() - from < chunk && room > 0) {
                if (!files.next(m, pattern, inflight.empty())) {
                    more = false;
                    break;
                }
                inflight.push_back(std::make_shared<task>(std::move(m), pattern));
                const size_t c = workpool::cost(*inflight.back());
                room = c < room ? room - c : 0;
            }
            if (inflight.size() == from)
                break;
            workers.submit(inflight, from);
        }
    };
    uint64_t shown = 0;
    for (;;) {
        topup();
        // The progress line on a terminal says how many there are so far.
        setfound(shown + inflight.size(), !more);
        if (inflight.empty())
            return true;
        // A file already checked needs no wait (finished is a hint: show
        // takes the lines under the pool's lock in any case).
        while (!inflight.front()->finished.load(std::memory_order_relaxed) &&
               !workers.wait(*inflight.front(), more)) {
            room = workers.room();
            topup();
        }
        const std::shared_ptr<task> t = std::move(inflight.front());
        inflight.pop_front();
        room = workers.show(*t);
        ++shown;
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

void scan(char** patterns, int count, unsigned jobs, namelist* list)
{
    // Into pipes and files both streams are buffered for the scan, and a
    // file's lines go out as it is done, in the order they were written
    // (writelines flushes the other stream before it writes to one): a few
    // writes for many files rather than one per line. On a terminal the
    // lines go out as they come, as always.
    static char errbuffer[16 * 1024];
    const bool buffered = !outisterminal() && !erristerminal();
    if (buffered)
        std::setvbuf(stderr, errbuffer, _IOFBF, sizeof errbuffer);
    matches files(patterns, count, list);
    if (!(jobs > 1 && scanparallel(files, jobs)))
        scanserial(files);
    if (buffered) {
        std::fflush(stderr);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    }
}
