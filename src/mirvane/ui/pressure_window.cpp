/*
 * Shows a pressure diagram that the caller has already computed. The constructor stacks a canvas
 * above a wrapping, selectable label. show_pressure clears the axes, plots into them, renders them
 * and writes one sentence about the peak and the pump's limit, which summary returns as shown.
 */
#include "mirvane/ui/pressure_window.h"

#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "mirvane/base/format.h"
#include "mirvane/ui/axes_canvas.h"

namespace mirvane {

namespace {

QString bar(Real p) { return QString::fromStdString(format_fixed(p, 1) + " bar"); }

}  // namespace

PressureWindow::PressureWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Pressure"));
    canvas_ = new AxesCanvas;
    canvas_->setMinimumHeight(320);
    summary_ = new QLabel;
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* box = new QVBoxLayout(this);
    box->addWidget(canvas_, 1);
    box->addWidget(summary_);
    resize(640, 480);
}

void PressureWindow::show_pressure(const PressureDiagram& d) {
    axes_.clear();
    plot_pressure(d, axes_);
    canvas_->render(axes_);
    QString text;
    // A non-finite peak means the pressure could not be computed; the limit clause below is still
    // added when a limit is set.
    if (std::isfinite(d.peak.max))
        text = QStringLiteral("Highest %1 at %2 min")
                   .arg(bar(d.peak.max), QString::fromStdString(format_fixed(d.peak.time, 2)));
    else
        text = QStringLiteral("The pressure cannot be computed for this program");
    if (d.max_pressure) {
        text += QStringLiteral("; the pump's limit (max_pressure) is %1").arg(bar(*d.max_pressure));
        // A NaN peak fails this comparison, so no overrun is claimed; a peak of 410.0 against
        // 400.0 adds "over it by 10.0 bar".
        if (d.peak.max > *d.max_pressure)
            text += QStringLiteral(
                        ": over it by %1, so every target scores the program as "
                        "infeasible")
                        .arg(bar(d.peak.max - *d.max_pressure));
    }
    summary_->setText(text + QStringLiteral("."));
}

QString PressureWindow::summary() const { return summary_->text(); }

}  // namespace mirvane
