#pragma once

#include <QWidget>
#include <atomic>
#include <optional>
#include <utility>

#include "mirvane/setup/resolution_map.h"

class QComboBox;
class QCPColorScale;
class QCustomPlot;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace mirvane {

// "View > Resolution Map": the smallest resolution of the program with two
// of its values (switching times, phis, ramps, the end phi, the dwell time)
// moved over a grid, coloured from 0 to the largest value on
// the map (late elution, co-elution and failed walks in colours of their
// own), with the line where it crosses the level (1.5) and the current
// program marked. A click on a cell hands that cell's two values
// to the owner, which makes them the start values. It computes on a thread
// of its own, with a progress bar and Cancel, on a copy of the setup its
// owner hands it when "Compute" asks for one.
class ResolutionMapWindow : public QWidget {
    Q_OBJECT
public:
    explicit ResolutionMapWindow(QWidget* parent = nullptr);
    // Cancels a computation in progress and waits for its thread.
    ~ResolutionMapWindow() override;

    // The values of `setup` a map can move, offered for x and y (the ranges
    // their bounds); keeps the chosen ones where the setup still has them,
    // with a range the user typed.
    void set_variables(const LCSetup& setup);
    // Chooses the variables and ranges (for scripts and tests).
    void choose(const QString& x, const QString& y, int grid);
    // The range of the horizontal or vertical variable, as typed into its
    // boxes.
    void set_range(Qt::Orientation axis, double low, double high);
    // Starts the map of `setup` (a computation in progress is cancelled),
    // over the ranges in the boxes.
    void compute(LCSetup setup, Executor& executor);
    void cancel();
    bool busy() const { return task_ && !done_; }
    // The latest map, shown; and the program's own point on it.
    const std::optional<ResolutionMap>& map() const { return map_; }
    QCustomPlot& plot() { return *plot_; }
    // The resolution the line is drawn at and the colours turn yellow at
    // (the owner sets the setup's required_resolution); a new level redraws
    // the map shown.
    double level() const { return level_; }
    void set_level(double level);
    // As a click on the cell nearest to (x, y) does: emits cell_chosen.
    void choose_cell(double x, double y);
    // The map as CSV or PNG (the window's picture), by the suffix.
    void export_map(const QString& path);

Q_SIGNALS:
    void compute_requested();
    void finished();
    // A cell was clicked: its x and y values, of the axes chosen.
    void cell_chosen(const mirvane::MapAxis& x, double x_value, const mirvane::MapAxis& y,
                     double y_value);

protected:
    void customEvent(QEvent* event) override;  // the progress and map of the thread

private:
    void stop();
    void axis_changed(QComboBox* which);
    void draw();

    QComboBox* x_;
    QComboBox* y_;
    QDoubleSpinBox *x_low_, *x_high_, *y_low_, *y_high_;
    // The bounds last put into each pair of boxes: a range still at them
    // follows the program, a range typed stays.
    std::pair<double, double> x_bounds_{0, 0}, y_bounds_{0, 0};
    QSpinBox* grid_;
    QPushButton* compute_;
    QPushButton* cancel_button_;
    QPushButton* export_;
    QProgressBar* bar_;
    QLabel* message_;
    QCustomPlot* plot_;
    QCPColorScale* scale_;
    double level_ = 1.5;
    std::optional<LCSetup> variables_;  // the setup the variables were offered for
    std::optional<ResolutionMap> map_;
    std::pair<double, double> program_{0, 0};  // the program's own values on the map
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{true};
    int generation_ = 0;
    std::optional<Executor::Handle> task_;
};

}  // namespace mirvane

Q_DECLARE_METATYPE(mirvane::MapAxis)
