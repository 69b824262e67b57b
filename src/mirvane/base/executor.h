#pragma once

// Threads for work that can share the cores: one executor, made by an owner
// (a window, mirvane-cli, a test) and handed to whatever may use it. A call
// of the core that is given none runs on its caller alone, so a process
// that never makes one starts no thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mirvane {

// What a job's workers look at between their pieces of work.
class JobControl {
public:
    // Set once a worker of the job has failed, or the executor is closing:
    // the others finish the piece in hand and return.
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }
    void stop() { stop_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool> stop_{false};
};

class Executor {
public:
    // Starts `threads` threads (none for 0), which sleep until there is
    // work; they never spin.
    explicit Executor(unsigned threads);
    // Stops the jobs in progress (their workers see stopped()), lets the
    // threads finish what they hold, drops what was never started and
    // joins them.
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

    // Runs `work(worker, control)` on the calling thread as worker 0 and on
    // up to `helpers` of the executor's threads (workers 1, 2, ...) that
    // are free now or come free while worker 0 works: the work must share
    // itself out (chunks taken from a counter, say), so that it gets done
    // whoever takes part. Returns once every worker has returned. The first
    // exception of any worker stops the others and is rethrown here, never
    // std::terminate; the caller's first where several fail at once.
    void run(unsigned helpers,
             const std::function<void(unsigned worker, JobControl& control)>& work);

    // A task of its own on one of the executor's threads (a window's
    // computation, say). wait() returns once it has run, or once the
    // executor dropped it; it rethrows what the task threw.
    class Handle {
    public:
        void wait();
        bool done() const;

    private:
        friend class Executor;
        struct State {
            std::mutex lock;
            std::condition_variable finished;
            bool done = false;
            std::exception_ptr failure;
        };
        std::shared_ptr<State> state_;
    };
    // With no threads the task runs at once, on the caller.
    Handle submit(std::function<void()> task);

    // The executor the core may use on this thread for work that it starts
    // itself (the draws of "Robust resolution"), while a Use lives.
    class Use {
    public:
        explicit Use(Executor* executor);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        Executor* before_;
    };
    static Executor* current();

private:
    // An entry of the queue: called with true to run it, with false when
    // the executor drops it unstarted.
    using Entry = std::function<void(bool run)>;
    void work();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    std::size_t idle_ = 0;  // threads waiting for an entry
    bool closing_ = false;
    // The controls of the jobs in progress, so that closing stops them.
    std::vector<JobControl*> jobs_;
    std::vector<std::thread> threads_;  // last: they start once the rest is made
};

// The cores this process may run on (at least 1).
unsigned available_cores();

}  // namespace mirvane
