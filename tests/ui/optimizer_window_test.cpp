/*
 * Qt Test suite that drives the optimizer window through its widgets, buttons, menus and
 * synthesised pointer events, then checks labels, text areas, diagrams, tooltips and the worker's
 * state. Most tests open a window with test::open_window, optionally passing changes to the setup
 * document, and read worker or optimizer fields only inside `locked`, because batches run on
 * another thread. Since controls reach the worker only at its next refresh, tests wait for refresh
 * or update signals through test::WorkerSignal or poll with the QTRY macros instead of expecting
 * immediate effects. Dialogs and save questions are intercepted by test helpers, so nothing blocks
 * a test.
 */
#include "mirvane/ui/optimizer_window.h"

#include <QGroupBox>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolTip>
#include <QtTest>

#include "dialogs.h"
#include "mirvane/base/format.h"
#include "mirvane/io/target_text.h"
#include "mirvane/io/texts.h"
#include "mirvane/setup/targets.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/setup_window.h"
#include "windows.h"
#include "worker_signal.h"

using namespace mirvane;
using json = nlohmann::ordered_json;

namespace {

using test::open_window;

// Calls f within the scope of an OptimizerLocker on the worker's lock and returns f's result.
// Every read of worker, optimizer or setup state in these tests goes through it, since the worker
// thread may write that state during a batch.
template <class F>
auto locked(OptimizerUI& w, F f) {
    OptimizerLocker locker(w.worker->lock);
    return f();
}

// Iteration count of the worker, read under the lock; tests compare it with the status label and
// with batch sizes.
long long iterations(OptimizerUI& w) {
    return locked(w, [&] { return w.worker->iterations; });
}
// Whether the worker is currently running batches, read under the lock.
bool running(OptimizerUI& w) {
    return locked(w, [&] { return w.worker->running; });
}

// Waits for the next refresh: the window has then taken over its controls.
void refreshed(OptimizerUI& w) {
    // The WorkerSignal is created before waiting, so a refresh emitted from now on is caught. If
    // nothing comes within 5000 ms the QVERIFY fails; that returns from this helper only, but the
    // test is already marked failed.
    test::WorkerSignal refreshes(w.worker->signals.get(), &OptimizerSignals::refresh);
    QVERIFY(refreshes.wait(5000));
}

}  // namespace

// Each private slot is one test case, run in declaration order by QTEST_MAIN.
// unavailable_views_say_why_data supplies the rows that unavailable_views_say_why fetches.
class OptimizerWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void state_after_opening();
    void diagrams_are_rendered_from_the_axes();
    void lines_and_axes_say_what_they_are_under_the_pointer();
    void run_a_batch_then_pause();
    void reset_restores_the_start_values();
    void update_start_values();
    void update_start_values_with_an_empty_area_while_running();
    void phis_typed_as_fractions_are_said();
    void batch_size_texts();
    void target_switch_while_idle();
    void closing_while_a_batch_runs_ends_it();
    void worker_failure_pauses_and_shows_once();
    void display_failure_shows_once();
    void whole_session_through_the_buttons();
    void a_program_with_ramps_opens_optimizes_and_draws();
    void warnings_show_in_a_place_of_their_own();
    void back_to_setup_carries_the_program_and_target();
    void unavailable_views_say_why_data();
    void unavailable_views_say_why();
    void min_delay_says_when_it_cannot_pair();
    void targets_beyond_the_first_three_say_what_they_mean();
};

// The built-in document opens on four steps, both optimizers enabled, the max separation target
// and batches of 25. The target label reads "0" before any update has recorded a value.
void OptimizerWindowTest::state_after_opening() {
    auto w = open_window();
    QCOMPARE(w->status_label->text(), QStringLiteral("Paused, 0 iterations"));
    QCOMPARE(w->target_label->text(), QStringLiteral("0"));
    // Times show four decimals; phis show three decimals in percent, so the stored 0.3 reads
    // 30.000.
    QCOMPARE(w->times_text_area->toPlainText(), QStringLiteral("2.0000, 4.0000, 6.0000, 8.0000"));
    QCOMPARE(w->phis_text_area->toPlainText(), QStringLiteral("30.000, 32.500, 35.000, 37.500"));
    QVERIFY(w->optimize_times->isChecked() && w->optimize_phis->isChecked());
    QVERIFY(w->target_max_separation->isChecked());
    QCOMPARE(w->optimizer_batch_iterations->text(), QStringLiteral("25"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Mirvane"));
    QCOMPARE(w->size(), QSize(1000, 800));
    QCOMPARE(w->times_text_area->font().family(), QStringLiteral("Courier"));
    QCOMPARE(w->run_button->text(), QStringLiteral("Run"));
    QCOMPARE(w->update_button->text(), QStringLiteral("Update start values"));
    // The first refresh copied the controls and gave both optimizers the target.
    locked(*w, [&] {
        QVERIFY(w->worker->optimize_times && w->worker->optimize_phis);
        QCOMPARE(w->worker->batch_iterations, 25);
        // Each optimizer's target must compare equal to the setup's max_separation(), which the
        // first refresh handed over.
        QCOMPARE(w->time_opt.target(), w->lcsetup->max_separation());
        QCOMPARE(w->phi_opt.target(), w->lcsetup->max_separation());
    });
}

// Waiting until the window is exposed gives the canvases real geometry, which the pixel checks
// below depend on.
void OptimizerWindowTest::diagrams_are_rendered_from_the_axes() {
    auto w = open_window();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    AxesCanvas* canvas = w->trajectory_canvas;
    // Expected numbers of plottables on each canvas for the built-in document.
    QCOMPARE(canvas->plottableCount(), 11);
    QCOMPARE(w->steps_canvas->plottableCount(), 6);
    // The staircase keeps its vertex order (x goes 0, 2, 2, 4, ...).
    auto* stairs = qobject_cast<QCPCurve*>(w->steps_canvas->plottable(3));
    QVERIFY(stairs);
    // Ten points exist, and the loop checks the first nine. Tracing times 2, 4, 6, 8 and phis 0.3
    // to 0.375: (0, 0.3) to (2, 0.3), a vertical step to (2, 0.325), on to (4, 0.325), and so on,
    // ending at (8, 1).
    QCOMPARE(stairs->data()->size(), 10);
    const double xs[] = {0, 2, 2, 4, 4, 6, 6, 8, 8};
    const double ys[] = {0.3, 0.3, 0.325, 0.325, 0.35, 0.35, 0.375, 0.375, 1};
    auto it = stairs->data()->constBegin();
    // Keys and values are compared with ==, so the vertices must carry exactly the input numbers.
    for (int i = 0; i < 9; ++i, ++it)
        QVERIFY2(it->key == xs[i] && it->value == ys[i], qPrintable(QString("vertex %1").arg(i)));
    QCOMPARE(stairs->pen().color(), QColor(0, 0, 0));
    // A width of 2 points converted to pixels: 2 * dpi / 72, e.g. 2 * 96 / 72 = 2.667 px at 96
    // dpi.
    QCOMPARE(stairs->pen().widthF(), 2.0 * canvas->logicalDpiX() / 72.0);
    // Plottable 8 of the trajectory canvas is substance A's path: blue, with six points.
    auto* path = qobject_cast<QCPCurve*>(canvas->plottable(8));
    QCOMPARE(path->name(), QStringLiteral("A"));
    QCOMPARE(path->pen().color(), QColor(0, 0, 255));
    QCOMPARE(path->data()->size(), 6);
    QCOMPARE(canvas->xAxis->range(), QCPRange(0, 15));
    QCOMPARE(canvas->yAxis->range(), QCPRange(0, 10));
    QCOMPARE(canvas->xAxis->label(), QStringLiteral("Position"));
    QCOMPARE(w->steps_canvas->yAxis->label(), QStringLiteral("Phi"));
    // The axis rectangle keeps its fractions of the canvas, also after a resize.
    for (QSize size : {QSize(400, 300), QSize(730, 520)}) {
        canvas->resize(size);
        canvas->replot();
        const QRect r = canvas->axisRect()->rect();
        QVERIFY2(qAbs(r.left() - 0.15 * size.width()) <= 1, qPrintable(QString::number(r.left())));
        QVERIFY(qAbs(r.width() - 0.8 * size.width()) <= 2);
        QVERIFY(qAbs(r.height() - 0.8 * size.height()) <= 2);
        // QRect::bottom() is top + height - 1, so the extra - 1 yields the true distance to the
        // canvas edge.
        QVERIFY(qAbs((size.height() - r.bottom() - 1) - 0.15 * size.height()) <= 2);
    }
}

// The diagrams' texts are the specified ones; names, meanings and units
// come where the pointer rests, as tooltips.
void OptimizerWindowTest::lines_and_axes_say_what_they_are_under_the_pointer() {
    auto w = open_window();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Maps data coordinates to widget pixels through the axes, so each row's point follows the
    // axis ranges rather than a fixed pixel.
    auto pixel = [](AxesCanvas* c, double x, double y) {
        return QPointF(c->xAxis->coordToPixel(x), c->yAxis->coordToPixel(y));
    };
    AxesCanvas* paths = w->trajectory_canvas;
    AxesCanvas* steps = w->steps_canvas;
    // A's path from the outlet of column 2 (10, 4.14781) to the end of the
    // chain (15, 4.47397): halfway, nothing else is as near.
    struct Row {
        const char* what;
        AxesCanvas* canvas;
        QPointF at;
        const char* tip;
    };
    // Each row's tip must start with the expected text. The "nothing" row expects an empty tip at
    // (2.5, 9.5). The path A point is (12.5, 4.31089), the midpoint of the segment described
    // above.
    const Row rows[] = {
        {"path A", paths, pixel(paths, 12.5, (4.14781 + 4.47397) / 2),
         "A: leaves the chain at 4.4740"},
        {"outlet of column 2", paths, pixel(paths, 10, 9), "Outlet of column 2"},
        {"exit of B", steps, pixel(steps, 6.00177, 0.8),
         "B: carried out by the eluent injected at 6.0018"},
        {"lower bound", steps, pixel(steps, 1, w->lcsetup->min_phi),
         "Lowest phi the phi optimizer tries"},
        {"staircase", steps, pixel(steps, 1, 0.3), "The program: phi at the inlet, as a fraction"},
        {"nothing", paths, pixel(paths, 2.5, 9.5), ""},
    };
    for (const Row& row : rows) {
        // tip_at is queried directly, without needing a tooltip event.
        const QString got = row.canvas->tip_at(row.at);
        QVERIFY2(*row.tip ? got.startsWith(row.tip) : got.isEmpty(),
                 qPrintable(QString("%1: \"%2\"").arg(row.what, got)));
    }
    // Below the x axis and left of the y axis: what the axis measures.
    auto axis_tip = [](AxesCanvas* c, bool x) {
        const QRect r = c->axisRect()->rect();
        for (int d = 1; d < 60; ++d) {
            const QPointF at =
                x ? QPointF(r.center().x(), r.bottom() + d) : QPointF(r.left() - d, r.center().y());
            if (!c->tip_at(at).isEmpty()) return c->tip_at(at);
        }
        return QString();
    };
    QVERIFY2(axis_tip(paths, true).contains("in the unit of column_lengths"),
             qPrintable(axis_tip(paths, true)));
    QVERIFY2(axis_tip(steps, false).contains("0.3 is 30 %"), qPrintable(axis_tip(steps, false)));
    // The pointer resting on a path shows its tip.
    QMouseEvent move(QEvent::MouseMove, rows[0].at, paths->mapToGlobal(rows[0].at.toPoint()),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(paths, &move);
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::text().startsWith("A: leaves the chain"), 3000);
}

void OptimizerWindowTest::run_a_batch_then_pause() {
    auto w = open_window();
    const double start = w->lcsetup->max_separation();
    w->optimizer_batch_iterations->setText("5");
    // The new batch size reaches the worker only at a refresh, so the test polls instead of
    // reading right after setText.
    QTRY_COMPARE_WITH_TIMEOUT(locked(*w, [&] { return w->worker->batch_iterations; }), 5, 3000);
    // Created before the click, so the first update of the run cannot be missed.
    test::WorkerSignal updates(w->worker->signals.get(), &OptimizerSignals::update);
    QTest::mouseClick(w->run_button, Qt::LeftButton);
    QVERIFY(updates.wait(5000));
    QTest::mouseClick(w->pause_button, Qt::LeftButton);
    // The batch in progress ends with its own update and refresh.
    QTRY_VERIFY_WITH_TIMEOUT(
        w->status_label->text() == QStringLiteral("Paused, %1 iterations").arg(iterations(*w)),
        5000);
    // Batches complete whole, so the count is a positive multiple of 5, such as 5 or 10.
    const long long n = iterations(*w);
    QVERIFY(n >= 5 && n % 5 == 0);
    bool ok = false;
    // The label must parse as a number and lie below the starting max_separation value.
    const double shown = w->target_label->text().toDouble(&ok);
    QVERIFY2(ok, qPrintable(w->target_label->text()));
    QVERIFY2(shown < start, qPrintable(w->target_label->text()));
    // The times text must match the current step_times as format_times renders them, read under
    // the lock.
    QCOMPARE(w->times_text_area->toPlainText().toStdString(),
             locked(*w, [&] { return format_times(w->lcsetup->step_times); }));
}

void OptimizerWindowTest::reset_restores_the_start_values() {
    auto w = open_window();
    w->optimizer_batch_iterations->setText("3");
    // Ensures the worker holds the batch size of 3 before Run.
    refreshed(*w);
    test::WorkerSignal updates(w->worker->signals.get(), &OptimizerSignals::update);
    QTest::mouseClick(w->run_button, Qt::LeftButton);
    QVERIFY(updates.wait(5000));
    QTest::mouseClick(w->pause_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        w->status_label->text() == QStringLiteral("Paused, %1 iterations").arg(iterations(*w)),
        5000);
    const QString target = w->target_label->text();
    // A run recorded a value, so the label no longer reads "0".
    QVERIFY(target != "0");
    QTest::mouseClick(w->reset_button, Qt::LeftButton);
    // update_output and refresh_ui ran before the click returned.
    QCOMPARE(w->status_label->text(), QStringLiteral("Paused, 0 iterations"));
    QCOMPARE(w->times_text_area->toPlainText(), QStringLiteral("2.0000, 4.0000, 6.0000, 8.0000"));
    QCOMPARE(w->phis_text_area->toPlainText(), QStringLiteral("30.000, 32.500, 35.000, 37.500"));
    // Reset restores status and texts, but the target label keeps the last recorded value.
    QCOMPARE(w->target_label->text(), target);
    // The setup's step_times return to the start program's 2, 4, 6, 8.
    locked(*w, [&] { QCOMPARE(w->lcsetup->step_times, (RealVector{2, 4, 6, 8})); });
}

void OptimizerWindowTest::update_start_values() {
    auto w = open_window();
    // Counts the dialogs raised from here on and keeps their titles and texts.
    test::DialogCatcher dialogs;
    // The unchanged text stores 35 * 0.01 and shows the same text again.
    QTest::mouseClick(w->update_button, Qt::LeftButton);
    locked(*w, [&] {
        // The exact comparison tells 35 * 0.01, which is 0.35000000000000003, apart from 35 / 100,
        // which is 0.35.
        QCOMPARE(w->phi_opt.start_value, (RealVector{0.3, 0.325, 0.35000000000000003, 0.375}));
        // The setup's step_phis hold the same values as the phi optimizer's start.
        QCOMPARE(w->lcsetup->step_phis, w->phi_opt.start_value);
    });
    QCOMPARE(w->phis_text_area->toPlainText(), QStringLiteral("30.000, 32.500, 35.000, 37.500"));
    // Three times and three phis: a program of three steps.
    w->times_text_area->setPlainText("1, 3.5, 7");
    w->phis_text_area->setPlainText("30, 31, 32");
    QTest::mouseClick(w->update_button, Qt::LeftButton);
    QCOMPARE(dialogs.count(), 0);
    // The accepted texts are redisplayed in the window's formats, four decimals for times and
    // three for phis.
    QCOMPARE(w->times_text_area->toPlainText(), QStringLiteral("1.0000, 3.5000, 7.0000"));
    QCOMPARE(w->phis_text_area->toPlainText(), QStringLiteral("30.000, 31.000, 32.000"));
    // An accepted update sets the status back to 0 iterations.
    QCOMPARE(w->status_label->text(), QStringLiteral("Paused, 0 iterations"));
    locked(*w, [&] {
        QCOMPARE(w->time_opt.start_value.size(), size_t(3));
        QCOMPARE(w->phi_opt.start_value.size(), size_t(3));
        // The step count follows the new lists, from 4 to 3.
        QCOMPARE(w->lcsetup->nsteps, size_t(3));
    });
    // Lists of different lengths are refused, naming both counts (a step
    // would otherwise be dropped without a word); nothing changes.
    struct Uneven {
        const char* times;
        const char* phis;
        const char* said;
    };
    // The third row checks the singular "1 value".
    const Uneven uneven[] = {
        {"1, 3.5, 7", "30, 31, 32, 33, 34", "Times has 3 values and Phis (%) 5"},
        {"1, 3.5, 7, 9", "30, 31, 32", "Times has 4 values and Phis (%) 3"},
        {"1", "30, 31", "Times has 1 value and Phis (%) 2"},
    };
    // Each mismatch raises exactly one dialog, whose text starts with ValueError(" and names both
    // counts. The three-step program from before stays in place.
    for (const Uneven& row : uneven) {
        const int before = dialogs.count();
        w->times_text_area->setPlainText(row.times);
        w->phis_text_area->setPlainText(row.phis);
        QTest::mouseClick(w->update_button, Qt::LeftButton);
        QVERIFY2(dialogs.count() == before + 1, row.times);
        const QString text = dialogs.texts.last();
        QVERIFY2(text.startsWith("ValueError(\"") && text.contains(row.said), qPrintable(text));
        locked(*w, [&] {
            QCOMPARE(w->time_opt.start_value, (RealVector{1, 3.5, 7}));
            QCOMPARE(w->lcsetup->nsteps, size_t(3));
        });
    }
    // An unreadable piece changes nothing.
    const int before = dialogs.count();
    // "x" is not a number; the dialog count and unchanged start values show that the update was
    // refused as a whole.
    w->times_text_area->setPlainText("1, 2, x");
    w->phis_text_area->setPlainText("30, 31, 32");
    QTest::mouseClick(w->update_button, Qt::LeftButton);
    QCOMPARE(dialogs.count(), before + 1);
    QVERIFY(dialogs.texts.last().startsWith("ValueError(\""));
    locked(*w, [&] { QCOMPARE(w->time_opt.start_value, (RealVector{1, 3.5, 7})); });
}

// "Phis (%)" reads 0.3 as 0.3 %: taken as typed, and the warnings say so
// while the program keeps phis that low; phis in percent say nothing.
void OptimizerWindowTest::phis_typed_as_fractions_are_said() {
    auto w = open_window();
    test::DialogCatcher dialogs;
    struct Row {
        const char* phis;
        const char* said;  // "" for no such warning
    };
    // The first two rows hold only values of 1 or less and must warn, naming a value; the last two
    // contain values above 1 and must not.
    const Row rows[] = {
        {"0.3, 0.325, 0.35, 0.375", "Phis (%) reads 0.3 as 0.3 %"},
        {"0, 0.5, 1, 1", "Phis (%) reads 0.5 as 0.5 %"},
        {"30, 32.5, 35, 37.5", ""},
        {"0.3, 32.5, 35, 37.5", ""},
    };
    for (const Row& row : rows) {
        w->times_text_area->setPlainText("2, 4, 6, 8");
        w->phis_text_area->setPlainText(row.phis);
        // These phis are accepted without a dialog; any notice appears only among the warnings.
        QTest::mouseClick(w->update_button, Qt::LeftButton);
        QCOMPARE(dialogs.count(), 0);
        const QString warnings = w->warnings().join("\n");
        if (*row.said)
            QVERIFY2(warnings.contains(row.said), qPrintable(QString(row.phis) + ": " + warnings));
        else
            QVERIFY2(!warnings.contains("Phis (%) reads"),
                     qPrintable(QString(row.phis) + ": " + warnings));
    }
    // Once the program's phis are in percent again, the warning goes.
    w->phis_text_area->setPlainText("0.3, 0.325, 0.35, 0.375");
    QTest::mouseClick(w->update_button, Qt::LeftButton);
    QVERIFY(w->warnings().join("\n").contains("Phis (%) reads 0.3"));
    // 0.3 typed is read as 0.3 % and stored as 0.3 * 0.01. The tolerance covers the inexact
    // product.
    locked(*w, [&] { QVERIFY(std::abs(w->lcsetup->step_phis[0] - 0.003) < 1e-15); });
    w->phis_text_area->setPlainText("30, 32.5, 35, 37.5");
    QTest::mouseClick(w->update_button, Qt::LeftButton);
    QVERIFY(!w->warnings().join("\n").contains("Phis (%) reads"));
}

void OptimizerWindowTest::update_start_values_with_an_empty_area_while_running() {
    auto w = open_window();
    // Small batches, so the run is quickly under way.
    w->optimizer_batch_iterations->setText("2");
    QTest::mouseClick(w->run_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->status_label->text().startsWith("Running"), 3000);
    w->phis_text_area->setPlainText("");
    // Created only after Run, so just the dialog of the failed update is counted.
    test::DialogCatcher dialogs;
    QTest::mouseClick(w->update_button, Qt::LeftButton);
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.titles[0], QStringLiteral("Error"));
    // The failed update leaves the run going.
    QVERIFY(running(*w));
    QTest::mouseClick(w->pause_button, Qt::LeftButton);
}

void OptimizerWindowTest::batch_size_texts() {
    auto w = open_window();
    // Reads the worker's batch size under the lock.
    auto batch = [&] { return locked(*w, [&] { return w->worker->batch_iterations; }); };
    w->optimizer_batch_iterations->setText("7");
    QTRY_COMPARE_WITH_TIMEOUT(batch(), 7, 3000);
    // What is not a whole number of at least 1 is not taken: the status bar
    // says so, and "Run" refuses it (a batch of 0 would run for ever doing
    // nothing, "Running, 0 iterations").
    test::DialogCatcher dialogs;
    // Letters, a fraction, zero, a negative number and empty text, each refused.
    for (const char* refused : {"abc", "2.5", "0", "-3", ""}) {
        w->optimizer_batch_iterations->setText(refused);
        QTest::qWait(1100);  // two idle refreshes
        // The worker keeps the last accepted size, 7.
        QVERIFY2(batch() == 7, refused);
        const QString status = w->statusBar()->currentMessage();
        QVERIFY2(status.contains(QStringLiteral("Batch iterations \"%1\" is not a whole number of "
                                                "at least 1: batches keep 7 iterations")
                                     .arg(refused)),
                 qPrintable(status));
        const int before = dialogs.count();
        // Run is refused with one dialog and the worker does not start.
        QTest::mouseClick(w->run_button, Qt::LeftButton);
        QVERIFY2(dialogs.count() == before + 1, refused);
        QVERIFY2(dialogs.texts.last().contains("Batch iterations must be a whole number of at "
                                               "least 1"),
                 qPrintable(dialogs.texts.last()));
        QVERIFY2(!running(*w), refused);
    }
    // A readable size again: taken, the status bar clears, and "Run" runs.
    w->optimizer_batch_iterations->setText("2");
    QTRY_COMPARE_WITH_TIMEOUT(batch(), 2, 3000);
    // Once a valid size is taken, the status bar message is cleared.
    QTRY_VERIFY_WITH_TIMEOUT(w->statusBar()->currentMessage().isEmpty(), 3000);
    test::WorkerSignal updates(w->worker->signals.get(), &OptimizerSignals::update);
    QTest::mouseClick(w->run_button, Qt::LeftButton);
    QVERIFY(updates.wait(5000));
    QTest::mouseClick(w->pause_button, Qt::LeftButton);
    // At least one batch of 2 has finished.
    QVERIFY(iterations(*w) >= 2);
}

void OptimizerWindowTest::target_switch_while_idle() {
    auto w = open_window();
    w->target_min_delay->setChecked(true);
    // The target switch reaches both optimizers at the next refresh, hence the polling.
    QTRY_VERIFY_WITH_TIMEOUT(
        locked(*w, [&] { return w->time_opt.target() == w->lcsetup->min_delay(); }), 3000);
    locked(*w, [&] { QCOMPARE(w->phi_opt.target(), w->lcsetup->min_delay()); });
    // No update has recorded a value yet, so the label still reads "0".
    QCOMPARE(w->target_label->text(), QStringLiteral("0"));
    w->target_parking->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(
        locked(*w, [&] { return w->phi_opt.target() == w->lcsetup->parking_score(); }), 3000);
}

// A batch looks at the worker's `alive` before each iteration: closing ends
// it there, instead of waiting for the rest of a large batch.
void OptimizerWindowTest::closing_while_a_batch_runs_ends_it() {
    auto w = open_window();
    // Two million iterations, far more than the test will let run.
    w->optimizer_batch_iterations->setText("2000000");
    QTRY_COMPARE_WITH_TIMEOUT(locked(*w, [&] { return w->worker->batch_iterations; }), 2000000,
                              3000);
    QTest::mouseClick(w->run_button, Qt::LeftButton);
    // Waits until the batch is actually iterating before closing.
    QTRY_VERIFY_WITH_TIMEOUT(iterations(*w) > 0, 3000);
    // Answers Discard to the save question that closing raises, so close() does not block.
    test::SaveQuestionAnswer discard(QMessageBox::Discard);
    w->close();
    // After close() returns no pool thread is active, so closing has waited for the batch to stop.
    QCOMPARE(w->threadpool.activeThreadCount(), 0);
    // The rest of the batch would have taken minutes.
    QVERIFY(iterations(*w) < 2000000);
    QVERIFY(!w->isVisible());
}

void OptimizerWindowTest::worker_failure_pauses_and_shows_once() {
    // Two switching times for three substances: the walks and diagrams work,
    // "Min delay" cannot pair them.
    auto w = open_window({{"step_times", {2, 4}}, {"step_phis", {0.3, 0.4}}});
    test::DialogCatcher dialogs;
    // Counts every change of the status bar message; exactly one change, the failure, is expected.
    QSignalSpy messages(w->statusBar(), &QStatusBar::messageChanged);
    w->target_min_delay->setChecked(true);
    // Makes sure the worker holds the Min delay target before Run.
    refreshed(*w);
    QTest::mouseClick(w->run_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->statusBar()->currentMessage().contains("TargetError"), 5000);
    // The failure appears as "Optimization paused: " followed by the error's text.
    QVERIFY(w->statusBar()->currentMessage().startsWith("Optimization paused: TargetError(\""));
    // The failure happens before any iteration is counted.
    QCOMPARE(w->status_label->text(), QStringLiteral("Paused, 0 iterations"));
    QVERIFY(!running(*w));
    QTest::qWait(1200);  // more refreshes: the message is not shown again
    QCOMPARE(messages.count(), 1);
    // The failure is shown only in the status bar, never in a dialog.
    QCOMPARE(dialogs.count(), 0);
    // The next successful update clears it.
    w->target_max_separation->setChecked(true);
    refreshed(*w);
    QTest::mouseClick(w->run_button, Qt::LeftButton);
    // The first successful update under Max separation clears the message.
    QTRY_VERIFY_WITH_TIMEOUT(w->statusBar()->currentMessage().isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(iterations(*w) > 0, 5000);
    QTest::mouseClick(w->pause_button, Qt::LeftButton);
}

void OptimizerWindowTest::display_failure_shows_once() {
    auto w = open_window();
    test::DialogCatcher dialogs;
    QSignalSpy messages(w->statusBar(), &QStatusBar::messageChanged);
    // Under a phi of 1000 % k underflows to 0, and the next switching time
    // lies behind: the walk of the diagrams cannot go on.
    w->times_text_area->setPlainText("2, 1, 6, 8");
    w->phis_text_area->setPlainText("30, 1000, 35, 37.5");
    // The update itself is accepted without a dialog; only drawing the diagrams fails.
    QTest::mouseClick(w->update_button, Qt::LeftButton);
    QCOMPARE(dialogs.count(), 0);
    QVERIFY2(w->statusBar()->currentMessage().startsWith("Display failed: WalkError(\""),
             qPrintable(w->statusBar()->currentMessage()));
    QTest::qWait(1200);
    // Despite the refreshes during the wait, the message was set only once.
    QCOMPARE(messages.count(), 1);
    w->times_text_area->setPlainText("2, 4, 6, 8");
    w->phis_text_area->setPlainText("30, 32.5, 35, 37.5");
    QTest::mouseClick(w->update_button, Qt::LeftButton);
    // A workable program clears the message, and the steps diagram has its six plottables again.
    QVERIFY(w->statusBar()->currentMessage().isEmpty());
    QCOMPARE(w->steps_canvas->plottableCount(), 6);
}

void OptimizerWindowTest::whole_session_through_the_buttons() {
    // The whole session starts from the setup window, whose Ok opens the optimizer window.
    LCSetupUI setup_window;
    setup_window.show();
    int code = -1;
    QStringList seen;
    // The optimized program is in no file: closing asks, and it is let go.
    test::SaveQuestionAnswer discard(QMessageBox::Discard);
    // Runs once QApplication::exec has started the event loop, so the clicks and closing happen
    // inside the real application loop.
    QTimer::singleShot(0, &setup_window, [&] {
        QTest::mouseClick(setup_window.ok_button, Qt::LeftButton);
        // QPointer becomes null if the window is deleted.
        QPointer<OptimizerUI> w = setup_window.optimizer_window;
        QVERIFY(w);
        w->optimizer_batch_iterations->setText("4");
        refreshed(*w);
        test::WorkerSignal updates(w->worker->signals.get(), &OptimizerSignals::update);
        QTest::mouseClick(w->run_button, Qt::LeftButton);
        // Three updates mean three batches of 4 have finished.
        for (int batch = 0; batch < 3; ++batch) QVERIFY(updates.wait(5000));
        seen << w->status_label->text();
        // Reset is synchronous, so the status is read right after the click.
        QTest::mouseClick(w->reset_button, Qt::LeftButton);
        seen << w->status_label->text();
        w->times_text_area->setPlainText("1.5, 4, 6.5, 9");
        QTest::mouseClick(w->update_button, Qt::LeftButton);
        seen << w->times_text_area->toPlainText();
        QTest::mouseClick(w->run_button, Qt::LeftButton);
        QVERIFY(updates.wait(5000));
        w->close();  // the last window: the loop ends
    });
    // exec returns once the last window has closed; 0 means a normal end.
    code = QApplication::exec();
    QCOMPARE(code, 0);
    // Exactly one save question was asked, when the optimizer window closed.
    QCOMPARE(discard.count(), 1);
    QCOMPARE(seen.size(), 3);
    QVERIFY(seen[0].startsWith("Running, "));
    QCOMPARE(seen[1], QStringLiteral("Paused, 0 iterations"));
    QCOMPARE(seen[2], QStringLiteral("1.5000, 4.0000, 6.5000, 9.0000"));
}

void OptimizerWindowTest::a_program_with_ramps_opens_optimizes_and_draws() {
    // A program with ramps, a dwell time and extra-column terms, on top of the built-in document.
    auto w = open_window({{"ramp_times", {0.5, 0.5, 1, 0}},
                          {"dwell_time", 0.4},
                          {"extra_column_time", 0.1},
                          {"plate_numbers", {3000, 3000, 3000}},
                          {"injection_sigma", 0.004},
                          {"extra_column_sigma", 0.002}});
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The steps diagram draws the program at the inlet: it holds 30 % until
    // the first switch reaches the inlet (2 + 0.4), then ramps to 32.5 %.
    auto* program = qobject_cast<QCPCurve*>(w->steps_canvas->plottable(3));
    QVERIFY(program);
    auto it = program->data()->constBegin();
    // Trace: 30 % from 0 to 2.4 (2 + 0.4 dwell), a vertex again at 2.4 where the ramp begins, then
    // 32.5 % reached at 2.9 (2.4 plus the first ramp time of 0.5).
    QCOMPARE(it->key, 0.0);
    QCOMPARE(it->value, 0.3);
    ++it;
    QCOMPARE(it->key, 2.4);
    QCOMPARE(it->value, 0.3);
    ++it;
    QCOMPARE(it->key, 2.4);
    ++it;
    QCOMPARE(it->key, 2.9);
    QVERIFY(std::abs(it->value - 0.325) < 1e-15);
    // A path bends smoothly through a ramp: more points than its events.
    auto* path = qobject_cast<QCPCurve*>(
        w->trajectory_canvas->plottable(w->trajectory_canvas->plottableCount() - 3));
    QVERIFY(path);
    QVERIFY2(path->data()->size() > 10, qPrintable(QString::number(path->data()->size())));
    // It optimizes the resolution like any other target.
    QRadioButton* resolution = nullptr;
    // The Resolution button has no member of its own, so it is found by its text.
    for (auto* b : w->findChildren<QRadioButton*>())
        if (b->text() == "Resolution") resolution = b;
    QVERIFY(resolution);
    resolution->setChecked(true);
    w->optimizer_batch_iterations->setText("2");
    refreshed(*w);
    // The starting score is read under the lock, after the refresh has handed over the Resolution
    // target.
    const double start = locked(*w, [&] { return w->lcsetup->resolution_score(); });
    test::WorkerSignal updates(w->worker->signals.get(), &OptimizerSignals::update);
    QTest::mouseClick(w->run_button, Qt::LeftButton);
    QVERIFY(updates.wait(10000));
    QTest::mouseClick(w->pause_button, Qt::LeftButton);
    // Waits until the worker is idle before reading the score, so a batch is not still changing
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(!running(*w), 5000);
    // The score after a batch must not exceed the starting score.
    QVERIFY(locked(*w, [&] { return w->lcsetup->resolution_score(); }) <= start);
    QVERIFY(w->statusBar()->currentMessage().isEmpty());
}

void OptimizerWindowTest::warnings_show_in_a_place_of_their_own() {
    // None for the built-in document: the window is as it always was.
    auto plain = open_window();
    QVERIFY(plain->warnings().isEmpty());
    // With no warnings, the Warnings group box stays hidden.
    for (auto* box : plain->findChildren<QGroupBox*>())
        if (box->title() == "Warnings") QVERIFY(!box->isVisible());
    // Phi in percent and a switch before the injection: said below the
    // panels, not in the status label, the status bar or a dialog.
    test::DialogCatcher dialogs;
    // A first phi of 0.3 among percent-like values, and a first switching time of -1.
    auto w = open_window({{"step_phis", {0.3, 32.5, 35, 37.5}}, {"step_times", {-1, 4, 6, 8}}});
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QStringList warnings = w->warnings();
    // Each warning names the field, the index and the value.
    QVERIFY2(warnings.contains("step_phis[1] is 32.5: phi is a fraction, 0.30 means 30 %"),
             qPrintable(warnings.join("\n")));
    QVERIFY(warnings.contains("step_times[0] is -1: a switch before the injection"));
    bool shown = false;
    for (auto* box : w->findChildren<QGroupBox*>())
        if (box->title() == "Warnings") shown = box->isVisible();
    QVERIFY(shown);
    // Warnings stay out of the status label, the status bar and dialogs.
    QVERIFY(!w->status_label->text().contains("phi"));
    QVERIFY(w->statusBar()->currentMessage().isEmpty());
    QCOMPARE(dialogs.count(), 0);
    // They follow the program: corrected start values clear them.
    w->times_text_area->setPlainText("1, 4, 6, 8");
    w->phis_text_area->setPlainText("30, 32.5, 35, 37.5");  // in percent, as the texts are
    w->update_button->click();
    // The warnings are recomputed from the new program; the test polls until they are gone.
    QTRY_VERIFY_WITH_TIMEOUT(w->warnings().isEmpty(), 5000);
}

void OptimizerWindowTest::back_to_setup_carries_the_program_and_target() {
    LCSetupUI setup;
    setup.show();
    // Ok is pressed on the built-in document with plate numbers added.
    setup.setup_area->setPlainText(
        QString::fromStdString(test::builtin_with({{"plate_numbers", {3000, 3000, 3000}}})));
    setup.ok_button->click();
    QPointer<OptimizerUI> w = setup.optimizer_window;
    QVERIFY(w);
    QRadioButton* resolution = nullptr;
    for (auto* b : w->findChildren<QRadioButton*>())
        if (b->text() == "Resolution") resolution = b;
    QVERIFY(resolution);
    resolution->setChecked(true);
    w->times_text_area->setPlainText("1.5, 4, 6, 8.5");
    w->phis_text_area->setPlainText("30, 33, 35, 37.5");
    w->update_button->click();
    // Back to Setup closes the optimizer window and deletes it, so the QPointer becomes null.
    test::menu_action(w.data(), "Back to Setup")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!w, 5000);  // closed, and gone
    LCSetupUI* back = nullptr;
    // The setup window opened by Back to Setup is the visible one that is not the original.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<LCSetupUI*>(top); s && s != &setup && s->isVisible()) back = s;
    QVERIFY(back);
    // The returned document carries the updated times, phi 33 % stored as the fraction 0.33, and
    // the original plate numbers.
    const auto doc = parse_json(back->setup_area->toPlainText().toStdString(), "setup");
    QCOMPARE(doc["step_times"], json({1.5, 4.0, 6.0, 8.5}));
    QCOMPARE(doc["step_phis"][1].get<double>(), 0.33);
    QCOMPARE(doc["plate_numbers"], json({3000, 3000, 3000}));
    // Ok opens the optimizer window again, on the same target.
    back->ok_button->click();
    QPointer<OptimizerUI> again = back->optimizer_window;
    QVERIFY(again);
    for (auto* b : again->findChildren<QRadioButton*>())
        if (b->text() == "Resolution") QVERIFY(b->isChecked());
    // The program came back unsaved, and is still: closing asks.
    test::SaveQuestionAnswer discard(QMessageBox::Discard);
    // close() returns true after Discard, and exactly one save question was asked.
    QVERIFY(again->close());
    QCOMPARE(discard.count(), 1);
}

void OptimizerWindowTest::unavailable_views_say_why_data() {
    // Each view: empty when it can run, else words its reason must hold
    // (and "-word" for one it must not).
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QStringList>("chromatogram");
    QTest::addColumn<QStringList>("robustness");
    QTest::addColumn<QStringList>("map");
    const QStringList plates{"plate numbers", "\"plate_numbers\"", "setup document"};
    const QStringList uncertain{"covariance or a tolerance", "\"parameter_covariances\"",
                                "\"tolerances\""};
    // The built-in document: all three views lack plate numbers, and Robustness also lacks a
    // covariance or tolerance.
    QTest::newRow("built-in") << "{}" << plates << plates + uncertain << plates;
    // Plate numbers alone enable Chromatogram and Resolution Map. Robustness still names the
    // missing uncertainty and no longer mentions plate numbers.
    QTest::newRow("plate numbers") << R"({"plate_numbers": [3000, 3000, 3000]})" << QStringList()
                                   << uncertain + QStringList{"-plate numbers"} << QStringList();
    // Tolerances alone: Robustness still needs plates, and its reason no longer asks for a
    // covariance.
    QTest::newRow("tolerances alone") << R"({"tolerances": {"step_times": 0.1}})" << plates
                                      << plates + QStringList{"-covariance"} << plates;
    // Plate numbers and tolerances together enable all three views.
    QTest::newRow("both") << R"({"plate_numbers": [3000, 3000, 3000],
                                 "tolerances": {"step_times": 0.1}})"
                          << QStringList() << QStringList() << QStringList();
}

void OptimizerWindowTest::unavailable_views_say_why() {
    QFETCH(QString, changes);
    QFETCH(QStringList, chromatogram);
    QFETCH(QStringList, robustness);
    QFETCH(QStringList, map);
    // Each row's changes are parsed as JSON and passed to the window.
    auto w = open_window(json::parse(changes.toStdString()));
    const std::pair<QString, QStringList> views[] = {
        {"Chromatogram", chromatogram}, {"Robustness", robustness}, {"Resolution Map", map}};
    for (const auto& [name, words] : views) {
        QAction* a = test::menu_action(w.get(), name);
        QVERIFY2(a, qPrintable(name));
        // An action is enabled exactly when its row expects no words.
        QCOMPARE(a->isEnabled(), words.isEmpty());
        // An action without a tooltip of its own gives its text.
        QCOMPARE(a->toolTip(), words.isEmpty() ? name : a->statusTip());
        QCOMPARE(a->statusTip().isEmpty(), words.isEmpty());
        for (const QString& word : words) {
            // The word must be present, or absent when it starts with "-".
            const bool absent = word.startsWith('-');
            QVERIFY2(a->toolTip().contains(absent ? word.mid(1) : word) != absent,
                     qPrintable(name + ": " + a->toolTip()));
        }
    }
    // The View menu shows them where the pointer rests, greyed out or not.
    QAction* robustness_action = test::menu_action(w.get(), "Robustness");
    QMenu* view = nullptr;
    // The View menu is the one holding the Robustness action; it must show tooltips.
    for (QMenu* m : w->menuBar()->findChildren<QMenu*>())
        if (m->actions().contains(robustness_action)) view = m;
    QVERIFY(view && view->toolTipsVisible());
    // When Robustness is available there is no reason to show, so the check ends here.
    if (robustness.isEmpty()) return;
    view->popup(QPoint(0, 0));
    QVERIFY(QTest::qWaitForWindowExposed(view));
    const QPoint at = view->actionGeometry(robustness_action).center();
    // A ToolTip help event at the action's centre makes the menu show the tooltip the way the
    // resting pointer would.
    QHelpEvent help(QEvent::ToolTip, at, view->mapToGlobal(at));
    QApplication::sendEvent(view, &help);
    QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), robustness_action->toolTip(), 3000);
    view->close();
}

void OptimizerWindowTest::min_delay_says_when_it_cannot_pair() {
    // Opened on two switching times for three substances: said at once.
    auto w = open_window({{"step_times", {2, 4}}, {"step_phis", {0.3, 0.4}}});
    struct Row {
        const char* times;
        const char* phis;
        bool said;
    };
    // The nullptr row checks the window as opened. Rows with 1, 3 or 4 switching times give no
    // tooltip; rows with 2 do.
    const Row rows[] = {
        {nullptr, nullptr, true},  // as opened
        {"2, 4, 6", "30, 35, 40", false},
        {"5", "30", false},  // a single switching time pairs with every substance
        {"2, 9", "30, 40", true},
        {"2, 4, 6, 8", "30, 32.5, 35, 37.5", false},
    };
    for (const Row& row : rows) {
        const QString what = row.times ? row.times : "as opened";
        if (row.times) {
            w->times_text_area->setPlainText(row.times);
            w->phis_text_area->setPlainText(row.phis);
            // Applies the row's program before its tooltip is checked.
            w->update_button->click();
        }
        // The reason why Min delay cannot pair sits in the radio button's tooltip; when it can
        // pair, the tooltip is empty.
        const QString tip = w->target_min_delay->toolTip();
        QVERIFY2(tip.isEmpty() != row.said, qPrintable(what + ": " + tip));
        if (row.said)
            QVERIFY2(tip.contains("switching times as substances (3)") &&
                         tip.contains("the program has 2"),
                     qPrintable(tip));
    }
    // Only Min delay says it.
    for (QRadioButton* b : {w->target_max_separation, w->target_parking})
        QVERIFY(b->toolTip().isEmpty());
}

void OptimizerWindowTest::targets_beyond_the_first_three_say_what_they_mean() {
    // Plate numbers, extra-column sigma and tolerances, so that the targets after the first three
    // can be computed.
    const json uncertain = {{"plate_numbers", {3000, 3000, 3000}},
                            {"extra_column_sigma", 0.002},
                            {"tolerances", {{"step_times", 0.1}, {"step_phis", 0.004}}}};
    // The run-length targets name the last peak, or the requirement their
    // program falls short of.
    const QRegularExpression meaning(
        "^(last peak \\d+\\.\\d\\d min(, Rs 1\\.5 or more in 90 % of draws)?|"
        "(smallest Rs \\d+\\.\\d\\d|peaks (\\d+\\.\\d\\d|under 0\\.01) min( or "
        "more)? after the run)( or more in 90 % of draws| in 10 % of draws)?(, 1\\.5 required)?)$");
    // Starts at index 3, past the first three targets.
    for (std::size_t i = 3; i < target_table.size(); ++i) {
        const TargetEntry& target = target_table[i];
        const QString label = QString::fromUtf8(target.label.data(), int(target.label.size()));
        // A fresh window for each target, so each starts from the same program.
        auto w = open_window(uncertain);
        // Read as the window reads them, with its setup's run time and
        // required resolution.
        const TargetScale scale{w->lcsetup->run_time, w->lcsetup->required_resolution,
                                std::nullopt};
        QRadioButton* button = nullptr;
        // The target's button is found by its label inside the optimize_target group.
        for (auto* b : w->optimize_target->findChildren<QRadioButton*>())
            if (b->text() == label) button = b;
        QVERIFY2(button, qPrintable(label));
        // Before the first run: the start program's value, in words.
        button->setChecked(true);
        refreshed(*w);
        const std::string start = locked(*w, [&] {
            // Calls the entry's score member on the setup and renders the result with target_text;
            // the label must show exactly that.
            return target_text(target.key, (w->lcsetup.get()->*target.score)(), scale);
        });
        QCOMPARE(w->target_label->text().toStdString(), start);
        QVERIFY2(meaning.match(w->target_label->text()).hasMatch(),
                 qPrintable(w->target_label->text()));
        // After a batch: the recorded value, in words.
        w->optimizer_batch_iterations->setText("1");
        refreshed(*w);
        test::WorkerSignal updates(w->worker->signals.get(), &OptimizerSignals::update);
        w->run_button->click();
        QVERIFY(updates.wait(30000));
        w->pause_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!running(*w) && w->status_label->text().startsWith("Paused"),
                                 30000);
        // A refresh after pausing brings the recorded value into the label.
        refreshed(*w);
        // The worker's recorded target is optional and must hold a value after a batch.
        const std::optional<Real> recorded = locked(*w, [&] { return w->worker->target; });
        QVERIFY(recorded);
        const QString after = w->target_label->text();
        QCOMPARE(after.toStdString(), target_text(target.key, *recorded, scale));
        QVERIFY2(meaning.match(after).hasMatch(), qPrintable(after));
        // Another target: the label keeps the value and its words until an
        // update records one of the new target, which reads as a number.
        w->target_max_separation->setChecked(true);
        refreshed(*w);
        // Switching target alone changes no text: no update has recorded a value of the new target
        // yet.
        QCOMPARE(w->target_label->text(), after);
        w->run_button->click();
        QVERIFY(updates.wait(30000));
        w->pause_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!running(*w) && w->status_label->text().startsWith("Paused"),
                                 30000);
        refreshed(*w);
        const std::optional<Real> raw = locked(*w, [&] { return w->worker->target; });
        // After a Max separation update, the label reads as format_target renders the raw recorded
        // value.
        QCOMPARE(w->target_label->text().toStdString(), format_target(raw));
    }
}

// QTEST_MAIN provides main, creates the application object the widget tests need, and runs every
// private slot.
QTEST_MAIN(OptimizerWindowTest)
#include "optimizer_window_test.moc"
