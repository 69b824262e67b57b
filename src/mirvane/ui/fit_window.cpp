#include "mirvane/ui/fit_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "mirvane/base/format.h"
#include "mirvane/io/json_text.h"
#include "mirvane/ui/common.h"

namespace mirvane {

namespace {

QTableWidget* table(const QStringList& headers) {
    auto* t = new QTableWidget(0, headers.size());
    t->setHorizontalHeaderLabels(headers);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return t;
}

QString text(const std::string& s) { return QString::fromStdString(s); }

void set(QTableWidget* t, int row, int col, const QString& text) {
    t->setItem(row, col, new QTableWidgetItem(text));
}

// A run or a column as people count it, with the index the runs document
// gives it ("columns": [0], the first run): "1 (index 0)".
QString counted(std::size_t index) {
    return QStringLiteral("%1 (index %2)").arg(index + 1).arg(index);
}

}  // namespace

FitWindow::FitWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Fit Retention Parameters"));
    runs_area_ = new QPlainTextEdit;
    runs_area_->setFont(mono_font());
    runs_area_->setPlainText(QString::fromStdString(document_text(example_runs_document())));
    fit_button_ = new QPushButton(QStringLiteral("Fit"));
    use_button_ = new QPushButton(QStringLiteral("Use in Setup"));
    use_button_->setEnabled(false);
    values_ =
        table({QStringLiteral("Substance"), QStringLiteral("Column"),
               QStringLiteral("log kw ± standard error"), QStringLiteral("S ± standard error")});
    residuals_ =
        table({QStringLiteral("Run"), QStringLiteral("Substance"), QStringLiteral("Measured (min)"),
               QStringLiteral("Predicted (min)"), QStringLiteral("Residual (min)")});
    // The values wrap in their columns, so that a reason beside them stays
    // readable.
    values_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    values_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    values_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    rms_ = new QLabel;
    // What the fit doubts and whom it could not fit, in words.
    doubts_ = new QLabel;
    doubts_->setWordWrap(true);
    doubts_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(fit_button_);
    buttons->addStretch(1);
    buttons->addWidget(use_button_);
    auto* box = new QVBoxLayout(this);
    box->addWidget(new QLabel(QStringLiteral("Runs")));
    box->addWidget(runs_area_, 3);
    box->addLayout(buttons);
    box->addWidget(new QLabel(QStringLiteral("Fitted values (± standard error)")));
    box->addWidget(values_, 2);
    box->addWidget(new QLabel(QStringLiteral("Residuals")));
    box->addWidget(residuals_, 2);
    box->addWidget(rms_);
    box->addWidget(doubts_);
    connect(fit_button_, &QPushButton::clicked, this, wrap_exception([this] { fit(); }));
    connect(use_button_, &QPushButton::clicked, this, &FitWindow::use_requested);
    resize(800, 900);
}

QString FitWindow::doubts() const { return doubts_->text(); }

void FitWindow::fit() {
    const RunsDocument runs =
        runs_from_json(parse_json(runs_area_->toPlainText().toStdString(), "runs document"));
    result_ = fit_retention(runs);
    logk_factor_ = runs.logk_factor;
    show_result();
}

void FitWindow::show_result() {
    values_->setRowCount(0);
    // The bend, where the fit takes it, and where S2 came from.
    const bool bent = std::any_of(result_->substances.begin(), result_->substances.end(),
                                  [](const FittedSubstance& f) { return !f.s2.empty(); });
    values_->setColumnCount(bent ? 5 : 4);
    if (bent)
        values_->setHorizontalHeaderItem(
            4, new QTableWidgetItem(QStringLiteral("S2 ± standard error (from)")));
    for (const FittedSubstance& f : result_->substances)
        for (std::size_t c = 0; c < f.logkw.size(); ++c) {
            if (!f.logkw[c]) continue;
            const int row = values_->rowCount();
            values_->insertRow(row);
            set(values_, row, 0, text(f.name));
            set(values_, row, 1, counted(c));
            // Why a standard error is missing, where it would stand.
            const QString why = f.errors_note.empty()
                                    ? QString()
                                    : QStringLiteral("no standard error: ") + text(f.errors_note);
            const auto shown = [&](Real value, const std::optional<Real>& error) {
                const QString v = text(format_value_error(value, error));
                return error || why.isEmpty() ? v : v + QStringLiteral("\n(") + why + ")";
            };
            set(values_, row, 2, shown(*f.logkw[c], f.logkw_error[c]));
            set(values_, row, 3, shown(*f.s[c], f.s_error[c]));
            if (bent && c < f.s2.size() && f.s2[c]) {
                const bool runs = f.s2_from_runs[c].value_or(false);
                set(values_, row, 4,
                    shown(*f.s2[c], f.s2_error[c]) +
                        (runs ? QStringLiteral("\n(the runs)")
                              : QStringLiteral("\n(the curvature prior: the runs do not "
                                               "determine it)")));
            }
            if (!why.isEmpty())
                for (int col : {2, 3}) values_->item(row, col)->setToolTip(why);
        }
    residuals_->setRowCount(static_cast<int>(result_->residuals.size()));
    for (std::size_t i = 0; i < result_->residuals.size(); ++i) {
        const FitResidual& r = result_->residuals[i];
        const int row = static_cast<int>(i);
        set(residuals_, row, 0, counted(r.run));
        set(residuals_, row, 1, text(r.substance));
        set(residuals_, row, 2, text(format_fixed(r.measured, 4)));
        set(residuals_, row, 3, text(format_fixed(r.predicted, 4)));
        set(residuals_, row, 4, text(format_residual(r.predicted - r.measured)));
    }
    rms_->setText(QStringLiteral("RMS residual: ") + text(format_residual(result_->rms_residual)) +
                  QStringLiteral(" min"));
    QStringList doubts;
    for (const FitFailure& f : result_->failures)
        doubts << QStringLiteral("Not fitted: ") + text(f.message);
    for (const std::string& w : result_->warnings) doubts << QStringLiteral("Warning: ") + text(w);
    doubts_->setText(doubts.join(QLatin1Char('\n')));
    doubts_->setVisible(!doubts.isEmpty());
    use_button_->setEnabled(true);
}

}  // namespace mirvane
