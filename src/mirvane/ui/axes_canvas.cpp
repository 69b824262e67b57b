#include "mirvane/ui/axes_canvas.h"

#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <vector>

namespace mirvane {

namespace {

// A polyline that may overdraw the axis rectangle by half its pen width, so
// that a line on the edge of the range (the last column outlet) shows whole
// instead of being clipped away.
class EdgeCurve : public QCPCurve {
public:
    using QCPCurve::QCPCurve;

protected:
    QRect clipRect() const override {
        const int m = static_cast<int>(std::ceil(pen().widthF() / 2.0)) + 1;
        return QCPCurve::clipRect().adjusted(-m, -m, m, m);
    }
};

}  // namespace

AxesCanvas::AxesCanvas(QWidget* parent) : QCustomPlot(parent) {
    // The diagrams draw no grid.
    xAxis->grid()->setVisible(false);
    yAxis->grid()->setVisible(false);
    axisRect()->setAutoMargins(QCP::msNone);
    // No legend is shown; an entry per line would make clearing a thousand
    // lines cost the square of their number.
    setAutoAddPlottableToLegend(false);
    connect(this, &QCustomPlot::beforeReplot, this, &AxesCanvas::place_axis_rect);
    // The tips follow the pointer without a button pressed.
    setMouseTracking(true);
}

void AxesCanvas::place_axis_rect() {
    const QRect v = viewport();
    const int l = qRound(left * v.width());
    const int r = v.width() - qRound((left + width) * v.width());
    const int b = qRound(bottom * v.height());
    const int t = v.height() - qRound((bottom + height) * v.height());
    axisRect()->setMargins(QMargins(l, t, r, b));
}

void AxesCanvas::render(const Axes& axes) {
    clearPlottables();
    clearItems();
    tips_.clear();
    xtip_ = QString::fromStdString(axes.xtip);
    ytip_ = QString::fromStdString(axes.ytip);
    const double pixels_per_point = logicalDpiX() / 72.0;
    for (const Line& line : axes.lines) {
        auto* curve = new EdgeCurve(xAxis, yAxis);
        // QCPCurve keeps the vertex order (a QCPGraph would sort by x).
        curve->setData(QVector<double>(line.x.begin(), line.x.end()),
                       QVector<double>(line.y.begin(), line.y.end()));
        QPen pen(QColor::fromRgbF(line.color.r, line.color.g, line.color.b));
        pen.setWidthF(line.width * pixels_per_point);
        curve->setPen(pen);
        curve->setName(QString::fromStdString(line.label));
        const std::string& tip = line.tip.empty() ? line.label : line.tip;
        if (!tip.empty()) tips_.emplace_back(curve, QString::fromStdString(tip));
    }
    for (const Text& text : axes.texts) {
        auto* item = new QCPItemText(this);
        item->position->setType(QCPItemPosition::ptPlotCoords);
        item->position->setCoords(text.x, text.y);
        item->setPositionAlignment(Qt::AlignBottom | Qt::AlignHCenter);
        item->setText(QString::fromStdString(text.text));
    }
    if (axes.has_xrange) xAxis->setRange(axes.xmin, axes.xmax);
    if (axes.has_yrange) yAxis->setRange(axes.ymin, axes.ymax);
    xAxis->setLabel(QString::fromStdString(axes.xlabel));
    yAxis->setLabel(QString::fromStdString(axes.ylabel));
    replot();
    if (itemCount() > 1) {
        spread_texts();
        replot();
    }
}

QString AxesCanvas::tip_at(const QPointF& pos) const {
    // Within a few pixels of a line, the nearest; a later line, drawn over
    // an earlier one, wins a tie.
    double nearest = 5.0;
    QString tip;
    for (const auto& [curve, text] : tips_) {
        if (!curve) continue;
        const double d = curve->selectTest(pos, false);
        if (d >= 0.0 && d <= nearest) {
            nearest = d;
            tip = text;
        }
    }
    if (!tip.isEmpty()) return tip;
    if (xAxis->getPartAt(pos) != QCPAxis::spNone) return xtip_;
    if (yAxis->getPartAt(pos) != QCPAxis::spNone) return ytip_;
    return {};
}

void AxesCanvas::mouseMoveEvent(QMouseEvent* event) {
    QCustomPlot::mouseMoveEvent(event);
    const QString tip = tip_at(event->pos());
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), tip, this);
}

void AxesCanvas::spread_texts() {
    // Left to right, a text that would cover one placed before it moves up
    // above it: names of neighbouring peaks stay readable.
    std::vector<QCPItemText*> texts;
    for (int i = 0; i < itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(item(i))) texts.push_back(t);
    std::sort(texts.begin(), texts.end(), [](QCPItemText* a, QCPItemText* b) {
        return a->position->coords().x() < b->position->coords().x();
    });
    std::vector<QRectF> placed;
    for (QCPItemText* t : texts) {
        QRectF rect(t->topLeft->pixelPosition(), t->bottomRight->pixelPosition());
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRectF& other : placed)
                if (rect.intersects(other)) {
                    rect.moveBottom(other.top() - 1);
                    moved = true;
                }
        }
        const QPointF anchor(t->position->pixelPosition().x(), rect.bottom());
        t->position->setPixelPosition(anchor);
        placed.push_back(rect);
    }
}

}  // namespace mirvane
