#pragma once

#include <qcustomplot.h>

#include <QPointer>
#include <utility>
#include <vector>

#include "mirvane/draw/axes.h"

namespace mirvane {

// A QCustomPlot widget that shows one Axes value. Its axis rectangle sits
// at fixed fractions of the widget (left 0.15, bottom 0.15, width 0.8,
// height 0.8), kept on resize.
class AxesCanvas : public QCustomPlot {
    Q_OBJECT
public:
    static constexpr double left = 0.15, bottom = 0.15, width = 0.8, height = 0.8;

    explicit AxesCanvas(QWidget* parent = nullptr);

    // Replaces every curve and text by the lines of `axes` (polylines in
    // vertex order, pens from width in points and colour) and its texts, and
    // takes its ranges and labels; then replots. Texts that would overlap
    // are moved up, one above the other.
    void render(const Axes& axes);

    // The tip of what lies under `pos` (widget pixels): the nearest line
    // with one within a few pixels, else the axis there; "" for nothing.
    // Shown as a tooltip where the pointer rests.
    QString tip_at(const QPointF& pos) const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // The lines with a tip, in drawing order; the canvas owns the curves.
    std::vector<std::pair<QPointer<QCPAbstractPlottable>, QString>> tips_;
    QString xtip_, ytip_;
    void place_axis_rect();
    void spread_texts();
};

}  // namespace mirvane
