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

    // Draws the trace from 0 to run_time and fills the table: substance,
    // retention time, sigma and Rs to the next peak (red below 1.5), and
    // names the critical pair.
    void show_peaks(const std::vector<Peak>& peaks, Real run_time);

    AxesCanvas& canvas() { return *canvas_; }

Q_SIGNALS:
    void outlet_changed();

private:
    QComboBox* detector_;
    AxesCanvas* canvas_;
    QTableWidget* table_;
    QLabel* critical_;
    Axes axes_;
};

}  // namespace mirvane
