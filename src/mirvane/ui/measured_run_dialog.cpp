/*
 * Builds the dialog where the retention times of one measured run are typed or imported beside the
 * predictions of a copied setup, and turns them into a run entry of a runs document. load copies
 * the setup, writes the program text and one table row per substance, then calls compare, which
 * recomputes the difference columns and the plot of measured against predicted. Edits to the table
 * call compare again unless filling_ marks a write made by the code itself. import_peak_table
 * fills the measured column from a file and lists names outside the setup. run_entry reads the
 * table and the time error back into JSON, and empty_runs_document and with_run build and extend
 * the document that entry joins.
 */
#include "mirvane/ui/measured_run_dialog.h"

#include <qcustomplot.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/io/files.h"
#include "mirvane/io/peak_table.h"
#include "mirvane/io/project.h"
#include "mirvane/ui/common.h"
#include "mirvane/ui/file_dialogs.h"

namespace mirvane {

namespace {

using json = nlohmann::ordered_json;

// Indices of the five table columns, in the order of the constructor's header labels; every item
// lookup in this file goes through them.
enum Column { substance_col, measured_col, predicted_col, minutes_col, percent_col };

QString text_of(const std::string& s) { return QString::fromStdString(s); }

// A typed time: blank is none; a decimal comma reads as a point.
std::optional<Real> read_time(const QString& typed, bool& ok) {
    QString t = typed.trimmed();
    // ok starts true, so a blank field counts as valid with no value; callers tell blank from bad
    // by ok, since both give an empty optional.
    ok = true;
    if (t.isEmpty()) return std::nullopt;
    // A comma becomes a point only when the text has no point, so "1,5" reads as 1.5 while
    // "1.234,5" keeps its comma and fails to parse.
    if (!t.contains(QLatin1Char('.'))) t.replace(QLatin1Char(','), QLatin1Char('.'));
    const double value = t.toDouble(&ok);
    // Zero, negative and non-finite values are refused as well: "0" gives ok false and no value.
    ok = ok && std::isfinite(value) && value > 0.0;
    return ok ? std::optional<Real>(value) : std::nullopt;
}

// Display-only cells: with the editable flag cleared, the measured column (made with a plain item
// in load) is the only one the user can type into.
QTableWidgetItem* fixed_item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The program as it ran: the columns, the instrument's times and the
// pump's timetable (its ramps as rows linear between them).
QString describe_program(const LCSetup& s) {
    QStringList lines;
    QStringList columns;
    // Each column is listed by its 1-based position and its 0-based index, the second as "2 (index
    // 1)"; run_entry writes the same 0-based indices into "columns".
    for (std::size_t c = 0; c < s.ncols; ++c)
        columns << QStringLiteral("%1 (index %2)").arg(c + 1).arg(c);
    lines << QStringLiteral("Columns, in flow order: ") + columns.join(QStringLiteral(", "));
    lines << QStringLiteral("Dwell time: ") + text_of(format_target(s.instrument.dwell_time)) +
                 QStringLiteral(" min; extra-column time: ") +
                 text_of(format_target(s.instrument.extra_column_time)) + QStringLiteral(" min");
    // A timetable that cannot be written does not stop the dialog: the error's message takes the
    // timetable's place in the text.
    try {
        lines << QStringLiteral("Pump timetable (linear between rows):");
        lines << text_of(timetable_csv(s)).trimmed();
    } catch (const Error& e) {
        lines << text_of(e.what());
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

MeasuredRunDialog::MeasuredRunDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Add Measured Run"));
    program_ = new QLabel;
    program_->setFont(mono_font());
    program_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The table starts with no rows; load gives it one per substance.
    times_ = new QTableWidget(0, 5);
    times_->setHorizontalHeaderLabels(
        {QStringLiteral("Substance"), QStringLiteral("Measured (min)"),
         QStringLiteral("Predicted (min)"), QStringLiteral("Difference (min)"),
         QStringLiteral("Difference (%)")});
    times_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    times_->horizontalHeader()->setStretchLastSection(true);
    times_->verticalHeader()->hide();
    // The default time error is 0.01 min; run_entry reads it with read_time, so a blank field
    // leaves "time_error" out of the entry.
    time_error_ = new QLineEdit(QStringLiteral("0.01"));
    time_error_->setToolTip(
        QStringLiteral("The standard deviation of a measured time on this instrument (min)"));
    // Hidden until an import names substances the setup does not have.
    unknown_label_ = new QLabel;
    unknown_label_->setWordWrap(true);
    unknown_label_->hide();
    plot_ = new QCustomPlot;
    plot_->setMinimumHeight(220);
    plot_->xAxis->setLabel(QStringLiteral("Predicted (min)"));
    plot_->yAxis->setLabel(QStringLiteral("Measured (min)"));
    plot_->addGraph();  // measured against predicted
    plot_->graph(0)->setLineStyle(QCPGraph::lsNone);
    plot_->graph(0)->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 7));
    plot_->addGraph();  // where they agree
    plot_->graph(1)->setPen(QPen(Qt::gray, 1, Qt::DashLine));
    auto* import = new QPushButton(QStringLiteral("Import…"));
    add_button_ = new QPushButton(QStringLiteral("Add to Runs and Refit"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Time error (min)"), time_error_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(import);
    buttons->addStretch(1);
    buttons->addWidget(add_button_);
    auto* box = new QVBoxLayout(this);
    box->addWidget(new QLabel(QStringLiteral("The program as it ran")));
    box->addWidget(program_);
    box->addWidget(new QLabel(QStringLiteral("Retention times (blank: not seen)")));
    box->addWidget(times_, 2);
    box->addWidget(unknown_label_);
    box->addLayout(form);
    box->addWidget(plot_, 2);
    box->addLayout(buttons);
    // itemChanged fires for the code's own writes too; filling_ keeps those from calling compare
    // once per cell, and keeps compare's writes to the difference cells from calling it again.
    connect(times_, &QTableWidget::itemChanged, this, [this] {
        if (!filling_) compare();
    });
    // An empty path, as a cancelled choice gives, imports nothing; an Error from the import goes
    // to wrap_exception rather than into the event loop.
    connect(import, &QPushButton::clicked, this, wrap_exception([this] {
                const QString path = choose_file(
                    this, FileDialogMode::open, QStringLiteral("Import Peak Table"),
                    {QStringLiteral("Peak tables (*.csv *.txt)"), QStringLiteral("All files (*)")});
                if (!path.isEmpty()) import_peak_table(path);
            }));
    // The dialog adds nothing itself: the owner connects add_requested and calls run_entry.
    connect(add_button_, &QPushButton::clicked, this, &MeasuredRunDialog::add_requested);
    resize(640, 820);
}

void MeasuredRunDialog::load(const LCSetup& setup) {
    // Times typed for substances the setup still has stay.
    QHash<QString, QString> typed;
    // Old times are keyed by substance name, so a time moves with its substance when the new setup
    // orders them differently, and names the new setup lacks are dropped.
    for (int r = 0; r < times_->rowCount(); ++r)
        typed[times_->item(r, substance_col)->text()] = times_->item(r, measured_col)->text();
    // setup_ holds its own copy; run_entry throws until a load has set it.
    setup_ = setup;
    program_->setText(describe_program(setup));
    // filling_ stays set while every cell is replaced, so no compare runs on half-built rows; one
    // compare follows at the end.
    filling_ = true;
    times_->setRowCount(static_cast<int>(setup.substances.size()));
    for (std::size_t i = 0; i < setup.substances.size(); ++i) {
        const QString name = text_of(setup.substances[i]);
        const int r = static_cast<int>(i);
        times_->setItem(r, substance_col, fixed_item(name));
        times_->setItem(r, measured_col, new QTableWidgetItem(typed.value(name)));
        QString predicted;
        // A prediction that fails shows its message in brackets; compare then finds no number in
        // that cell and leaves the row out of the plot.
        try {
            predicted = text_of(format_fixed(setup.predict_rt(setup.substances[i]), 4));
        } catch (const Error& e) {
            predicted = QStringLiteral("(") + text_of(e.what()) + QStringLiteral(")");
        }
        times_->setItem(r, predicted_col, fixed_item(predicted));
        times_->setItem(r, minutes_col, fixed_item({}));
        times_->setItem(r, percent_col, fixed_item({}));
    }
    filling_ = false;
    compare();
}

void MeasuredRunDialog::compare() {
    // Its own writes to the difference cells would otherwise re-enter compare through itemChanged.
    filling_ = true;
    QVector<double> xs, ys;
    double top = 0.0;
    for (int r = 0; r < times_->rowCount(); ++r) {
        bool ok = false;
        // Three cases per row: text that is no positive time shows "not a time"; a blank, or a
        // predicted cell that is not a number, leaves both differences empty; otherwise the row is
        // scored and plotted.
        const std::optional<Real> measured = read_time(times_->item(r, measured_col)->text(), ok);
        bool predicted_ok = false;
        const double predicted = times_->item(r, predicted_col)->text().toDouble(&predicted_ok);
        QString minutes, percent;
        if (!ok) {
            minutes = QStringLiteral("not a time");
        } else if (measured && predicted_ok) {
            // With measured 10.5 and predicted 10.0, d is 0.5 min and the percent is 100 × 0.5 /
            // 10.0 = 5.00.
            const Real d = *measured - predicted;
            minutes = text_of(format_residual(d));
            percent = text_of(format_fixed(100.0 * d / predicted, 2));
            xs << predicted;
            ys << *measured;
            // top is the largest time on either axis, so one range fits every point.
            top = std::max({top, predicted, *measured});
        }
        times_->item(r, minutes_col)->setText(minutes);
        times_->item(r, percent_col)->setText(percent);
    }
    filling_ = false;
    plot_->graph(0)->setData(xs, ys);
    // The dashed line y = x runs from 0 to 5 % past the largest time: with top 10 it ends at
    // (10.5, 10.5). Both axes get the same range, so it lies on the diagonal.
    plot_->graph(1)->setData({0.0, top * 1.05}, {0.0, top * 1.05});
    // With no point plotted, top stays 0 and the floor of 1 keeps each axis from an empty range.
    plot_->xAxis->setRange(0.0, std::max(1.0, top * 1.05));
    plot_->yAxis->setRange(0.0, std::max(1.0, top * 1.05));
    plot_->replot();
}

// The first row with the name is written; setText emits itemChanged with filling_ clear, so
// compare runs for the new text.
bool MeasuredRunDialog::set_measured(const QString& name, const QString& text) {
    for (int r = 0; r < times_->rowCount(); ++r)
        if (times_->item(r, substance_col)->text() == name) {
            times_->item(r, measured_col)->setText(text);
            return true;
        }
    return false;
}

// The raw text, not the parsed time: empty both for a blank cell and for a name the table lacks.
QString MeasuredRunDialog::measured(const QString& name) const {
    for (int r = 0; r < times_->rowCount(); ++r)
        if (times_->item(r, substance_col)->text() == name)
            return times_->item(r, measured_col)->text();
    return {};
}

// The cells in column order, the differences as compare last wrote them; an unknown name gives an
// empty list.
QStringList MeasuredRunDialog::row(const QString& name) const {
    for (int r = 0; r < times_->rowCount(); ++r)
        if (times_->item(r, substance_col)->text() == name) {
            QStringList cells;
            for (int c = 0; c < times_->columnCount(); ++c) cells << times_->item(r, c)->text();
            return cells;
        }
    return {};
}

void MeasuredRunDialog::set_time_error(const QString& text) { time_error_->setText(text); }

QString MeasuredRunDialog::program_text() const { return program_->text(); }

// Any failure to read or parse throws before a cell or unknown_ changes.
void MeasuredRunDialog::import_peak_table(const QString& path) {
    const std::string file = path.toStdString();
    PeakTable table;
    try {
        table = read_peak_table(read_text_file(file));
    } catch (const Error& e) {
        // The error keeps its kind and gains the file's name in front of its message.
        throw Error(e.kind(), "file '" + file + "': " + e.what());
    }
    // Names in row order, so matched.times[i] belongs to row i.
    std::vector<std::string> names;
    for (int r = 0; r < times_->rowCount(); ++r)
        names.push_back(times_->item(r, substance_col)->text().toStdString());
    const MatchedPeaks matched = match_peaks(table, names);
    filling_ = true;
    // Bounded by both sizes, so rows past the end of matched.times keep their text. A NaN time
    // writes an empty cell, clearing a time typed there before.
    for (std::size_t i = 0; i < names.size() && i < matched.times.size(); ++i) {
        const Real t = matched.times[i];
        times_->item(static_cast<int>(i), measured_col)
            ->setText(std::isnan(t) ? QString() : text_of(format_target(t)));
    }
    filling_ = false;
    // unknown_ holds the names of this import only.
    unknown_.clear();
    for (const std::string& name : matched.unknown) unknown_ << text_of(name);
    unknown_label_->setText(unknown_.isEmpty()
                                ? QString()
                                : QStringLiteral("Not substances of the setup, left out: ") +
                                      unknown_.join(QStringLiteral(", ")));
    unknown_label_->setVisible(!unknown_.isEmpty());
    compare();
}

json MeasuredRunDialog::run_entry() const {
    // Without a load there is no program to describe.
    if (!setup_) throw Error("ValueError", "no program to add a run of");
    const LCSetup& s = *setup_;
    json entry = json::object();
    json columns = json::array();
    // The whole chain, as the indices 0 to ncols - 1.
    for (std::size_t c = 0; c < s.ncols; ++c) columns.push_back(c);
    entry["columns"] = columns;
    // Only the first nsteps values of each step vector go into the entry.
    const RealVector phis(s.step_phis.begin(), s.step_phis.begin() + s.nsteps);
    const RealVector times(s.step_times.begin(), s.step_times.begin() + s.nsteps);
    entry["step_phis"] = phis;
    entry["step_times"] = times;
    const RealVector& ramps = s.instrument.ramp_times;
    // ramp_times is written only where some ramp is non-zero; empty or all-zero ramps leave the
    // key out.
    if (std::any_of(ramps.begin(), ramps.end(), [](Real r) { return r != 0.0; })) {
        // One per switching time in use.
        RealVector used(s.nsteps, 0.0);
        // Ramps past nsteps are dropped and missing ones padded with 0: with nsteps 3 and ramps
        // {0.5} the entry gets [0.5, 0, 0].
        std::copy_n(ramps.begin(), std::min(ramps.size(), used.size()), used.begin());
        entry["ramp_times"] = used;
    }
    entry["end_phi"] = s.end_phi;
    json measured = json::object();
    // A bad time throws naming its substance; a blank leaves the substance out of retention_times.
    for (int r = 0; r < times_->rowCount(); ++r) {
        const QString name = times_->item(r, substance_col)->text();
        bool ok = false;
        const std::optional<Real> t = read_time(times_->item(r, measured_col)->text(), ok);
        if (!ok)
            throw Error("ValueError", "the measured time of '" + name.toStdString() + "' is '" +
                                          times_->item(r, measured_col)->text().toStdString() +
                                          "', not a number of minutes above 0");
        if (t) measured[name.toStdString()] = *t;
    }
    // At least one time must remain once blanks are left out.
    if (measured.empty())
        throw Error("ValueError", "no measured time: type at least one, or import a peak table");
    entry["retention_times"] = measured;
    bool ok = false;
    // The same rule as for the times: blank leaves time_error out, any other text must be a
    // positive finite number.
    const std::optional<Real> error = read_time(time_error_->text(), ok);
    if (!ok)
        throw Error("ValueError", "the time error is '" + time_error_->text().toStdString() +
                                      "', not a number of minutes above 0");
    if (error) entry["time_error"] = *error;
    return entry;
}

// The chain's and instrument's values of the setup with its substances; runs are appended later by
// with_run.
json empty_runs_document(const LCSetup& setup) {
    json doc = json::object();
    doc["column_lengths"] = setup.column_lengths;
    doc["v0"] = setup.v0;
    doc["logk_factor"] = setup.logk_factor;
    doc["dwell_time"] = setup.instrument.dwell_time;
    doc["extra_column_time"] = setup.instrument.extra_column_time;
    doc["substances"] = setup.substances;
    doc["runs"] = json::array();
    return doc;
}

// runs arrives by value, so the caller's document stays as it was and the extended copy is
// returned.
json with_run(json runs, const json& entry) {
    // A missing or non-array "substances" is replaced by an empty array before names are added.
    if (!runs.contains("substances") || !runs["substances"].is_array())
        runs["substances"] = json::array();
    json& names = runs["substances"];
    // Each measured substance not yet listed is appended once, in the entry's key order; listed
    // names keep their place. Substances [a, b] and times for b and c give [a, b, c].
    if (entry.contains("retention_times"))
        for (const auto& item : entry["retention_times"].items())
            if (std::find(names.begin(), names.end(), json(item.key())) == names.end())
                names.push_back(item.key());
    // The entry is appended last, after a missing or non-array "runs" has become an empty array.
    if (!runs.contains("runs") || !runs["runs"].is_array()) runs["runs"] = json::array();
    runs["runs"].push_back(entry);
    return runs;
}

}  // namespace mirvane
