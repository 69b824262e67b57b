/*
 * Builds the Robustness window and runs one robustness assessment at a time on the owner's
 * executor, showing its result as a summary text, a table of failing pairs and a histogram of the
 * smallest resolutions. compute() stops any earlier task, reads the draws, threshold and seed from
 * the boxes, and submits a job that calls assess_robustness with a cancel check that reads
 * cancel_. The job hands its result, or its failure text, back to the window's thread through
 * post_call, and customEvent passes those posted calls to run_posted. generation_ tags each run so
 * that a result arriving after a newer compute() is dropped, and done_ together with task_ gives
 * busy().
 */
#include "mirvane/ui/robustness_window.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/draw/histogram.h"
#include "mirvane/ui/axes_canvas.h"
#include "mirvane/ui/common.h"

namespace mirvane {

RobustnessWindow::RobustnessWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Robustness"));
    draws_ = new QSpinBox;
    draws_->setRange(1, 1000000);
    draws_->setValue(1000);
    threshold_ = new QDoubleSpinBox;
    threshold_->setRange(0.0, 100.0);
    threshold_->setDecimals(2);
    threshold_->setSingleStep(0.1);
    threshold_->setValue(1.5);
    seed_ = new QSpinBox;
    seed_->setRange(0, 1000000000);
    seed_->setValue(1);
    compute_ = new QPushButton(QStringLiteral("Compute"));
    summary_ = new QLabel;
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The table starts with no rows; show_result sets one row per failing pair.
    pairs_ = new QTableWidget(0, 2);
    pairs_->setHorizontalHeaderLabels(
        {QStringLiteral("Pair below the threshold"), QStringLiteral("Share of draws")});
    pairs_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    pairs_->horizontalHeader()->setStretchLastSection(true);
    pairs_->verticalHeader()->hide();
    pairs_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    canvas_ = new AxesCanvas;

    auto* settings = new QFormLayout;
    settings->addRow(QStringLiteral("Draws"), draws_);
    settings->addRow(QStringLiteral("Threshold (Rs)"), threshold_);
    settings->addRow(QStringLiteral("Seed"), seed_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(compute_);
    auto* box = new QVBoxLayout(this);
    box->addLayout(settings);
    box->addLayout(buttons);
    box->addWidget(summary_);
    box->addWidget(canvas_, 3);
    box->addWidget(pairs_, 1);
    connect(compute_, &QPushButton::clicked, this, &RobustnessWindow::compute_requested);
    resize(640, 720);
}

double RobustnessWindow::threshold() const { return threshold_->value(); }

void RobustnessWindow::set_threshold(double threshold) { threshold_->setValue(threshold); }

RobustnessWindow::~RobustnessWindow() { stop(); }

void RobustnessWindow::customEvent(QEvent* event) {
    // Events that run_posted does not take go on to QWidget, so other custom events keep their
    // default handling.
    if (!run_posted(event)) QWidget::customEvent(event);
}

void RobustnessWindow::stop() {
    // cancel_ is set before waiting so the running assess_robustness sees its cancel check return
    // true and can end early. It is cleared only after the wait, so the next task's check starts
    // at false.
    cancel_ = true;
    if (task_) task_->wait();  // the task catches what its work throws
    task_.reset();
    cancel_ = false;
}

void RobustnessWindow::compute(LCSetup setup, Executor& executor) {
    // Stopping first means at most one task at a time uses this window's cancel_ and task_.
    stop();
    RobustnessOptions options;
    options.draws = draws_->value();
    options.threshold = threshold_->value();
    options.seed = static_cast<std::uint64_t>(seed_->value());
    summary_->setText(QStringLiteral("Drawing %1 times…").arg(options.draws));
    compute_->setEnabled(false);
    done_ = false;
    // Each run gets a new number, captured by the job and compared with generation_ when the
    // result arrives.
    const int generation = ++generation_;
    // The result goes back to the window's thread by a queued call; the
    // thread never touches a widget.
    task_ = executor.submit([this, setup = std::move(setup), options, generation, &executor] {
        // r stays empty when the work throws, and failure then holds the description of what was
        // thrown.
        std::optional<Robustness> r;
        QString failure;
        try {
            r = assess_robustness(
                setup, options, [this] { return cancel_.load(); }, &executor);
        } catch (...) {
            failure = QString::fromStdString(describe_failure(std::current_exception()));
        }
        // A job stopped by stop() still sees cancel_ as true here, because it is cleared only
        // after the wait, so it posts nothing. This covers the destructor, which stops the task
        // before the window goes away.
        if (cancel_) return;
        post_call(this, [this, r = std::move(r), failure, generation] {
            // For example, if run 3 is still posting while run 4 has started, run 3's result is
            // ignored and leaves done_ and the Compute button alone.
            if (generation != generation_) return;  // a later computation stands
            done_ = true;
            compute_->setEnabled(true);
            // With no result the failure text is shown instead. finished is emitted either way.
            if (r)
                show_result(*r);
            else
                show_failure(failure);
            Q_EMIT finished();
        });
    });
}

namespace {

// A share of 0.125 gives "12.5 %": the share is scaled to percent and given one decimal.
QString percent(Real share) {
    return QString::fromStdString(format_fixed(100.0 * share, 1)) + QStringLiteral(" %");
}

// Why the failing draws failed: late peaks by substance, walks that did
// not end, resolution.
QString failure_reasons(const Robustness& r) {
    // For example, 3 late draws, no failed walks and 2 resolution failures give 5. The parts then
    // read "3 by peaks after the run (…)" and "2 by resolution", joined by "; ".
    const long long failed = r.failed_walks + r.late_draws + r.resolution_failures;
    if (failed == 0) return QStringLiteral("No draw failed");
    QStringList parts;
    if (r.late_draws > 0) {
        QStringList late;
        for (const CriticalPair& p : r.late_substances)
            late << QString::fromStdString(p.first) + QStringLiteral(" in ") + percent(p.share);
        parts << QStringLiteral("%1 by peaks after the run (%2)")
                     .arg(r.late_draws)
                     .arg(late.join(QStringLiteral(", ")));
    }
    if (r.failed_walks > 0)
        parts << QStringLiteral("%1 by a walk that did not end").arg(r.failed_walks);
    if (r.resolution_failures > 0)
        parts << QStringLiteral("%1 by resolution").arg(r.resolution_failures);
    return QStringLiteral("Failing draws: ") + parts.join(QStringLiteral("; "));
}

}  // namespace

void RobustnessWindow::show_result(const Robustness& r) {
    result_ = r;
    // Without uncertainty every draw is the same program, so a probability is not stated.
    const QString probability =
        r.uncertain ? QStringLiteral(
                          "Probability that every pair reaches Rs %1 and every peak elutes in "
                          "the run: %2 %")
                          .arg(QString::fromStdString(format_fixed(r.threshold, 2)),
                               QString::fromStdString(format_fixed(100.0 * r.probability, 1)))
                    : QStringLiteral(
                          "No uncertainty: the probability says nothing (every draw is the "
                          "program as given)");
    summary_->setText(
        probability +
        QStringLiteral("\nSmallest resolution: %1 (5 %), %2 (median), %3 (95 %) over %4 draws\n")
            .arg(QString::fromStdString(format_fixed(r.min_resolution_5, 2)),
                 QString::fromStdString(format_fixed(r.min_resolution_50, 2)),
                 QString::fromStdString(format_fixed(r.min_resolution_95, 2)))
            .arg(r.draws) +
        failure_reasons(r));
    // The pairs that failed, among the draws that failed by resolution.
    pairs_->setRowCount(static_cast<int>(r.failing_pairs.size()));
    // One row per failing pair: the two names joined by "and", and the pair's share as a percent
    // with one decimal.
    for (std::size_t i = 0; i < r.failing_pairs.size(); ++i) {
        const CriticalPair& p = r.failing_pairs[i];
        const int row = static_cast<int>(i);
        pairs_->setItem(row, 0,
                        new QTableWidgetItem(QString::fromStdString(p.first + " and " + p.second)));
        pairs_->setItem(
            row, 1,
            new QTableWidgetItem(QString::fromStdString(format_fixed(100 * p.share, 1)) +
                                 QStringLiteral(" %")));
    }
    // axes_ is emptied before this result's smallest resolutions are drawn into it as a histogram,
    // with the threshold passed along. The canvas then renders it.
    axes_.clear();
    plot_histogram(r.min_resolutions, r.threshold, 30, axes_);
    canvas_->render(axes_);
}

// Only the summary changes, so the table, the histogram and result_ still hold the last successful
// result.
void RobustnessWindow::show_failure(const QString& text) { summary_->setText(text); }

}  // namespace mirvane
