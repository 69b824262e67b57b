// "View > Robustness" and "View > Resolution Map" in the optimizer window:
// both compute on threads of their own; a click on the map moves the
// program.
#include "mirvane/setup/robustness.h"

#include <qcustomplot.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "dialogs.h"
#include "mirvane/draw/resolution_map.h"
#include "mirvane/io/project.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/optimizer_window.h"
#include "windows.h"
#include "worker_signal.h"

using namespace mirvane;
using json = nlohmann::ordered_json;

class RobustnessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void robustness_view_draws_and_shows_a_histogram();
    void robustness_says_why_draws_failed_and_when_nothing_is_drawn();
    void map_computes_and_a_click_moves_the_program();
    void map_colours_late_and_coeluting_cells_apart_and_marks_the_edge_whole();
    void the_window_optimizes_by_robust_resolution();
    void the_histogram_uses_the_width_of_its_window();
    void a_map_cell_of_the_dwell_time_is_saved();
};

namespace {

using test::open_window;

const json uncertain = {{"plate_numbers", {3000, 3000, 3000}},
                        {"extra_column_sigma", 0.002},
                        {"tolerances", {{"step_times", 0.1}, {"step_phis", 0.004}}}};

QPushButton* button(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

void RobustnessTest::robustness_view_draws_and_shows_a_histogram() {
    // Not offered without covariances or tolerances.
    auto plain = open_window({{"plate_numbers", {3000, 3000, 3000}}});
    QVERIFY(!test::menu_action(plain.get(), "Robustness")->isEnabled());

    auto w = open_window(uncertain);
    QAction* view = test::menu_action(w.get(), "Robustness");
    QVERIFY(view && view->isEnabled());
    view->trigger();
    RobustnessWindow* r = w->robustness_window();
    QVERIFY(r && r->isVisible());
    for (auto* spin : r->findChildren<QSpinBox*>())
        if (spin->value() == 1000) spin->setValue(300);
    QSignalSpy finished(r, &RobustnessWindow::finished);
    button(r, "Compute")->click();
    // The lock stays free while it draws: it works on a copy.
    QVERIFY(w->worker->lock.tryLock(1000));
    w->worker->lock.unlock();
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QVERIFY(r->result());
    QCOMPARE(r->result()->draws, 300LL);
    QVERIFY(r->result()->probability >= 0.0 && r->result()->probability <= 1.0);
    QVERIFY(r->result()->min_resolution_5 <= r->result()->min_resolution_95);
    bool summary = false;
    for (auto* label : r->findChildren<QLabel*>())
        summary =
            summary || label->text().startsWith("Probability that every pair reaches Rs 1.50");
    QVERIFY(summary);
    QCOMPARE(r->canvas().plottableCount(), 2);  // the histogram and the threshold
    QCOMPARE(r->canvas().xAxis->label(), QStringLiteral("Smallest resolution"));
    // The same seed gives the same figures again.
    const Robustness first = *r->result();
    button(r, "Compute")->click();
    QVERIFY(finished.wait(30000));
    QCOMPARE(r->result()->min_resolutions, first.min_resolutions);
    // Closing the optimizer window closes it.
    QPointer<RobustnessWindow> watched(r);
    w->close();
    QVERIFY(!watched || !watched->isVisible());
}

void RobustnessTest::robustness_says_why_draws_failed_and_when_nothing_is_drawn() {
    // The built-in C elutes at 7.07, B and C the closest pair; covariances
    // of zeros offer the view but draw nothing.
    json zeros = json::object();
    for (const char* name : {"A", "B", "C"})
        zeros[name] = json::array({{0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0}});
    const json plates = {3000, 3000, 3000};
    const QString none = QStringLiteral(
        "No uncertainty: the probability says nothing (every draw is the program as given)");
    const QString drawn = QStringLiteral(
        "Probability that every pair reaches Rs 1.50 and every peak elutes in the run: ");
    struct Row {
        const char* what;
        json changes;
        double threshold;
        QString first_line;
        QString reasons;  // the summary's last line, or its start
        int failing_pairs;
    };
    const Row rows[] = {
        {"nothing drawn, in time",
         {{"plate_numbers", plates}, {"parameter_covariances", zeros}},
         1.5,
         none,
         QStringLiteral("No draw failed"),
         0},
        {"nothing drawn, C late",
         {{"plate_numbers", plates}, {"parameter_covariances", zeros}, {"run_time", 7}},
         1.5,
         none,
         QStringLiteral("Failing draws: 60 by peaks after the run (C in 100.0 %)"),
         0},
        {"nothing drawn, below the threshold",
         {{"plate_numbers", plates}, {"parameter_covariances", zeros}},
         100.0,
         none,
         QStringLiteral("Failing draws: 60 by resolution"),
         1},
        {"tolerances, C late in some draws",
         {{"plate_numbers", plates},
          {"tolerances", {{"step_times", 0.1}, {"step_phis", 0.004}}},
          {"run_time", 7}},
         1.5,
         drawn,
         QStringLiteral("Failing draws: "),
         -1},
    };
    for (const Row& row : rows) {
        auto w = open_window(row.changes);
        QAction* view = test::menu_action(w.get(), "Robustness");
        QVERIFY2(view && view->isEnabled(), row.what);
        view->trigger();
        RobustnessWindow* r = w->robustness_window();
        QVERIFY2(r, row.what);
        for (auto* spin : r->findChildren<QSpinBox*>())
            if (spin->value() == 1000) spin->setValue(60);
        r->set_threshold(row.threshold);
        QSignalSpy finished(r, &RobustnessWindow::finished);
        button(r, "Compute")->click();
        QVERIFY2(finished.count() > 0 || finished.wait(30000), row.what);
        QVERIFY2(r->result(), row.what);
        QString summary;
        for (auto* label : r->findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("Smallest resolution")))
                summary = label->text();
        const QStringList lines = summary.split(QLatin1Char('\n'));
        QVERIFY2(lines.size() == 3, qPrintable(QString(row.what) + ": " + summary));
        QVERIFY2(lines[0].startsWith(row.first_line),
                 qPrintable(QString(row.what) + ": " + summary));
        QVERIFY2(lines[2].startsWith(row.reasons), qPrintable(QString(row.what) + ": " + summary));
        auto* pairs = r->findChild<QTableWidget*>();
        QVERIFY2(pairs, row.what);
        if (row.failing_pairs >= 0) {
            QVERIFY2(lines[2] == row.reasons, qPrintable(QString(row.what) + ": " + summary));
            QCOMPARE(pairs->rowCount(), row.failing_pairs);
        } else {
            // Some draws late by C, not all.
            const Robustness& got = *r->result();
            QVERIFY2(got.late_draws > 0 && got.late_draws < 60, row.what);
            QVERIFY2(lines[2].contains(QStringLiteral(" by peaks after the run (C in ")),
                     qPrintable(summary));
        }
        if (row.failing_pairs == 1) QCOMPARE(pairs->item(0, 0)->text(), QStringLiteral("B and C"));
    }
}

void RobustnessTest::map_computes_and_a_click_moves_the_program() {
    auto w = open_window(uncertain);
    test::menu_action(w.get(), "Resolution Map")->trigger();
    ResolutionMapWindow* m = w->resolution_map_window();
    QVERIFY(m && m->isVisible());
    m->resize(700, 700);
    m->choose("step_times[1]", "step_phis[1]", 11);
    QSignalSpy finished(m, &ResolutionMapWindow::finished);
    button(m, "Compute")->click();
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QVERIFY(m->map());
    const ResolutionMap& map = *m->map();
    QCOMPARE(map.values.size(), std::size_t(121));
    QCOMPARE(map.x.name, std::string("step_times[1]"));
    // A cell is the resolution of its program.
    LCSetup cell = *w->lcsetup;
    set_map_value(cell, map.x, map.xs[7]);
    set_map_value(cell, map.y, map.ys[3]);
    QCOMPARE(map.at(7, 3), -cell.resolution_score());
    // A real click on that cell: its program becomes the start values, and
    // the window stands reset on it.
    QVERIFY(QTest::qWaitForWindowExposed(m));
    QCustomPlot& plot = m->plot();
    const QPoint at(static_cast<int>(plot.xAxis->coordToPixel(map.xs[7])),
                    static_cast<int>(plot.yAxis->coordToPixel(map.ys[3])));
    QTest::mouseClick(&plot, Qt::LeftButton, Qt::NoModifier, at);
    OptimizerLocker locker(w->worker->lock);
    QCOMPARE(w->time_opt.start_value[1], map.xs[7]);
    QCOMPARE(w->phi_opt.start_value[1], map.ys[3]);
    QCOMPARE(w->lcsetup->step_times[1], map.xs[7]);
    QCOMPARE(w->lcsetup->step_phis[1], map.ys[3]);
    QCOMPARE(w->worker->iterations, 0LL);
}

void RobustnessTest::map_colours_late_and_coeluting_cells_apart_and_marks_the_edge_whole() {
    // A run short enough that some programs of the map elute C after it.
    json short_run = uncertain;
    short_run["run_time"] = 7.5;
    auto w = open_window(short_run);
    test::menu_action(w.get(), "Resolution Map")->trigger();
    ResolutionMapWindow* m = w->resolution_map_window();
    m->resize(700, 760);
    m->choose("step_times[1]", "step_phis[1]", 61);
    // The whole run, past the switches either side, where C comes late.
    m->set_range(Qt::Horizontal, 0.0, 7.5);
    QSignalSpy finished(m, &ResolutionMapWindow::finished);
    button(m, "Compute")->click();
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QVERIFY(m->map());
    const ResolutionMap& map = *m->map();
    QVERIFY(QTest::qWaitForWindowExposed(m));
    QCustomPlot& plot = m->plot();

    // The scale runs from 0 to the largest value, far above 3 here.
    const Real top = map_top(map, m->level());
    QVERIFY2(top > 20, qPrintable(QString::number(top)));
    auto* scale = qobject_cast<QCPColorScale*>(plot.plotLayout()->element(0, 1));
    QVERIFY(scale);
    QCOMPARE(scale->dataRange().lower, 0.0);
    QCOMPARE(scale->dataRange().upper, top);
    // The legend says what the colours outside the scale mean.
    QStringList legend;
    for (int i = 0; i < plot.legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(plot.legend->item(i)))
            legend << item->plottable()->name();
    QCOMPARE(legend, (QStringList{"late: a peak after run_time", "co-elution: Rs below 0.5",
                                  "no result: the walk failed", "Rs = 1.5", "the program"}));

    // Each cell shows its colour at its centre, late and co-eluting cells
    // among them: all but the few under the level's line and the mark.
    const QImage shown = plot.toPixmap().toImage();
    const double mx = plot.xAxis->coordToPixel(w->lcsetup->step_times[1]);
    const double my = plot.yAxis->coordToPixel(w->lcsetup->step_phis[1]);
    int late = 0, coeluting = 0, cells = 0, other = 0;
    for (std::size_t j = 0; j < map.ys.size(); ++j)
        for (std::size_t i = 0; i < map.xs.size(); ++i) {
            const double px = plot.xAxis->coordToPixel(map.xs[i]);
            const double py = plot.yAxis->coordToPixel(map.ys[j]);
            if (std::abs(px - mx) < 12 && std::abs(py - my) < 12) continue;
            const Real v = map.at(i, j);
            const Rgb c = map_colour(v, m->level(), top);
            const QColor expected = QColor::fromRgbF(c.r, c.g, c.b);
            const QColor seen = shown.pixelColor(static_cast<int>(px), static_cast<int>(py));
            ++cells;
            late += v < 0;
            coeluting += v >= 0 && v < 0.5;
            other += std::abs(seen.red() - expected.red()) > 1 ||
                     std::abs(seen.green() - expected.green()) > 1 ||
                     std::abs(seen.blue() - expected.blue()) > 1;
        }
    QVERIFY2(late > 0 && coeluting > 0,
             qPrintable(QStringLiteral("%1 late, %2 co-eluting").arg(late).arg(coeluting)));
    QVERIFY2(other * 20 < cells,
             qPrintable(QStringLiteral("%1 of %2 cells in another colour").arg(other).arg(cells)));
    QVERIFY(map_colour(-0.1, 1.5, top) == map_late_colour);
    QVERIFY(map_colour(0.1, 1.5, top) == map_coelution_colour);

    // The program moved to the lowest, leftmost cell: its mark stands whole
    // over the edge, its ring left of the axis rectangle.
    m->choose_cell(map.xs.front(), map.ys.front());
    const QImage corner = plot.toPixmap().toImage();
    const int cx = static_cast<int>(std::lround(plot.xAxis->coordToPixel(map.xs.front())));
    const int cy = static_cast<int>(std::lround(plot.yAxis->coordToPixel(map.ys.front())));
    const int edge = plot.axisRect()->left();
    QVERIFY2(cx - edge < 8,
             qPrintable(QStringLiteral("the cells are %1 wide").arg(2 * (cx - edge))));
    int dark = 0;
    for (int x = cx - 9; x < edge; ++x) dark += qGray(corner.pixel(x, cy)) < 100;
    QVERIFY2(dark > 0, "the ring of the mark is cut at the axis rectangle");
}

void RobustnessTest::the_window_optimizes_by_robust_resolution() {
    auto w = open_window(uncertain);
    QRadioButton* robust = nullptr;
    for (auto* b : w->findChildren<QRadioButton*>())
        if (b->text() == QStringLiteral("Robust resolution")) robust = b;
    QVERIFY(robust);
    robust->setChecked(true);
    w->optimizer_batch_iterations->setText("2");
    // The optimizers take the chosen target at a refresh: one now, or the
    // first batch may still score by the one before.
    w->refresh_ui();
    test::WorkerSignal updates(w->worker->signals.get(), &OptimizerSignals::update);
    QTest::mouseClick(w->run_button, Qt::LeftButton);
    // A second caller while the worker scores: this thread, on a copy.
    std::unique_ptr<LCSetup> copy;
    {
        OptimizerLocker locker(w->worker->lock);
        copy = std::make_unique<LCSetup>(*w->lcsetup);
    }
    // The worker's draws share the window's executor; so do this thread's.
    const Real alone = copy->robust_resolution_score();
    {
        const Executor::Use use(w->executor_.get());
        for (int i = 0; i < 50; ++i) QCOMPARE(copy->robust_resolution_score(), alone);
    }
    QVERIFY(updates.count() > 0 || updates.wait(10000));
    QTest::mouseClick(w->pause_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->status_label->text().startsWith(QStringLiteral("Paused")), 10000);
    // The worker's draws ran on the executor's threads too: the same figure
    // as on this one alone.
    OptimizerLocker locker(w->worker->lock);
    QVERIFY(w->worker->iterations > 0);
    QVERIFY(w->worker->target);
    QCOMPARE(*w->worker->target, w->lcsetup->robust_resolution_score());
}

void RobustnessTest::the_histogram_uses_the_width_of_its_window() {
    // The example project with its covariances a hundredfold narrower
    // separates with Rs near 7 in every draw, far from the threshold 1.5:
    // the bins still spread across the whole axis.
    Project example = read_project(MIRVANE_SOURCE_DIR "/examples/ten-substances.json");
    for (auto& item : example.setup["parameter_covariances"].items())
        for (json& row : item.value())
            for (json& v : row) v = v.get<double>() / 100;
    auto setup = std::make_unique<LCSetup>(lcsetup_from_json(example.setup));
    auto [phi_opt, time_opt] = setup->optimizers(*example.optimizer_parameters);
    OptimizerUI w(std::move(setup), std::move(phi_opt), std::move(time_opt), example);
    w.show();
    test::menu_action(&w, "Robustness")->trigger();
    RobustnessWindow* r = w.robustness_window();
    QVERIFY(r);
    for (auto* spin : r->findChildren<QSpinBox*>())
        if (spin->value() == 1000) spin->setValue(300);
    QSignalSpy finished(r, &RobustnessWindow::finished);
    button(r, "Compute")->click();
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QVERIFY(r->result());
    const RealVector& values = r->result()->min_resolutions;
    const double lo = *std::min_element(values.begin(), values.end());
    QVERIFY2(lo > 3.0, qPrintable(QString::number(lo)));  // the case this test is about
    QVERIFY(QTest::qWaitForWindowExposed(r));
    // The threshold is named at the edge, not drawn where it would squeeze
    // the bins.
    QCOMPARE(r->canvas().plottableCount(), 1);
    QCOMPARE(r->canvas().itemCount(), 1);
    auto* text = qobject_cast<QCPItemText*>(r->canvas().item(0));
    QVERIFY(text && text->text().contains("threshold 1.50"));
    // Rendered offscreen: the blue outline of the bins spans most of the
    // canvas's width.
    const QImage image = r->canvas().grab().toImage();
    int first = image.width(), last = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > 180 && c.red() < 90 && c.green() < 90) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    QVERIFY2(last - first > 0.7 * image.width(),
             qPrintable(QString("%1 to %2 of %3").arg(first).arg(last).arg(image.width())));
    w.close();
}

// The saved project is built from the window's setup: a cell's dwell time
// of 0 is saved as 0 (the file kept the document's 0.4 before).
void RobustnessTest::a_map_cell_of_the_dwell_time_is_saved() {
    json doc = parse_json(std::string(default_setup), "setup");
    for (const auto& item : uncertain.items()) doc[item.key()] = item.value();
    doc["dwell_time"] = 0.4;
    auto setup = std::make_unique<LCSetup>(lcsetup_from_json(doc));
    auto [phi_opt, time_opt] =
        setup->optimizers(parse_json(std::string(default_optimizer_parameters), "params"));
    auto w = std::make_unique<OptimizerUI>(
        std::move(setup), std::move(phi_opt), std::move(time_opt),
        Project{doc, parse_json(std::string(default_optimizer_parameters), "params"), {}});
    w->show();
    test::menu_action(w.get(), "Resolution Map")->trigger();
    ResolutionMapWindow* m = w->resolution_map_window();
    QVERIFY(m);
    m->resize(700, 700);
    m->choose("dwell_time", "step_phis[1]", 11);
    QSignalSpy finished(m, &ResolutionMapWindow::finished);
    button(m, "Compute")->click();
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QVERIFY(m->map());
    const ResolutionMap& map = *m->map();
    QCOMPARE(map.xs[0], 0.0);
    QVERIFY(QTest::qWaitForWindowExposed(m));
    QCustomPlot& plot = m->plot();
    QTest::mouseClick(&plot, Qt::LeftButton, Qt::NoModifier,
                      QPoint(static_cast<int>(plot.xAxis->coordToPixel(map.xs[0])),
                             static_cast<int>(plot.yAxis->coordToPixel(map.ys[5]))));
    {
        OptimizerLocker locker(w->worker->lock);
        QCOMPARE(w->lcsetup->instrument.dwell_time, 0.0);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("saved.json");
    w->save_project(path);
    const Project saved = read_project(path.toStdString());
    QCOMPARE(saved.setup["dwell_time"].get<double>(), 0.0);
    QCOMPARE(saved.setup["step_phis"][1].get<double>(), map.ys[5]);
    test::SaveQuestionAnswer discard(QMessageBox::Discard);
    w->close();
}

QTEST_MAIN(RobustnessTest)
#include "robustness_test.moc"
