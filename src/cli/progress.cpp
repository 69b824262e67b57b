/*
 * Lets Ctrl+C only raise a flag while an Interrupts object lives, then restores the saved handler,
 * and draws a progress bar on standard error when that is a terminal. Progress measures the rate
 * from start_ and throttles redraws by last_; its destructor clears the line once something was
 * drawn.
 */
#include "progress.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "mirvane/base/format.h"

namespace mirvane::cli {

namespace {

std::atomic<bool> interrupted{false};
struct sigaction previous {};

extern "C" void on_interrupt(int) { interrupted = true; }

}  // namespace

Interrupts::Interrupts() {
    // Clears a flag left by an earlier object.
    interrupted = false;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the program
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
}

Interrupts::~Interrupts() { sigaction(SIGINT, &previous, nullptr); }

bool Interrupts::requested() { return interrupted; }

Progress::Progress(std::string unit, long long budget)
    : enabled_(::isatty(STDERR_FILENO) == 1),
      unit_(std::move(unit)),
      budget_(budget),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
    if (drawn_) std::fputs("\r\033[K", stderr);
}

void Progress::show(long long done, Real best, long long evaluations) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // At most one redraw per 200 ms, but the first call always draws.
    if (drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double fraction = budget_ > 0 ? double(done) / double(budget_) : 1.0;
    const int width = 30;
    // With done 45 of budget 300, fraction is 0.15, so 4 of 30 marks fill; a budget of 0 or less
    // shows a full bar.
    const int filled = static_cast<int>(width * (fraction > 1 ? 1 : fraction));
    const std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
    // "\r\033[K" returns to the line start and clears it, so a shorter redraw leaves no leftovers.
    std::fprintf(stderr, "\r\033[K[%s] %lld/%lld %s  best %s  %.0f evaluations/s", bar.c_str(),
                 done, budget_, unit_.c_str(), format_target(best).c_str(),
                 seconds > 0 ? double(evaluations) / seconds : 0.0);
    std::fflush(stderr);
}

}  // namespace mirvane::cli
