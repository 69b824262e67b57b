#pragma once

#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>

#include "mirvane/draw/axes.h"
#include "mirvane/setup/robustness.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace mirvane {

class AxesCanvas;

// "View > Robustness": how likely the current program separates everything
// under the setup's covariances and tolerances, with a histogram of the
// smallest resolution. It computes on a thread of the owner's executor, on a copy of the
// setup its owner hands it when "Compute" asks for one.
class RobustnessWindow : public QWidget {
    Q_OBJECT
public:
    explicit RobustnessWindow(QWidget* parent = nullptr);
    // Cancels a computation in progress and waits for its thread.
    ~RobustnessWindow() override;

    // Starts the draws on `setup` with the window's settings; a computation
    // in progress is cancelled first.
    void compute(LCSetup setup, Executor& executor);
    bool busy() const { return task_ && !done_; }
    // The resolution every pair must reach (1.5 until set): the owner sets
    // the setup's required_resolution.
    double threshold() const;
    void set_threshold(double threshold);
    // The latest result, shown.
    const std::optional<Robustness>& result() const { return result_; }
    AxesCanvas& canvas() { return *canvas_; }

Q_SIGNALS:
    // "Compute" was pressed: the owner answers with compute(copy).
    void compute_requested();
    // A computation ended (its result shown, or its failure).
    void finished();

protected:
    void customEvent(QEvent* event) override;  // the results of the thread

private:
    void stop();
    void show_result(const Robustness& r);
    void show_failure(const QString& text);

    QSpinBox* draws_;
    QDoubleSpinBox* threshold_;
    QSpinBox* seed_;
    QPushButton* compute_;
    QLabel* summary_;
    QTableWidget* pairs_;
    AxesCanvas* canvas_;
    Axes axes_;
    std::optional<Robustness> result_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{true};
    int generation_ = 0;  // of the latest computation; older results are dropped
    std::optional<Executor::Handle> task_;
};

}  // namespace mirvane
