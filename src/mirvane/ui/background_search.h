#pragma once

#include <QObject>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "mirvane/setup/search.h"

Q_DECLARE_METATYPE(mirvane::SearchProgress)

namespace mirvane {

// A search on a thread of the owner's executor, over its own copy of the setup. Its
// progress comes by a signal emitted on the thread that made it, its end
// by one queued there; nothing of the window's is touched while it runs.
class BackgroundSearch : public QObject {
    Q_OBJECT
public:
    // The search runs on a thread of `executor` and shares it with the
    // executor's other threads; options.executor is set to it.
    BackgroundSearch(LCSetup setup, SearchTarget target, SearchOptions options, Executor& executor,
                     QObject* parent = nullptr);
    // Cancels, and waits for the thread.
    ~BackgroundSearch() override;
    BackgroundSearch(const BackgroundSearch&) = delete;
    BackgroundSearch& operator=(const BackgroundSearch&) = delete;

    // Starts the thread; connect the signals first.
    void start();
    // Asks the search to stop; it ends with the best program so far.
    void cancel() { cancel_ = true; }
    bool cancelled() const { return cancel_; }
    // Once finished: the result, or the failure as Kind("message").
    std::optional<SearchResult> result() const;
    std::string failure() const;

Q_SIGNALS:
    // The best program so far, about 20 times a second and once at the end.
    void progressed(const mirvane::SearchProgress& progress);
    // The search has ended; result() or failure() tells how.
    void finished();

protected:
    void customEvent(QEvent* event) override;  // a progress report of the thread

private:
    void run();

    LCSetup setup_;
    SearchTarget target_;
    SearchOptions options_;
    std::atomic<bool> cancel_{false};
    mutable std::mutex lock_;
    std::optional<SearchResult> result_;
    std::string failure_;
    Executor& executor_;
    std::optional<Executor::Handle> task_;
};

}  // namespace mirvane
