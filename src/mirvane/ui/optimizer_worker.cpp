#include "mirvane/ui/optimizer_worker.h"

#include <QThread>

#include "mirvane/base/error.h"
#include "mirvane/ui/optimizer_lock.h"

namespace mirvane {

OptimizerWorker::OptimizerWorker(LCSetup& lcsetup_, Optimizer& phi_opt_, Optimizer& time_opt_)
    : signals(std::make_unique<OptimizerSignals>()),
      lcsetup(lcsetup_),
      phi_opt(phi_opt_),
      time_opt(time_opt_) {
    setAutoDelete(false);
}

void OptimizerWorker::run_cb() {
    OptimizerLocker locker(lock);
    running = true;
}

void OptimizerWorker::pause_cb() {
    OptimizerLocker locker(lock);
    running = false;
}

void OptimizerWorker::reset_cb() {
    {
        OptimizerLocker locker(lock);
        running = false;  // not pause_cb(): the lock is not recursive
        phi_opt.reset();
        time_opt.reset();
        iterations = 0;
    }
    // A slot connected on this thread runs at once and takes the lock itself.
    Q_EMIT signals->update();
    Q_EMIT signals->refresh();
}

bool OptimizerWorker::iterate() {
    try {
        {
            OptimizerLocker locker(lock);
            // A closing window ends the batch here: a large batch would
            // otherwise hold the close for as long as it runs.
            if (!alive) return false;
            if (optimize_times) {
                time_opt.update();
                target = time_opt.last_target;
                ++nrecorded;
                failure.clear();
            }
        }
        OptimizerLocker locker(lock);
        if (optimize_phis) {
            phi_opt.update();
            target = phi_opt.last_target;
            ++nrecorded;
            failure.clear();
        }
        ++iterations;
        return true;
    } catch (...) {
        // The locker has released the lock on the way out.
        OptimizerLocker locker(lock);
        running = false;
        failure = describe_failure(std::current_exception());
        return false;
    }
}

void OptimizerWorker::run() {
    tsan_acquire(this);  // the window's start() hands the task over
    const Executor::Use use(executor);
    for (;;) {
        bool batch = false;
        int n = 0;
        {
            OptimizerLocker locker(lock);
            if (!alive) {
                tsan_release(this);  // the window waits for the pool, then destroys us
                return;
            }
            batch = running;
            n = batch_iterations;
        }
        if (batch) {
            for (int i = 0; i < n; ++i)
                if (!iterate()) break;
            QThread::msleep(200);
            Q_EMIT signals->update();
        } else {
            QThread::msleep(500);
        }
        // The window draws a copy of the setup without the lock, so nothing
        // holds the worker back while it draws: a refresh still waiting
        // for the window stands for this one too.
        if (!refresh_pending.exchange(true)) Q_EMIT signals->refresh();
    }
}

}  // namespace mirvane
