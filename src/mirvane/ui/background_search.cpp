#include "mirvane/ui/background_search.h"

#include "mirvane/error.h"

namespace mirvane {

BackgroundSearch::BackgroundSearch(LCSetup setup, SearchTarget target, SearchOptions options)
    : setup_(std::move(setup)),
      target_(std::move(target)),
      options_(std::move(options)),
      thread_([this] { run(); }) {}

BackgroundSearch::~BackgroundSearch() {
    cancel();
    thread_.join();
}

std::optional<SearchProgress> BackgroundSearch::progress() const {
    std::lock_guard<std::mutex> hold(lock_);
    return progress_;
}

void BackgroundSearch::run() {
    options_.progress = [this](const SearchProgress& p) {
        std::lock_guard<std::mutex> hold(lock_);
        progress_ = p;
        return !cancel_;
    };
    try {
        result_ = find_best_program(setup_, target_, options_);
    } catch (...) {
        failure_ = describe_failure(std::current_exception());
    }
    done_ = true;
}

}  // namespace mirvane
