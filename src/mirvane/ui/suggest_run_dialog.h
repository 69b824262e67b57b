#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "mirvane/base/executor.h"
#include "mirvane/fit/runs.h"
#include "mirvane/setup/lcsetup.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace mirvane {

// "Tools > Suggest Next Run…": the run that would most narrow the
// uncertainty of the program's smallest resolution, why, and that
// uncertainty now and expected after it; "Copy Run" puts the run on the
// clipboard as an entry of the runs document. The work runs on the owner's
// executor, on copies.
class SuggestRunDialog : public QDialog {
    Q_OBJECT
public:
    explicit SuggestRunDialog(QWidget* parent = nullptr);
    // Waits for a computation in progress.
    ~SuggestRunDialog() override;

    // Suggests from copies of the session's setup and the runs; the result
    // shows when it is ready (finished() then).
    void compute(LCSetup setup, RunsDocument runs, Executor& executor);
    bool busy() const { return task_ && !done_; }
    std::uint64_t seed() const;

    // The run as the runs document's JSON, the reason and the two
    // uncertainties as shown (empty before a result); the failure, if the
    // latest computation failed.
    QString run_text() const;
    QString reason() const;
    QString uncertainties() const;
    QString failure() const { return failure_; }
    // "Copy Run": the run's text to the clipboard.
    void copy_run();

Q_SIGNALS:
    void compute_requested();
    void finished();

protected:
    void customEvent(QEvent* event) override;

private:
    void stop();
    QSpinBox* seed_;
    QPushButton* suggest_;
    QPushButton* copy_;
    QPlainTextEdit* run_;
    QLabel* reason_;
    QLabel* uncertainties_;
    QString failure_;
    std::atomic<bool> cancel_{false};
    bool done_ = false;
    int generation_ = 0;
    std::optional<Executor::Handle> task_;
};

}  // namespace mirvane
