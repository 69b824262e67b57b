#include "mirvane/ui/chromatogram_window.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "mirvane/base/format.h"
#include "mirvane/ui/axes_canvas.h"

namespace mirvane {

namespace {

// Below this the two peaks overlap at the baseline.
constexpr Real baseline_resolution = 1.5;

QString shown_number(Real x, int decimals) {
    return QString::fromStdString(std::isfinite(x) ? format_fixed(x, decimals) : format_target(x));
}

}  // namespace

ChromatogramWindow::ChromatogramWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Chromatogram"));
    detector_ = new QComboBox;
    canvas_ = new AxesCanvas;
    table_ = new QTableWidget(0, 4);
    table_->setHorizontalHeaderLabels({QStringLiteral("Substance"),
                                       QStringLiteral("Retention time"), QStringLiteral("Sigma"),
                                       QStringLiteral("Rs to next")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    critical_ = new QLabel;

    auto* place = new QFormLayout;
    place->addRow(QStringLiteral("Detector"), detector_);
    auto* box = new QVBoxLayout(this);
    box->addLayout(place);
    box->addWidget(canvas_, 3);
    box->addWidget(table_, 1);
    box->addWidget(critical_);
    connect(detector_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ChromatogramWindow::outlet_changed);
    resize(700, 700);
}

void ChromatogramWindow::set_columns(std::size_t ncols) {
    const QSignalBlocker quiet(detector_);
    detector_->clear();
    for (std::size_t c = 0; c < ncols; ++c) {
        QString text = QStringLiteral("Outlet of column %1").arg(c + 1);
        if (c + 1 == ncols) text += QStringLiteral(" (end of the chain)");
        detector_->addItem(text);
    }
    detector_->setCurrentIndex(static_cast<int>(ncols) - 1);
}

std::size_t ChromatogramWindow::outlet() const {
    return static_cast<std::size_t>(std::max(0, detector_->currentIndex()));
}

void ChromatogramWindow::show_peaks(const std::vector<Peak>& peaks, Real run_time) {
    axes_.clear();
    plot_chromatogram(peaks, run_time, axes_);
    canvas_->render(axes_);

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
            if (rs < worst || pair.isEmpty()) {
                worst = rs;
                pair = QString::fromStdString(peaks[i].name + " and " + next.name);
            }
        }
        table_->setItem(row, 3, rs_item);
    }
    critical_->setText(
        pair.isEmpty()
            ? QString()
            : QStringLiteral("Critical pair: %1 (Rs %2)").arg(pair, shown_number(worst, 2)));
}

}  // namespace mirvane
