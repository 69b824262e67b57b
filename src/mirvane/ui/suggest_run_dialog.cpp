/*
 * Builds the "Suggest Next Run" dialog and runs one suggestion at a time on the owner's executor,
 * handing the result back to the widgets by a posted call. compute() first stops any earlier task,
 * raises a generation counter and disables both buttons; the task then runs suggest_run on its own
 * copies of the setup and the runs. The posted call drops itself when a later compute() has raised
 * the generation. stop() sets the shared cancel flag and waits on the task handle, so the
 * destructor cannot return while a task still refers to this dialog. The accessors read the result
 * back from the widgets themselves.
 */
#include "mirvane/ui/suggest_run_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/fit/suggest.h"
#include "mirvane/io/json_text.h"
#include "mirvane/ui/common.h"

namespace mirvane {

SuggestRunDialog::SuggestRunDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Suggest Next Run"));
    seed_ = new QSpinBox;
    // The spin box holds an int and seed() casts it to a 64-bit unsigned value, so the range
    // starts at 0 to keep that cast from wrapping.
    seed_->setRange(0, 1000000000);
    seed_->setValue(1);
    suggest_ = new QPushButton(QStringLiteral("Suggest"));
    copy_ = new QPushButton(QStringLiteral("Copy Run"));
    // Copy stays off until a result arrives, and compute() turns it off again before each new
    // computation.
    copy_->setEnabled(false);
    run_ = new QPlainTextEdit;
    run_->setReadOnly(true);
    run_->setFont(mono_font());
    reason_ = new QLabel;
    reason_->setWordWrap(true);
    reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    uncertainties_ = new QLabel;
    uncertainties_->setWordWrap(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Seed"), seed_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(suggest_);
    buttons->addStretch(1);
    buttons->addWidget(copy_);
    auto* box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addWidget(
        new QLabel(QStringLiteral("The run to make next (an entry of the runs "
                                  "document, without its times)")));
    box->addWidget(run_, 1);
    box->addWidget(reason_);
    box->addWidget(uncertainties_);
    box->addLayout(buttons);
    // "Suggest" does not compute anything itself: it only emits compute_requested, and the owner
    // answers by calling compute() with the session's setup and runs.
    connect(suggest_, &QPushButton::clicked, this, &SuggestRunDialog::compute_requested);
    connect(copy_, &QPushButton::clicked, this, [this] { copy_run(); });
    resize(560, 520);
}

SuggestRunDialog::~SuggestRunDialog() { stop(); }

// run_posted reports whether it took the event; any event it does not take gets QDialog's own
// handling.
void SuggestRunDialog::customEvent(QEvent* event) {
    if (!run_posted(event)) QDialog::customEvent(event);
}

// cancel_ is set before the wait so that a task still inside suggest_run skips its posted call
// when it returns; it is cleared afterwards so the next task does not start out cancelled.
void SuggestRunDialog::stop() {
    cancel_ = true;
    if (task_) task_->wait();  // the task catches what its work throws
    task_.reset();
    cancel_ = false;
}

std::uint64_t SuggestRunDialog::seed() const { return static_cast<std::uint64_t>(seed_->value()); }

void SuggestRunDialog::compute(LCSetup setup, RunsDocument runs, Executor& executor) {
    stop();
    const std::uint64_t seed = this->seed();
    suggest_->setEnabled(false);
    copy_->setEnabled(false);
    run_->clear();
    reason_->setText(QStringLiteral("Weighing the runs a laboratory can make…"));
    uncertainties_->clear();
    failure_.clear();
    done_ = false;
    // Each compute() takes a new number. A result posted by an earlier task can already sit in the
    // queue when stop() returns; its generation then differs from generation_ and it is dropped.
    // E.g. two calls in a row: only the call holding 2 updates the widgets.
    const int generation = ++generation_;
    // The result comes back to the window's thread by a posted call; the
    // task touches no widget.
    task_ = executor.submit([this, setup = std::move(setup), runs = std::move(runs), seed,
                             generation] {
        std::optional<RunSuggestion> s;
        QString failure;
        try {
            s = suggest_run(setup, runs, seed);
        } catch (...) {
            failure = QString::fromStdString(describe_failure(std::current_exception()));
        }
        // Once stop() has asked for cancelling, nothing is posted, so a dialog that is being
        // destroyed receives no call back.
        if (cancel_) return;
        post_call(this, [this, s = std::move(s), failure, generation] {
            if (generation != generation_) return;  // a later computation stands
            done_ = true;
            suggest_->setEnabled(true);
            failure_ = failure;
            if (s) {
                run_->setPlainText(QString::fromStdString(document_text(s->run)));
                reason_->setText(QString::fromStdString(s->reason));
                uncertainties_->setText(
                    QStringLiteral("Standard deviation of the program's smallest resolution: ") +
                    QString::fromStdString(format_target(s->uncertainty_before)) +
                    QStringLiteral(" now, ") +
                    QString::fromStdString(format_target(s->uncertainty_after)) +
                    QStringLiteral(" expected after the run"));
                copy_->setEnabled(true);
            } else {
                reason_->setText(QStringLiteral("No suggestion: ") + failure);
            }
            Q_EMIT finished();
        });
    });
}

QString SuggestRunDialog::run_text() const { return run_->toPlainText(); }

// Empty until a result has arrived and after a failure, when the label holds the "No suggestion"
// text and not a reason.
QString SuggestRunDialog::reason() const {
    return done_ && failure_.isEmpty() ? reason_->text() : QString();
}

QString SuggestRunDialog::uncertainties() const { return uncertainties_->text(); }

void SuggestRunDialog::copy_run() {
    if (!run_->toPlainText().isEmpty()) QApplication::clipboard()->setText(run_->toPlainText());
}

}  // namespace mirvane
