#include "mirvane/ui/background_search.h"

#include "mirvane/base/error.h"
#include "mirvane/ui/common.h"

namespace mirvane {

BackgroundSearch::BackgroundSearch(LCSetup setup, SearchTarget target, SearchOptions options,
                                   Executor& executor, QObject* parent)
    : QObject(parent),
      setup_(std::move(setup)),
      target_(std::move(target)),
      options_(std::move(options)),
      executor_(executor) {
    options_.executor = &executor;
    qRegisterMetaType<SearchProgress>();
}

BackgroundSearch::~BackgroundSearch() {
    cancel();
    if (task_) task_->wait();  // run() catches what the search throws
}

void BackgroundSearch::start() {
    task_ = executor_.submit([this] { run(); });
}

std::optional<SearchResult> BackgroundSearch::result() const {
    std::lock_guard<std::mutex> hold(lock_);
    return result_;
}

std::string BackgroundSearch::failure() const {
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

void BackgroundSearch::customEvent(QEvent* event) {
    if (!run_posted(event)) QObject::customEvent(event);
}

void BackgroundSearch::run() {
    // Each report is copied here and signalled from this object's own
    // thread: a queued signal would copy it inside Qt, out of the sanitizer's
    // sight, after any mark made before the emission.
    options_.progress = [this](const SearchProgress& p) {
        post_call(this, [this, p] { Q_EMIT progressed(p); });
        return !cancel_;
    };
    std::optional<SearchResult> result;
    std::string failure;
    try {
        result = find_best_program(setup_, target_, options_);
    } catch (...) {
        failure = describe_failure(std::current_exception());
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        result_ = std::move(result);
        failure_ = std::move(failure);
    }
    Q_EMIT finished();
}

}  // namespace mirvane
