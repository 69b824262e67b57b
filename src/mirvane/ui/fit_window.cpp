/*
 * The fit window holds a text area with the runs document, a Fit button that parses and fits it,
 * and tables and labels that show the result. fit() keeps the latest FitResult and the one before
 * it, and show_result() then rebuilds every table and label from them, so it needs result_ to be
 * set. Open and Save check that the text reads as a runs document before anything changes. Every
 * button and menu action goes through wrap_exception, so its failures become warning boxes.
 * Building a setup is left to the owner through the two signals.
 */
#include "mirvane/ui/fit_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/fit/setup_from_runs.h"
#include "mirvane/io/files.h"
#include "mirvane/io/json_text.h"
#include "mirvane/ui/common.h"
#include "mirvane/ui/file_dialogs.h"

namespace mirvane {

namespace {

// Makes a read-only table with no row numbers, its columns sized to their contents and the last
// column filling the rest of the width. It starts with no rows and no parent until a layout takes
// it.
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

// The table takes ownership of the new item and deletes any item the cell held before.
void set(QTableWidget* t, int row, int col, const QString& text) {
    t->setItem(row, col, new QTableWidgetItem(text));
}

// A run or a column as people count it, with the index the runs document
// gives it ("columns": [0], the first run): "1 (index 0)".
QString counted(std::size_t index) {
    return QStringLiteral("%1 (index %2)").arg(index + 1).arg(index);
}

const QStringList runs_filters = {QStringLiteral("Runs documents (*.json)"),
                                  QStringLiteral("All files (*)")};

// "A on column 1 (index 0): log kw 3.1 -> 3.2, S 4 -> 4.5": the values of a
// substance and column that moved between two fits.
QStringList moved(const FitResult& before, const FitResult& after) {
    QStringList out;
    for (const FittedSubstance& a : after.substances) {
        const FittedSubstance* b = nullptr;
        // Substances are matched by name. If the earlier fit has two with the same name, the last
        // one wins.
        for (const FittedSubstance& f : before.substances)
            if (f.name == a.name) b = &f;
        for (std::size_t c = 0; c < a.logkw.size(); ++c) {
            // Only columns that the new fit gave a log kw are reported, so a column the new fit
            // dropped is not listed.
            if (!a.logkw[c]) continue;
            // was is true when the earlier fit also gave this column a log kw. A value counts as
            // old only in that case, and this holds for S and S2 as well.
            const bool was = b && c < b->logkw.size() && b->logkw[c];
            QStringList parts;
            const auto part = [&](const char* what, const std::vector<std::optional<Real>>& old,
                                  const std::vector<std::optional<Real>>& now) {
                if (c >= now.size() || !now[c]) return;
                const Real n = *now[c];
                const bool had = was && c < old.size() && old[c].has_value();
                const Real o = had ? old[c].value() : 0.0;
                // A value is reported when it appears for the first time, shown as "(none)"
                // followed by the new value, or when it differs at all. For example, S of 4 before
                // and 4.5 now gives "S 4 → 4.5".
                if (had && o == n) return;
                parts << QString::fromUtf8(what) + QLatin1Char(' ') +
                             (had ? text(format_target(o)) : QStringLiteral("(none)")) +
                             QStringLiteral(" → ") + text(format_target(n));
            };
            // With no earlier substance, a's own vectors fill the old slot. was is false then, so
            // every value shows as new.
            part("log kw", b ? b->logkw : a.logkw, a.logkw);
            part("S", b ? b->s : a.s, a.s);
            part("S2", b ? b->s2 : a.s2, a.s2);
            if (!parts.isEmpty())
                out << text(a.name) + QStringLiteral(" on column ") + counted(c) +
                           QStringLiteral(": ") + parts.join(QStringLiteral(", "));
        }
    }
    return out;
}

}  // namespace

FitWindow::FitWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Fit Retention Parameters"));
    runs_area_ = new QPlainTextEdit;
    runs_area_->setFont(mono_font());
    // The area starts with the example runs document, so Fit works straight away.
    runs_area_->setPlainText(QString::fromStdString(document_text(example_runs_document())));
    fit_button_ = new QPushButton(QStringLiteral("Fit"));
    use_button_ = new QPushButton(QStringLiteral("Use in Setup"));
    // show_result enables this button once a fit exists.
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
    // Rows grow taller to make room for wrapped reasons.
    values_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    rms_ = new QLabel;
    // What the fit doubts and whom it could not fit, in words.
    doubts_ = new QLabel;
    doubts_->setWordWrap(true);
    doubts_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // What a refit moved, after the values it moved.
    changes_ = new QLabel;
    changes_->setWordWrap(true);
    changes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // This label stays hidden until a second fit gives something to compare.
    changes_->hide();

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
    box->addWidget(changes_);
    build_menu(box);
    // A failing fit shows a warning box and leaves the fit on show as it was.
    connect(fit_button_, &QPushButton::clicked, this, wrap_exception([this] { fit(); }));
    connect(use_button_, &QPushButton::clicked, this, &FitWindow::use_requested);
    resize(800, 900);
}

void FitWindow::build_menu(QVBoxLayout* box) {
    auto* bar = new QMenuBar;
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    // Each menu action goes through wrap_exception, so a failing open or save shows its error in a
    // box.
    const auto add = [&](const QString& name, std::function<void()> action) {
        connect(file->addAction(name), &QAction::triggered, this,
                wrap_exception(std::move(action)));
    };
    add(QStringLiteral("Open…"), [this] {
        const QString path = choose_file(this, FileDialogMode::open,
                                         QStringLiteral("Open Runs Document"), runs_filters);
        // An empty path means the dialog was cancelled.
        if (!path.isEmpty()) open_runs(path);
    });
    add(QStringLiteral("Save…"), [this] {
        const QString path =
            choose_file(this, FileDialogMode::save, QStringLiteral("Save Runs Document"),
                        runs_filters, QStringLiteral("json"));
        if (!path.isEmpty()) save_runs(path);
    });
    file->addSeparator();
    // The window only emits the signal; the owner then calls new_setup_document().
    add(QStringLiteral("New Setup from Runs"), [this] { Q_EMIT new_setup_requested(); });
    box->setMenuBar(bar);
}

QString FitWindow::doubts() const { return doubts_->text(); }

QString FitWindow::changes() const { return changes_->text(); }

QString FitWindow::runs_text() const { return runs_area_->toPlainText(); }

nlohmann::ordered_json FitWindow::runs_document() const {
    // The text is parsed again on each call, so edits in the area take effect at once.
    return parse_json(runs_area_->toPlainText().toStdString(), "runs document");
}

void FitWindow::set_runs_document(const nlohmann::ordered_json& doc) {
    runs_area_->setPlainText(text(document_text(doc)));
}

void FitWindow::open_runs(const QString& path) {
    const std::string file = path.toStdString();
    const std::string content = read_text_file(file);
    const std::string what = "file '" + file + "'";
    const auto doc = parse_json(content, what);
    // Reading, parsing and checking all happen before the area or the path changes, so a refused
    // file changes nothing. The rethrown error keeps its kind and puts the file in front of the
    // message.
    try {
        runs_from_json(doc);
    } catch (const Error& e) {
        throw Error(e.kind(), what + ": not a runs document: " + e.what());
    }
    // The raw file text is shown rather than re-serialised, so the file's own layout stays.
    runs_area_->setPlainText(QString::fromStdString(content));
    runs_path_ = path;
}

void FitWindow::save_runs(const QString& path) {
    const std::string content = runs_area_->toPlainText().toStdString();
    // This line only checks the text; its result is dropped, and the text is written exactly as
    // typed.
    runs_from_json(parse_json(content, "runs document"));
    write_file_atomically(path.toStdString(), content);
    runs_path_ = path;
}

void FitWindow::fit() {
    // If this line or fit_retention throws, result_, previous_ and the display all stay as they
    // were.
    const RunsDocument runs = runs_from_json(runs_document());
    FitResult fitted = fit_retention(runs);
    // previous_ holds the fit before the latest one. After the first fit it is still empty, so no
    // changes are shown then.
    if (result_) previous_ = std::move(result_);
    result_ = std::move(fitted);
    logk_factor_ = runs.logk_factor;
    show_result();
}

nlohmann::ordered_json FitWindow::new_setup_document() {
    // The fit comes first, so result_ belongs to the text on show. The runs document is then
    // parsed again for setup_from_runs.
    fit();
    return setup_from_runs(runs_from_json(runs_document()), *result_);
}

void FitWindow::show_result() {
    // Clears the rows of the last fit before filling the table again.
    values_->setRowCount(0);
    // The bend, where the fit takes it, and where S2 came from.
    const bool bent = std::any_of(result_->substances.begin(), result_->substances.end(),
                                  [](const FittedSubstance& f) { return !f.s2.empty(); });
    // When no substance has an S2, a fifth column left from an earlier fit is dropped.
    values_->setColumnCount(bent ? 5 : 4);
    if (bent)
        values_->setHorizontalHeaderItem(
            4, new QTableWidgetItem(QStringLiteral("S2 ± standard error (from)")));
    for (const FittedSubstance& f : result_->substances)
        for (std::size_t c = 0; c < f.logkw.size(); ++c) {
            // There is one row for each column of each substance that has a log kw, and S is read
            // at the same index.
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
                // The reason is added only to a value that has no standard error.
                return error || why.isEmpty() ? v : v + QStringLiteral("\n(") + why + ")";
            };
            set(values_, row, 2, shown(*f.logkw[c], f.logkw_error[c]));
            set(values_, row, 3, shown(*f.s[c], f.s_error[c]));
            if (bent && c < f.s2.size() && f.s2[c]) {
                // A missing flag counts as coming from the prior.
                const bool runs = f.s2_from_runs[c].value_or(false);
                set(values_, row, 4,
                    shown(*f.s2[c], f.s2_error[c]) +
                        (runs ? QStringLiteral("\n(the runs)")
                              : QStringLiteral("\n(the curvature prior: the runs do not "
                                               "determine it)")));
            }
            // The reason also appears as a tooltip on the log kw and S cells.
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
    // Failures come first, then warnings, one per line, and the label is hidden when there are
    // none.
    for (const FitFailure& f : result_->failures)
        doubts << QStringLiteral("Not fitted: ") + text(f.message);
    for (const std::string& w : result_->warnings) doubts << QStringLiteral("Warning: ") + text(w);
    doubts_->setText(doubts.join(QLatin1Char('\n')));
    doubts_->setVisible(!doubts.isEmpty());
    // With no earlier fit, the label is emptied and hidden.
    const QStringList changed = previous_ ? moved(*previous_, *result_) : QStringList();
    changes_->setText(previous_ ? (changed.isEmpty()
                                       ? QStringLiteral("Changed since the fit before: nothing")
                                       : QStringLiteral("Changed since the fit before:\n") +
                                             changed.join(QLatin1Char('\n')))
                                : QString());
    changes_->setVisible(previous_.has_value());
    // From here on, Use in Setup stays enabled.
    use_button_->setEnabled(true);
}

}  // namespace mirvane
