/*
 * Runs work on a fixed set of threads that take entries from one queue, which is guarded by lock_
 * and signalled through wake_. Each entry is called with true to run it, or with false when the
 * destructor drops it unstarted. run() shares one job between the caller, as worker 0, and helper
 * entries posted only for threads that are idle. It then waits for every helper that joined and
 * rethrows the first failure. submit() queues a standalone task whose Handle state records
 * completion and failure. A thread-local pointer, set by Use for its lifetime, lets deeper code
 * find the executor through current().
 */
#include "mirvane/base/executor.h"

#include <algorithm>

#ifdef __linux__
#include <sched.h>
#endif

#include "mirvane/base/error.h"

namespace mirvane {

namespace {

// It is thread_local, so a Use on one thread never changes what current() returns on another.
thread_local Executor* current_executor = nullptr;

}  // namespace

Executor::Executor(unsigned threads) {
    threads_.reserve(threads);
    for (unsigned k = 0; k < threads; ++k) threads_.emplace_back([this] { work(); });
}

Executor::~Executor() {
    // The dropped entries are called after lock_ is released, so a dropped task's finish callback
    // never runs while the executor's lock is held.
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
        // Jobs in progress see stopped() and wind down, while their callers still wait in run()
        // for their own helpers.
        for (JobControl* c : jobs_) c->stop();
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (Entry& e : dropped) e(false);
    // Threads that already took an entry finish it before join returns. The others wake to
    // closing_ with an empty queue and exit.
    for (auto& t : threads_) t.join();
}

void Executor::work() {
    for (;;) {
        Entry entry;
        {
            std::unique_lock<std::mutex> hold(lock_);
            // idle_ counts the threads parked in this wait. run() reads it to decide how many
            // helpers to post.
            ++idle_;
            wake_.wait(hold, [&] { return closing_ || !queue_.empty(); });
            --idle_;
            // This exit only happens when closing_ is set. While closing_ is false, the wait's
            // predicate only lets a thread through with a non-empty queue.
            if (queue_.empty()) return;  // closing, and nothing left
            entry = std::move(queue_.front());
            queue_.pop_front();
        }
        // The entry runs without lock_, so other threads can take entries meanwhile.
        entry(true);
    }
}

void Executor::run(unsigned helpers,
                   const std::function<void(unsigned worker, JobControl& control)>& work) {
    // Shared with the helpers' entries, which may be taken from the queue
    // after this call has returned: they look at `open` before anything
    // else, and leave `work` alone once it is closed.
    struct Job {
        JobControl control;
        std::mutex lock;
        std::condition_variable left;
        bool open = true;
        unsigned joined = 0, active = 0;
        std::exception_ptr failure;
    };
    // The job lives in a shared_ptr because a posted entry may be taken after run() returns.
    // Entries capture work by reference but only call it while the job is open, and run() waits
    // for every joined helper before leaving.
    const auto job = std::make_shared<Job>();
    unsigned posted = 0;
    bool listed = false;
    if (!threads_.empty()) {
        std::lock_guard<std::mutex> hold(lock_);
        if (closing_) {
            // On a closing executor no helper is posted, and worker 0 still calls work but sees
            // stopped() at once.
            job->control.stop();
        } else {
            // Listed, so that closing stops it, also where no helper comes.
            jobs_.push_back(&job->control);
            listed = true;
            // Only as many as idle threads will take at once: a thread busy
            // elsewhere would come to the job after it ended, and entries
            // would pile up behind it.
            const std::size_t waiting = queue_.size();
            // Example: 4 idle threads and 1 entry already waiting leave 3 free. With helpers = 8,
            // only 3 entries are posted.
            const std::size_t free = idle_ > waiting ? idle_ - waiting : 0;
            posted = static_cast<unsigned>(std::min<std::size_t>(helpers, free));
            for (unsigned k = 0; k < posted; ++k)
                queue_.push_back([job, &work](bool run) {
                    if (!run) return;
                    unsigned worker;
                    {
                        std::lock_guard<std::mutex> in(job->lock);
                        // A helper arriving after worker 0 has closed the job returns at once. It
                        // never touches work, which may already be gone.
                        if (!job->open) return;
                        // Helpers are numbered 1, 2, ... in the order they join, not the order
                        // they were posted.
                        worker = ++job->joined;
                        ++job->active;
                    }
                    try {
                        work(worker, job->control);
                    } catch (...) {
                        std::lock_guard<std::mutex> in(job->lock);
                        // Only the first helper failure is kept, and stopping the control makes
                        // the others return after their current piece.
                        if (!job->failure) job->failure = std::current_exception();
                        job->control.stop();
                    }
                    {
                        std::lock_guard<std::mutex> in(job->lock);
                        --job->active;
                    }
                    job->left.notify_all();
                });
        }
    }
    // The threads are woken after lock_ is released, with one notify per posted entry.
    for (unsigned k = 0; k < posted; ++k) wake_.notify_one();
    std::exception_ptr mine;
    try {
        work(0, job->control);
    } catch (...) {
        mine = std::current_exception();
        job->control.stop();
    }
    {
        std::unique_lock<std::mutex> in(job->lock);
        // Closing the job first means no further helper can join. The wait then covers only
        // helpers already counted in active.
        job->open = false;
        job->left.wait(in, [&] { return job->active == 0; });
    }
    if (listed) {
        std::lock_guard<std::mutex> hold(lock_);
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job->control));
    }
    // The caller's own exception is rethrown in preference to a helper's.
    if (mine) std::rethrow_exception(mine);
    if (job->failure) std::rethrow_exception(job->failure);
}

void Executor::Handle::wait() {
    std::unique_lock<std::mutex> hold(state_->lock);
    state_->finished.wait(hold, [&] { return state_->done; });
    // A dropped task rethrows a CancelledError set by the entry.
    if (state_->failure) std::rethrow_exception(state_->failure);
}

bool Executor::Handle::done() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->done;
}

Executor::Handle Executor::submit(std::function<void()> task) {
    Handle h;
    h.state_ = std::make_shared<Handle::State>();
    // finish is shared by the run and drop paths. It sets done and failure under the lock and
    // notifies after releasing it.
    auto finish = [state = h.state_](std::exception_ptr failure) {
        {
            std::lock_guard<std::mutex> hold(state->lock);
            state->done = true;
            state->failure = failure;
        }
        state->finished.notify_all();
    };
    Entry entry = [task = std::move(task), finish](bool run) {
        if (!run) {
            finish(std::make_exception_ptr(
                Error("CancelledError", "the executor closed before the task began")));
            return;
        }
        std::exception_ptr failure;
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        finish(failure);
    };
    bool queued = false;
    if (!threads_.empty()) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!closing_) {
            queue_.push_back(std::move(entry));
            queued = true;
        }
    }
    if (queued)
        wake_.notify_one();
    else
        entry(threads_.empty());
    return h;
}

// The previous executor is saved, so nested Use objects restore it in reverse order.
Executor::Use::Use(Executor* executor) : before_(current_executor) { current_executor = executor; }
Executor::Use::~Use() { current_executor = before_; }
Executor* Executor::current() { return current_executor; }

unsigned available_cores() {
#ifdef __linux__
    cpu_set_t set;
    // This counts the CPUs in the process's affinity mask, which may be fewer than the machine
    // has. It is never less than 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    // hardware_concurrency may return 0, so 1 is the lower bound.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace mirvane
