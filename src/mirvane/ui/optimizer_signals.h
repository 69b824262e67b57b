#pragma once

#include <QObject>

namespace mirvane {

// The worker's two signals, delivered to the window on the GUI thread.
class OptimizerSignals : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void update();   // the step program changed: rewrite the output text
    void refresh();  // redraw, and copy the window's controls into the worker
};

}  // namespace mirvane
