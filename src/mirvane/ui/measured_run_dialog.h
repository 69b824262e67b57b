#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "mirvane/setup/lcsetup.h"

class QCustomPlot;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace mirvane {

// "Tools > Add Measured Run…": the current program as it ran (the chain,
// the timetable with its ramps, the dwell time), a table of the substances
// to type the measured times into (blank: not seen) beside the predicted
// ones with the difference in minutes and percent, the time error of the
// instrument, "Import…" of a peak table, a plot of measured against
// predicted, and "Add to Runs and Refit", which hands the run to the
// owner (the optimizer window).
class MeasuredRunDialog : public QDialog {
    Q_OBJECT
public:
    explicit MeasuredRunDialog(QWidget* parent = nullptr);

    // Shows the program and the predictions of `setup` (a copy of the
    // session's); typed times of substances it still has stay.
    void load(const LCSetup& setup);

    // The measured time of a substance as typed ("" for blank); false for a
    // name the table does not have.
    bool set_measured(const QString& name, const QString& text);
    QString measured(const QString& name) const;
    void set_time_error(const QString& text);
    QString program_text() const;
    // The rows as the table shows them: substance, measured, predicted,
    // difference (min), difference (%).
    QStringList row(const QString& name) const;

    // "Import…" with the path chosen: reads a peak table (a CSV of name and
    // time), fills the times of the substances it names and lists the names
    // the setup does not have. Throws Error ("FileError", or
    // "PeakTableError" naming the line at fault), changing nothing.
    void import_peak_table(const QString& path);
    // The names of the latest import that are no substance of the setup.
    const QStringList& unknown_names() const { return unknown_; }

    // The run as an entry of a runs document: "columns" (the whole chain),
    // the program keys (step_phis, step_times, ramp_times where it has
    // ramps, end_phi), "retention_times" (the typed times, blanks left out)
    // and "time_error" (when given). Throws Error ("ValueError") naming the
    // substance whose time is not a number above 0, when no time is typed,
    // or when the time error is not a number above 0.
    nlohmann::ordered_json run_entry() const;

    QCustomPlot* plot() const { return plot_; }

Q_SIGNALS:
    void add_requested();

private:
    void compare();
    std::optional<LCSetup> setup_;
    QLabel* program_;
    QTableWidget* times_;
    QLineEdit* time_error_;
    QLabel* unknown_label_;
    QCustomPlot* plot_;
    QPushButton* add_button_;
    QStringList unknown_;
    bool filling_ = false;  // the table is being written, not typed into
};

// A runs document for the runs made on `setup`'s chain and instrument, with
// no run yet: column_lengths, v0, logk_factor, dwell_time,
// extra_column_time, substances and an empty "runs".
nlohmann::ordered_json empty_runs_document(const LCSetup& setup);

// `runs` with `entry` appended to its "runs" and the substances of the
// entry's times that `runs` does not list added to its "substances".
nlohmann::ordered_json with_run(nlohmann::ordered_json runs, const nlohmann::ordered_json& entry);

}  // namespace mirvane
