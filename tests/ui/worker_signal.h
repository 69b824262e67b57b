#pragma once

#include <QSignalSpy>

#include "mirvane/ui/optimizer_signals.h"

namespace mirvane::test {

// Counts and waits for one of the worker's signals on the GUI thread. A
// QSignalSpy on the worker's own signal would record on the pool thread
// while the test reads it here; this relay gets them queued instead.
class WorkerSignal : public QObject {
    Q_OBJECT
public:
    WorkerSignal(OptimizerSignals* source, void (OptimizerSignals::*signal)())
        : spy_(this, &WorkerSignal::fired) {
        connect(source, signal, this, &WorkerSignal::fired);
    }
    bool wait(int ms) { return spy_.wait(ms); }
    int count() const { return spy_.count(); }

Q_SIGNALS:
    void fired();

private:
    QSignalSpy spy_;
};

}  // namespace mirvane::test
