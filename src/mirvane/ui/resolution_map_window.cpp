/*
 * Maps the smallest resolution over two chosen variables of a setup and draws it with QCustomPlot.
 * set_variables must come first: it stores the setup that axis_changed reads each variable's
 * bounds from, and it fills both lists. compute runs the map on an executor; progress and the
 * result come back to the GUI thread through post_call, and a generation counter drops what a
 * superseded run posts. A click snaps to the nearest grid values, moves the program's mark and
 * emits cell_chosen, and export_map writes the map as CSV, PNG or PDF.
 */
#include "mirvane/ui/resolution_map_window.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "mirvane/base/error.h"
#include "mirvane/draw/resolution_map.h"
#include "mirvane/io/files.h"
#include "mirvane/ui/common.h"
#include "mirvane/ui/file_dialogs.h"

namespace mirvane {

namespace {

// Wide enough for any variable's bounds; the four decimals set the rounding that axis_changed
// records as the bounds.
QDoubleSpinBox* range_box() {
    auto* box = new QDoubleSpinBox;
    box->setRange(-1e9, 1e9);
    box->setDecimals(4);
    return box;
}

QColor colour_of(const Rgb& c) { return QColor::fromRgbF(c.r, c.g, c.b); }

// The program's mark: drawn whole over the axes where it stands at the
// map's edge, where a curve would be cut at the axis rectangle.
class MarkCurve : public QCPCurve {
public:
    using QCPCurve::QCPCurve;

protected:
    // Clipping to the whole viewport rather than the axis rectangle lets a mark clamped to the
    // map's edge show its full symbol.
    QRect clipRect() const override { return mParentPlot->viewport(); }
};

}  // namespace

ResolutionMapWindow::ResolutionMapWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Lets MapAxis values travel through queued signal connections, such as cell_chosen's.
    qRegisterMetaType<MapAxis>();
    setWindowTitle(QStringLiteral("Resolution Map"));
    x_ = new QComboBox;
    y_ = new QComboBox;
    x_low_ = range_box();
    x_high_ = range_box();
    y_low_ = range_box();
    y_high_ = range_box();
    grid_ = new QSpinBox;
    // The map is grid by grid: the default gives 61 × 61 = 3721 programs.
    grid_->setRange(2, 501);
    grid_->setValue(61);
    compute_ = new QPushButton(QStringLiteral("Compute"));
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"));
    // Cancel is live only while a map computes, and Export only once one exists.
    cancel_button_->setEnabled(false);
    export_ = new QPushButton(QStringLiteral("Export…"));
    export_->setEnabled(false);
    bar_ = new QProgressBar;
    bar_->setRange(0, 100);
    bar_->setValue(0);
    message_ = new QLabel;
    message_->setWordWrap(true);
    plot_ = new QCustomPlot;
    scale_ = new QCPColorScale(plot_);
    plot_->plotLayout()->addElement(0, 1, scale_);
    scale_->setLabel(QStringLiteral("Smallest resolution Rs"));
    auto* margins = new QCPMarginGroup(plot_);
    plot_->axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    scale_->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    // The legend under the map, in rows of three, so that it hides no cell.
    plot_->legend->setVisible(true);
    // The legend leaves the inset over the map for row 1 of the main layout; the tiny stretch
    // factor keeps that row no taller than the legend needs.
    plot_->axisRect()->insetLayout()->take(plot_->legend);
    plot_->plotLayout()->addElement(1, 0, plot_->legend);
    plot_->plotLayout()->setRowStretchFactor(1, 0.001);
    plot_->legend->setFillOrder(QCPLegend::foColumnsFirst);
    plot_->legend->setWrap(3);
    plot_->legend->setBorderPen(Qt::NoPen);

    auto* choice = new QGridLayout;
    choice->addWidget(new QLabel(QStringLiteral("Horizontal")), 0, 0);
    choice->addWidget(x_, 0, 1);
    choice->addWidget(new QLabel(QStringLiteral("from")), 0, 2);
    choice->addWidget(x_low_, 0, 3);
    choice->addWidget(new QLabel(QStringLiteral("to")), 0, 4);
    choice->addWidget(x_high_, 0, 5);
    choice->addWidget(new QLabel(QStringLiteral("Vertical")), 1, 0);
    choice->addWidget(y_, 1, 1);
    choice->addWidget(new QLabel(QStringLiteral("from")), 1, 2);
    choice->addWidget(y_low_, 1, 3);
    choice->addWidget(new QLabel(QStringLiteral("to")), 1, 4);
    choice->addWidget(y_high_, 1, 5);
    choice->addWidget(new QLabel(QStringLiteral("Grid")), 2, 0);
    choice->addWidget(grid_, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bar_, 1);
    buttons->addWidget(compute_);
    buttons->addWidget(cancel_button_);
    buttons->addWidget(export_);
    auto* box = new QVBoxLayout(this);
    box->addLayout(choice);
    box->addLayout(buttons);
    box->addWidget(message_);
    box->addWidget(plot_, 1);

    // Choosing a variable resets that axis's range boxes to its bounds.
    connect(x_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { axis_changed(x_); });
    connect(y_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { axis_changed(y_); });
    connect(compute_, &QPushButton::clicked, this, &ResolutionMapWindow::compute_requested);
    connect(cancel_button_, &QPushButton::clicked, this, &ResolutionMapWindow::cancel);
    connect(export_, &QPushButton::clicked, this, wrap_exception([this] {
                const QString path = choose_file(
                    this, FileDialogMode::save, QStringLiteral("Export Map"),
                    {QStringLiteral("PNG images (*.png)"), QStringLiteral("CSV tables (*.csv)")},
                    QStringLiteral("png"));
                // An empty path means the dialog was cancelled, so nothing is written.
                if (!path.isEmpty()) export_map(path);
            }));
    // A click on a cell: its program becomes the start values.
    connect(plot_, &QCustomPlot::mousePress, this, [this](QMouseEvent* e) {
        // Pixel positions become axis coordinates; without a map there is no cell to choose.
        if (e->button() != Qt::LeftButton || !map_) return;
        choose_cell(plot_->xAxis->pixelToCoord(e->pos().x()),
                    plot_->yAxis->pixelToCoord(e->pos().y()));
    });
    resize(760, 760);
}

// The task captures this and posts to it, so it has to end before the window goes.
ResolutionMapWindow::~ResolutionMapWindow() { stop(); }

void ResolutionMapWindow::customEvent(QEvent* event) {
    // Events that run_posted does not take go on to QWidget's handler.
    if (!run_posted(event)) QWidget::customEvent(event);
}

void ResolutionMapWindow::stop() {
    // The flag makes the progress callback return false; it is cleared after the wait so that the
    // next compute does not start already cancelled.
    cancel_ = true;
    if (task_) task_->wait();  // the task catches what its work throws
    task_.reset();
    cancel_ = false;
}

// Only sets the flag: the task's posted end still arrives and re-enables Compute.
void ResolutionMapWindow::cancel() { cancel_ = true; }

void ResolutionMapWindow::set_variables(const LCSetup& setup) {
    // Read before the lists are rebuilt, so that a variable that still exists stays chosen.
    const QString x = x_->currentText(), y = y_->currentText();
    variables_ = setup;
    QStringList names;
    // With nsteps 3: step_times[0..2], step_phis[0..2], ramp_times[0..2], end_phi, then dwell_time
    // and flow and temperature only where the setup has them.
    for (std::size_t i = 0; i < setup.nsteps; ++i) names << QStringLiteral("step_times[%1]").arg(i);
    for (std::size_t i = 0; i < setup.nsteps; ++i) names << QStringLiteral("step_phis[%1]").arg(i);
    // A gradient's own: each ramp's duration and the end phi.
    for (std::size_t i = 0; i < setup.nsteps; ++i) names << QStringLiteral("ramp_times[%1]").arg(i);
    names << QStringLiteral("end_phi");
    if (setup.instrument.dwell_time > 0.0) names << QStringLiteral("dwell_time");
    if (setup.hardware) names << QStringLiteral("flow") << QStringLiteral("temperature");
    // The middle switch's time against its phi, unless a choice stands.
    const std::size_t middle = setup.nsteps / 2;
    {
        // Blocked so that clearing and refilling fire no axis_changed on half-built lists; the
        // ranges are settled below.
        const QSignalBlocker quiet_x(x_), quiet_y(y_);
        x_->clear();
        y_->clear();
        x_->addItems(names);
        y_->addItems(names);
        x_->setCurrentText(names.contains(x) ? x : QStringLiteral("step_times[%1]").arg(middle));
        y_->setCurrentText(names.contains(y) ? y : QStringLiteral("step_phis[%1]").arg(middle));
    }
    // A variable that stands keeps a range typed for it; a new one, or one
    // whose range is still its bounds, takes its bounds in this program.
    auto untouched = [](QDoubleSpinBox* low, QDoubleSpinBox* high, std::pair<double, double> b) {
        // An exact comparison works because the bounds were stored as the boxes hold them after
        // rounding.
        return low->value() == b.first && high->value() == b.second;
    };
    if (x_->currentText() != x || untouched(x_low_, x_high_, x_bounds_)) axis_changed(x_);
    if (y_->currentText() != y || untouched(y_low_, y_high_, y_bounds_)) axis_changed(y_);
}

// axis_changed is called directly because setting the same text again emits no change, and the
// ranges must still reset to the bounds.
void ResolutionMapWindow::choose(const QString& x, const QString& y, int grid) {
    x_->setCurrentText(x);
    y_->setCurrentText(y);
    axis_changed(x_);
    axis_changed(y_);
    grid_->setValue(grid);
}

// Overrides the bounds choose has just set.
void ResolutionMapWindow::set_range(Qt::Orientation axis, double low, double high) {
    (axis == Qt::Horizontal ? x_low_ : y_low_)->setValue(low);
    (axis == Qt::Horizontal ? x_high_ : y_high_)->setValue(high);
}

void ResolutionMapWindow::axis_changed(QComboBox* which) {
    // Before set_variables, or with an empty list, nothing changes; a name that map_axis rejects
    // leaves the boxes as they were.
    if (!variables_ || which->currentText().isEmpty()) return;
    try {
        const MapAxis axis = map_axis(*variables_, which->currentText().toStdString());
        QDoubleSpinBox* low = which == x_ ? x_low_ : y_low_;
        QDoubleSpinBox* high = which == x_ ? x_high_ : y_high_;
        low->setValue(axis.low);
        high->setValue(axis.high);
        // As the boxes hold them (rounded to their decimals).
        (which == x_ ? x_bounds_ : y_bounds_) = {low->value(), high->value()};
    } catch (const Error&) {
    }
}

// stop first, so at most one task runs. map_axis supplies each variable, whose typed range then
// replaces its bounds; if map_axis throws, no button has changed yet.
void ResolutionMapWindow::compute(LCSetup setup, Executor& executor) {
    stop();
    MapAxis x = map_axis(setup, x_->currentText().toStdString());
    MapAxis y = map_axis(setup, y_->currentText().toStdString());
    x.low = x_low_->value();
    x.high = x_high_->value();
    y.low = y_low_->value();
    y.high = y_high_->value();
    const auto n = static_cast<std::size_t>(grid_->value());
    // The program's own values of the two variables, kept for its mark once the map arrives.
    const std::pair<double, double> program{map_value(setup, x), map_value(setup, y)};
    compute_->setEnabled(false);
    cancel_button_->setEnabled(true);
    bar_->setValue(0);
    message_->clear();
    done_ = false;
    // Every compute gets a new number; posts carrying an older one are ignored.
    const int generation = ++generation_;
    task_ =
        executor.submit([this, setup = std::move(setup), x, y, n, program, generation, &executor] {
            std::optional<ResolutionMap> map;
            QString failure;
            try {
                map = resolution_map(
                    setup, x, y, n, n,
                    [this, generation](Real share) {
                        post_call(this, [this, share, generation] {
                            if (generation == generation_)
                                bar_->setValue(static_cast<int>(std::lround(100 * share)));
                        });
                        return !cancel_.load();
                    },
                    &executor);
            } catch (...) {
                // The map stays empty, so the posted end shows this text instead of drawing.
                failure = QString::fromStdString(describe_failure(std::current_exception()));
            }
            post_call(this, [this, map = std::move(map), failure, program, generation] {
                // stop waited for the previous task, but its posted result can still be queued
                // behind this run.
                if (generation != generation_) return;
                done_ = true;
                compute_->setEnabled(true);
                cancel_button_->setEnabled(false);
                if (map) {
                    // On failure the previous map and mark stay as they were.
                    map_ = map;
                    program_ = program;
                    export_->setEnabled(true);
                    draw();
                } else {
                    message_->setText(failure);
                }
                Q_EMIT finished();
            });
        });
}

// A new level only redraws; the map is not computed again.
void ResolutionMapWindow::set_level(double level) {
    level_ = level;
    if (map_) draw();
}

void ResolutionMapWindow::draw() {
    // Clearing removes the previous image, swatches, contours and mark, since every draw adds them
    // all again.
    plot_->clearPlottables();
    plot_->clearItems();
    const ResolutionMap& m = *map_;
    const int nx = static_cast<int>(m.xs.size()), ny = static_cast<int>(m.ys.size());
    // The value at the scale's top, which the cell colours and the gradient share.
    const Real top = map_top(m, level_);
    // The cells as one pixel each, stretched over their squares: the
    // colours are the PNG's, late and co-eluting cells apart from the scale.
    QImage cells(nx, ny, QImage::Format_RGB32);
    // Image rows count down from the top, so the first y value goes to the bottom row.
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            cells.setPixel(i, ny - 1 - j,
                           colour_of(map_cell_colour(m, static_cast<std::size_t>(i),
                                                     static_cast<std::size_t>(j), level_, top))
                               .rgb());
    // Whole cells: the axes reach half a cell beyond the first and last
    // value (half a unit where the range is a single value).
    auto half = [](const RealVector& v) {
        // Half the spacing: 11 values from 0 to 10 give 10 / 20 = 0.5, so the axis spans -0.5 to
        // 10.5.
        const double h = v.size() > 1 ? (v.back() - v.front()) / (2.0 * (v.size() - 1)) : 0.0;
        return h > 0 ? h : 0.5;
    };
    const double hx = half(m.xs), hy = half(m.ys);
    const QCPRange xr(m.xs.front() - hx, m.xs.back() + hx), yr(m.ys.front() - hy, m.ys.back() + hy);
    auto* picture = new QCPItemPixmap(plot_);
    picture->setPixmap(QPixmap::fromImage(cells));
    // Fast scaling keeps each cell a hard-edged block instead of blending it into its neighbours.
    picture->setScaled(true, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    picture->topLeft->setCoords(xr.lower, yr.upper);
    picture->bottomRight->setCoords(xr.upper, yr.lower);
    picture->setSelectable(false);

    // The scale from 0 to the largest value, co-elution at its foot.
    QCPColorGradient gradient;
    gradient.clearColorStops();
    gradient.setLevelCount(512);
    const std::vector<ColourStop> stops = map_colour_stops(level_, top);
    gradient.setColorStopAt(0.0, colour_of(map_coelution_colour));
    // The co-elution colour fills from 0 up to just below the first stop: with a first stop at 1.0
    // and a top of 4.0, that is up to 0.25 - 1e-9, so its band ends sharply.
    gradient.setColorStopAt(std::max(0.0, stops.front().at / top - 1e-9),
                            colour_of(map_coelution_colour));
    for (const ColourStop& stop : stops)
        gradient.setColorStopAt(stop.at / top, colour_of(stop.colour));
    scale_->setGradient(gradient);
    scale_->setDataRange(QCPRange(0.0, top));

    // What the colours outside the scale mean, in the legend.
    const std::pair<Rgb, QString> swatches[] = {
        {map_late_colour, QStringLiteral("late: a peak after run_time")},
        {map_coelution_colour,
         QStringLiteral("co-elution: Rs below %1").arg(std::min(coelution_resolution, level_))},
        {map_no_result_colour, QStringLiteral("no result: the walk failed")}};
    // Bars without data draw nothing on the map and serve only as legend entries.
    for (const auto& [colour, name] : swatches) {
        auto* swatch = new QCPBars(plot_->xAxis, plot_->yAxis);
        swatch->setBrush(colour_of(colour));
        swatch->setPen(QPen(Qt::black));
        swatch->setName(name);
    }
    // Programs over the pump's limit, darkened.
    if (map_has_limit(m)) {
        auto* swatch = new QCPBars(plot_->xAxis, plot_->yAxis);
        // The sample shade is the colour at the level, darkened as over-limit cells are.
        swatch->setBrush(colour_of(map_over_limit_shade(map_colour(level_, level_, top))));
        swatch->setPen(QPen(Qt::black));
        swatch->setName(QStringLiteral("shaded: over max_pressure (%1 bar)").arg(m.max_pressure));
    }
    // The level's line, and the program's own point.
    QPen line(Qt::black);
    line.setWidthF(1.5);
    // An empty curve gives the contour one legend entry; its pieces below are kept out of the
    // legend.
    auto* named = new QCPCurve(plot_->xAxis, plot_->yAxis);
    named->setPen(line);
    named->setName(QStringLiteral("Rs = %1").arg(level_));
    Axes contour;
    plot_map_contour(m, level_, contour);
    for (const Line& l : contour.lines) {
        auto* curve = new QCPCurve(plot_->xAxis, plot_->yAxis);
        curve->setData(QVector<double>(l.x.begin(), l.x.end()),
                       QVector<double>(l.y.begin(), l.y.end()));
        curve->setPen(line);
        curve->removeFromLegend();
    }
    auto* mark = new MarkCurve(plot_->xAxis, plot_->yAxis);
    // Held on the map, and drawn whole over the axes at its edge.
    mark->setData(QVector<double>{std::clamp(program_.first, xr.lower, xr.upper)},
                  QVector<double>{std::clamp(program_.second, yr.lower, yr.upper)});
    mark->setLineStyle(QCPCurve::lsNone);
    QPen marker(Qt::black);
    marker.setWidthF(2.0);
    mark->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCrossCircle, marker, Qt::white, 16));
    mark->setName(QStringLiteral("the program"));
    plot_->xAxis->setLabel(QString::fromStdString(m.x.name));
    plot_->yAxis->setLabel(QString::fromStdString(m.y.name));
    plot_->xAxis->setRange(xr);
    plot_->yAxis->setRange(yr);
    plot_->replot();
}

void ResolutionMapWindow::choose_cell(double x, double y) {
    if (!map_) return;
    auto nearest = [](const RealVector& values, double v) {
        std::size_t best = 0;
        // A linear scan; the strict comparison keeps the first of two equally near values.
        for (std::size_t i = 1; i < values.size(); ++i)
            if (std::abs(values[i] - v) < std::abs(values[best] - v)) best = i;
        return values[best];
    };
    const double xv = nearest(map_->xs, x), yv = nearest(map_->ys, y);
    // The mark moves to the chosen cell's values, not to the exact click.
    program_ = {xv, yv};
    draw();
    Q_EMIT cell_chosen(map_->x, xv, map_->y, yv);
}

void ResolutionMapWindow::export_map(const QString& path) {
    if (!map_) throw Error("FileError", "there is no map to export yet");
    // Lowercased so that ".PNG" is taken too; PDF is accepted as well, though the dialog offers
    // only PNG and CSV.
    const QString suffix = QFileInfo(path).suffix().toLower();
    std::string bytes;
    if (suffix == QLatin1String("csv"))
        bytes = map_csv(*map_);
    else if (suffix == QLatin1String("png") || suffix == QLatin1String("pdf"))
        bytes = diagram_bytes(*plot_, suffix).toStdString();
    else
        throw Error("FileError",
                    "file '" + path.toStdString() + "': choose a name that ends in .png or .csv");
    write_file_atomically(path.toStdString(), bytes);
}

}  // namespace mirvane
