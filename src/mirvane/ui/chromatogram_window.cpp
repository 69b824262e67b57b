/*
 * Shows a predicted chromatogram that its caller computes and hands in. show_peaks rebuilds the
 * full-range Axes through plot_chromatogram and draws it, or a copy held to the range the user
 * zoomed to; it then refills the five-column table and the critical-pair label. The zoomed_ flag
 * is the state shared between the canvas's mouse handlers and show_peaks, and a double click
 * clears it and redraws the kept axes_. The detector list holds one outlet per column and reports
 * a change through outlet_changed, except while set_columns refills it. table_csv reads the table
 * back, so an export gives what the last show_peaks call shows.
 */
#include "mirvane/ui/chromatogram_window.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "mirvane/base/format.h"
#include "mirvane/io/files.h"
#include "mirvane/model/peaks.h"
#include "mirvane/ui/axes_canvas.h"
#include "mirvane/ui/common.h"
#include "mirvane/ui/file_dialogs.h"

namespace mirvane {

namespace {

// Below this the two peaks overlap at the baseline.
constexpr Real baseline_resolution = 1.5;

// Finite values are shown in fixed point; infinities and NaN go through format_target, which
// writes "inf", "-inf" or "nan" instead of digits.
QString shown_number(Real x, int decimals) {
    return QString::fromStdString(std::isfinite(x) ? format_fixed(x, decimals) : format_target(x));
}

}  // namespace

ChromatogramWindow::ChromatogramWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Chromatogram"));
    detector_ = new QComboBox;
    canvas_ = new AxesCanvas;
    // Zoom with the wheel, pan by dragging; a double click shows it all.
    canvas_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // A wheel turn or a drag with the left button marks the range as the user's own, so later
    // refreshes keep it instead of fitting the data.
    connect(canvas_, &QCustomPlot::mouseWheel, this, [this] { zoomed_ = true; });
    connect(canvas_, &QCustomPlot::mouseMove, this, [this](QMouseEvent* e) {
        if (e->buttons() & Qt::LeftButton) zoomed_ = true;
    });
    // axes_ still holds the ranges plot_chromatogram chose, so rendering it undoes every zoom and
    // pan.
    connect(canvas_, &QCustomPlot::mouseDoubleClick, this, [this] {
        zoomed_ = false;
        canvas_->render(axes_);
    });
    table_ = new QTableWidget(0, 5);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Substance"), QStringLiteral("Retention time (min)"),
         QStringLiteral("Sigma (min)"), QStringLiteral("Rs to next"), QStringLiteral("Note")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setMinimumHeight(120);
    critical_ = new QLabel;
    auto* export_button = new QPushButton(QStringLiteral("Export Table…"));
    connect(export_button, &QPushButton::clicked, this, wrap_exception([this] {
                const QString path =
                    choose_file(this, FileDialogMode::save, QStringLiteral("Export Table"),
                                {QStringLiteral("CSV tables (*.csv)")}, QStringLiteral("csv"));
                if (!path.isEmpty()) export_table(path);
            }));

    auto* place = new QFormLayout;
    place->addRow(QStringLiteral("Detector"), detector_);
    // The user shares the height between trace and table.
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(canvas_);
    split->addWidget(table_);
    split->setChildrenCollapsible(false);
    canvas_->setMinimumHeight(320);
    split->setSizes({440, 220});
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(critical_, 1);
    bottom->addWidget(export_button);
    auto* box = new QVBoxLayout(this);
    box->addLayout(place);
    box->addWidget(split, 1);
    box->addLayout(bottom);
    connect(detector_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ChromatogramWindow::outlet_changed);
    resize(760, 760);
}

void ChromatogramWindow::set_columns(std::size_t ncols) {
    // Blocked so that clearing and refilling the list emits no outlet_changed for the passing
    // indices.
    const QSignalBlocker quiet(detector_);
    detector_->clear();
    for (std::size_t c = 0; c < ncols; ++c) {
        QString text = QStringLiteral("Outlet of column %1").arg(c + 1);
        if (c + 1 == ncols) text += QStringLiteral(" (end of the chain)");
        detector_->addItem(text);
    }
    // With ncols 3 the index is 2, the end of the chain; with ncols 0 it is -1, no selection.
    detector_->setCurrentIndex(static_cast<int>(ncols) - 1);
}

std::size_t ChromatogramWindow::outlet() const {
    // An empty list gives currentIndex -1, which reads as outlet 0.
    return static_cast<std::size_t>(std::max(0, detector_->currentIndex()));
}

void ChromatogramWindow::show_peaks(const std::vector<Peak>& peaks, Real run_time) {
    axes_.clear();
    plot_chromatogram(peaks, run_time, axes_);
    // The user's range is taken from the canvas, not from axes_, so axes_ keeps the fitted ranges
    // for a later double click.
    if (zoomed_) {
        // Keep the range the user chose.
        Axes kept = axes_;
        kept.set_xrange(canvas_->xAxis->range().lower, canvas_->xAxis->range().upper);
        kept.set_yrange(canvas_->yAxis->range().lower, canvas_->yAxis->range().upper);
        canvas_->render(kept);
    } else {
        canvas_->render(axes_);
    }

    // The threshold grows with the run but its factor never drops below 1: a run of 0.5 gives
    // never_elutes_after itself, a run of 20 gives twenty times it.
    const Real never = never_elutes_after * std::max(1.0, std::abs(run_time));
    table_->setRowCount(static_cast<int>(peaks.size()));
    Real worst = std::numeric_limits<Real>::infinity();
    QString pair;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const int row = static_cast<int>(i);
        table_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(peaks[i].name)));
        table_->setItem(row, 1, new QTableWidgetItem(shown_number(peaks[i].time, 4)));
        table_->setItem(row, 2, new QTableWidgetItem(shown_number(peaks[i].sigma, 6)));
        auto* rs_item = new QTableWidgetItem;
        if (i + 1 < peaks.size()) {
            const Peak& next = peaks[i + 1];
            const Real rs = resolution(peaks[i].time, peaks[i].sigma, next.time, next.sigma);
            rs_item->setText(shown_number(rs, 2));
            if (rs < baseline_resolution) rs_item->setForeground(Qt::red);
            // The empty-pair test takes the first neighbouring pair even when its Rs is infinite
            // or NaN, which the comparison alone would refuse; so two or more peaks always name a
            // pair.
            if (rs < worst || pair.isEmpty()) {
                worst = rs;
                pair = QString::fromStdString(peaks[i].name + " and " + next.name);
            }
        }
        table_->setItem(row, 3, rs_item);
        auto* note = new QTableWidgetItem;
        // The tests run in this order, so a peak gets one note at most.
        if (peaks[i].time > never)
            note->setText(QStringLiteral("never elutes"));
        else if (peaks[i].time > run_time)
            note->setText(QStringLiteral("after the run"));
        // A marked peak also shows its name and retention time in red; the note cell is red anyway
        // and stays empty when nothing is odd.
        if (!note->text().isEmpty())
            for (int c = 0; c < 2; ++c) table_->item(row, c)->setForeground(Qt::red);
        note->setForeground(Qt::red);
        table_->setItem(row, 4, note);
    }
    // Fewer than two peaks leave no pair and clear the label.
    critical_->setText(
        pair.isEmpty()
            ? QString()
            : QStringLiteral("Critical pair: %1 (Rs %2)").arg(pair, shown_number(worst, 2)));
}

std::string ChromatogramWindow::table_csv() const {
    // Cells are read back from the table widget, so numbers are exported exactly as shown; a
    // missing cell gives an empty field.
    std::string out = "substance,retention_time_min,sigma_min,rs_to_next,note\n";
    for (int r = 0; r < table_->rowCount(); ++r) {
        for (int c = 0; c < table_->columnCount(); ++c) {
            const QTableWidgetItem* item = table_->item(r, c);
            QString text = item ? item->text() : QString();
            // A cell holding a comma or a double quote is quoted with its quotes doubled: a"b
            // becomes "a""b".
            if (text.contains(',') || text.contains('"'))
                text = '"' + text.replace('"', QStringLiteral("\"\"")) + '"';
            out += (c ? "," : "") + text.toStdString();
        }
        out += "\n";
    }
    return out;
}

void ChromatogramWindow::export_table(const QString& path) {
    write_file_atomically(path.toStdString(), table_csv());
}

}  // namespace mirvane
