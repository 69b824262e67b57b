#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mirvane/search.h"

namespace mirvane {

// A search on a thread of its own, over its own copy of the setup: the
// window reads its progress and, once done, its result; nothing of the
// window's is touched while it runs.
class BackgroundSearch {
public:
    BackgroundSearch(LCSetup setup, SearchTarget target, SearchOptions options);
    // Cancels, and waits for the thread.
    ~BackgroundSearch();
    BackgroundSearch(const BackgroundSearch&) = delete;
    BackgroundSearch& operator=(const BackgroundSearch&) = delete;

    // Asks the search to stop; it ends with the best program so far.
    void cancel() { cancel_ = true; }
    bool cancelled() const { return cancel_; }
    bool done() const { return done_; }
    // The latest report (empty before the first).
    std::optional<SearchProgress> progress() const;
    // Once done: the result, or the failure as Kind("message").
    const std::optional<SearchResult>& result() const { return result_; }
    const std::string& failure() const { return failure_; }

private:
    void run();

    LCSetup setup_;
    SearchTarget target_;
    SearchOptions options_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    mutable std::mutex lock_;
    std::optional<SearchProgress> progress_;
    std::optional<SearchResult> result_;  // written before done_
    std::string failure_;
    std::thread thread_;  // last: starts once everything above is made
};

}  // namespace mirvane
