/*
 * Builds the Find Best Program dialog and keeps its controls in step with a search that its owner
 * runs. The dialog emits start_requested and cancel_requested, and the owner reports back through
 * show_progress, show_result and show_failure. prepare() sets the target's label, its key and an
 * optional scale, and resets the progress and messages before a search. While a search runs,
 * set_running locks Start, the budget and the vary boxes, and reject turns Cancel or closing into
 * a cancel request. Values of the target are put into words by target_text, using the key, the
 * pressure limit and the scale.
 */
#include "mirvane/ui/search_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "mirvane/io/target_text.h"

namespace mirvane {

SearchDialog::SearchDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Find Best Program"));
    target_ = new QLabel;
    budget_ = new QSpinBox;
    budget_->setRange(1, 100000000);
    budget_->setSingleStep(1000);
    budget_->setValue(20000);
    // The four labels follow the order of program_variables, which is also the order of vary_.
    const char* vary_labels[] = {"Switching times", "Phis", "Ramp durations", "End phi"};
    auto* vary_row = new QHBoxLayout;
    const VariedParts defaults;
    for (std::size_t i = 0; i < vary_.size(); ++i) {
        vary_[i] = new QCheckBox(QString::fromUtf8(vary_labels[i]));
        // A default-constructed VariedParts decides which boxes start checked.
        vary_[i]->setChecked(defaults.has(program_variables[i]));
        vary_row->addWidget(vary_[i]);
    }
    vary_row->addStretch(1);
    bar_ = new QProgressBar;
    // A range of 0 to 1 at value 0 shows an empty bar until the first progress arrives.
    bar_->setRange(0, 1);
    bar_->setValue(0);
    best_ = new QLabel;
    done_ = new QLabel;
    message_ = new QLabel;
    message_->setWordWrap(true);
    start_ = new QPushButton(QStringLiteral("Start"));
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    start_->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Target"), target_);
    form->addRow(QStringLiteral("Evaluations"), budget_);
    form->addRow(QStringLiteral("Vary"), vary_row);
    form->addRow(QStringLiteral("Progress"), bar_);
    form->addRow(QStringLiteral("Evaluations done"), done_);
    form->addRow(QStringLiteral("Best value"), best_);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(start_, QDialogButtonBox::ActionRole);
    buttons->addButton(cancel_, QDialogButtonBox::RejectRole);
    auto* box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addWidget(message_);
    box->addWidget(buttons);
    connect(start_, &QPushButton::clicked, this, &SearchDialog::start_requested);
    connect(cancel_, &QPushButton::clicked, this, &SearchDialog::reject);
}

void SearchDialog::prepare(const QString& target, std::string_view key) {
    target_->setText(target);
    key_ = key;
    // The scale is dropped so that a target prepared without one does not read with the previous
    // target's scale. The three-argument overload sets it afterwards.
    scale_.reset();
    message_->clear();
    best_->clear();
    done_->clear();
    bar_->setRange(0, 1);
    bar_->setValue(0);
    set_running(false);
}

void SearchDialog::prepare(const QString& target, std::string_view key, const TargetScale& scale) {
    prepare(target, key);
    scale_ = scale;
}

long long SearchDialog::budget() const { return budget_->value(); }

VariedParts SearchDialog::varied() const {
    VariedParts parts;
    for (std::size_t i = 0; i < vary_.size(); ++i)
        parts.set(program_variables[i], vary_[i]->isChecked());
    return parts;
}

QCheckBox* SearchDialog::vary_box(ProgramVariable variable) const {
    // The enum's value is used directly as the index into vary_, so it must equal the variable's
    // position in program_variables.
    return vary_[static_cast<std::size_t>(variable)];
}

QString SearchDialog::words(double value) const {
    // Without a scale, the pressure limit goes to target_text on its own. With one, the limit is
    // written into a copy, so scale_ stays as prepared.
    if (!scale_) return QString::fromStdString(target_text(key_, value, max_pressure_));
    TargetScale scale = *scale_;
    scale.max_pressure = max_pressure_;
    return QString::fromStdString(target_text(key_, value, scale));
}

void SearchDialog::show_progress(long long evaluations, long long budget, double best) {
    set_running(true);
    // The bar counts in thousands above what an int holds.
    const long long scale = budget > 1000000000 ? 1000 : 1;
    bar_->setRange(0, static_cast<int>(budget / scale));
    bar_->setValue(static_cast<int>(std::min(evaluations, budget) / scale));
    // The bar shows the share, which always fits; the counts stand beside.
    bar_->setFormat(QStringLiteral("%p %"));
    // QLocale groups the digits of both counts, so large budgets stay readable.
    done_->setText(QStringLiteral("%1 of %2")
                       .arg(QLocale().toString(evaluations), QLocale().toString(budget)));
    best_->setText(words(best));
}

void SearchDialog::show_result(double value, bool cancelled, const QStringList& why) {
    set_running(false);
    best_->setText(words(value));
    QString text;
    for (QString w : why) {
        // Each reason gets its first letter in upper case and a full stop, one reason per line.
        w[0] = w[0].toUpper();
        text += w + QStringLiteral(".\n");
    }
    // When there are reasons, the closing sentence says the new start is best only "for the rest",
    // since the reasons name what no program can reach.
    if (!why.isEmpty())
        text += cancelled ? QStringLiteral(
                                "Cancelled: the best program so far, for the rest, is "
                                "the new start.")
                          : QStringLiteral("Done: the best program for the rest is the new start.");
    else
        text += cancelled ? QStringLiteral("Cancelled: the best program so far is the new start.")
                          : QStringLiteral("Done: the best program is the new start.");
    message_->setText(text);
}

void SearchDialog::show_failure(const QString& text) {
    set_running(false);
    message_->setText(text);
}

void SearchDialog::reject() {
    // During a search, Cancel and closing only ask the owner to cancel, and the dialog stays open
    // to show the result. Otherwise the dialog closes as usual.
    if (running_)
        Q_EMIT cancel_requested();
    else
        QDialog::reject();
}

void SearchDialog::set_running(bool running) {
    // running_ is what reject() checks. The Cancel button stays enabled in both states.
    running_ = running;
    start_->setEnabled(!running);
    budget_->setEnabled(!running);
    for (QCheckBox* box : vary_) box->setEnabled(!running);
}

}  // namespace mirvane
