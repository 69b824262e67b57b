#pragma once

#include <QWidget>

#include "mirvane/draw/pressure.h"

class QLabel;

namespace mirvane {

class AxesCanvas;

// "View > Pressure": the chain's pressure over the run, with the pump's
// limit as a line, and a sentence with the highest pressure. It only shows
// what it is given: the optimizer window computes the pressure (under its
// lock) at every refresh.
class PressureWindow : public QWidget {
    Q_OBJECT
public:
    explicit PressureWindow(QWidget* parent = nullptr);

    // Draws the diagram and says "Highest 173.1 bar at 0.00 min", with the
    // limit and whether the program keeps within it.
    void show_pressure(const PressureDiagram& diagram);

    const Axes& axes() const { return axes_; }
    QString summary() const;
    AxesCanvas& canvas() { return *canvas_; }

private:
    AxesCanvas* canvas_;
    QLabel* summary_;
    Axes axes_;
};

}  // namespace mirvane
