#pragma once

#include <QWidget>
#include <cstddef>
#include <vector>

#include "mirvane/draw/chromatogram.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace mirvane {

class AxesCanvas;

// The predicted detector trace and its peak table. It only shows what it is
// given: the optimizer window computes the peaks (under its lock) at every
// refresh and when the detector's place changes.
class ChromatogramWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChromatogramWindow(QWidget* parent = nullptr);

    // The places a detector can stand: the outlet of each of `ncols`
    // columns; the last (the end of the chain) is chosen.
    void set_columns(std::size_t ncols);
    // The chosen outlet, 0-based.
    std::size_t outlet() const;

    // Draws the trace (to the last peak that elutes, the end of the run
    // marked) and fills the table: substance, retention time, sigma, Rs to
    // the next peak (red below 1.5) and a note for a peak after the run or
    // one that never elutes; names the critical pair. A range the user
    // zoomed or dragged to stays until a double click.
    void show_peaks(const std::vector<Peak>& peaks, Real run_time);

    // The table as CSV: a header, then a row per peak, as shown.
    std::string table_csv() const;
    // Writes table_csv() to `path`; throws Error ("FileError").
    void export_table(const QString& path);

    AxesCanvas& canvas() { return *canvas_; }

Q_SIGNALS:
    void outlet_changed();

private:
    QComboBox* detector_;
    AxesCanvas* canvas_;
    QTableWidget* table_;
    QLabel* critical_;
    Axes axes_;
    bool zoomed_ = false;  // the user moved the range
};

}  // namespace mirvane
