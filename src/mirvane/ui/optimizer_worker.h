#pragma once

#include <QMutex>
#include <QRunnable>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "mirvane/base/executor.h"
#include "mirvane/plan/optimize.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/optimizer_signals.h"

// The worker's field `signals` collides with Qt's keyword macro; our Qt code
// writes Q_SIGNALS and Q_EMIT. Headers that use the bare keyword (QCustomPlot)
// must come before this one.
#ifdef signals
#undef signals
#endif

namespace mirvane {

// Runs batches of optimizer updates on the window's pool thread. `lock`, the
// one optimizer lock, guards the setup's step program, both optimizers and
// the fields from `alive` on. It is never held while sleeping or emitting.
class OptimizerWorker : public QRunnable {
public:
    std::unique_ptr<OptimizerSignals> signals;
    LCSetup& lcsetup;
    Optimizer& phi_opt;
    Optimizer& time_opt;
    bool alive = true;
    bool running = false;
    long long iterations = 0;
    std::optional<Real> target;  // none until an update records one
    long long nrecorded = 0;     // how many times `target` was recorded
    bool optimize_times = false;
    bool optimize_phis = false;
    int batch_iterations = 1;
    // The failure that paused the worker, as `Kind("message")`; empty again
    // after the next successful optimizer update.
    std::string failure;
    QMutex lock;
    // Set when the loop emits `refresh`, cleared when the window takes it
    // up: the loop emits no other while one waits.
    std::atomic<bool> refresh_pending{false};
    // The executor the targets may use on the worker's thread (the robust
    // target's draws); none by default. Set before the worker starts.
    Executor* executor = nullptr;

    OptimizerWorker(LCSetup& lcsetup, Optimizer& phi_opt, Optimizer& time_opt);

    void run_cb();
    void pause_cb();
    // Pauses, puts both start values back (phis first), zeroes the count,
    // then emits update and refresh without the lock.
    void reset_cb();

    // The loop: a batch while running (then 0.2 s of sleep and `update`),
    // else 0.5 s of sleep; `refresh` after each pass; returns once `alive`
    // is cleared, which a batch also looks at before each iteration. A failing optimizer update
    // pauses the worker and is kept in `failure`; it never leaves run().
    void run() override;

private:
    bool iterate();
};

}  // namespace mirvane
