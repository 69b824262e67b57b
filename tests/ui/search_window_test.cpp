// "Optimize > Find Best Program…" in the optimizer window: a search to the
// end, a cancelled one, a failing one, and closing the window during one.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

#include "dialogs.h"
#include "mirvane/io/target_text.h"
#include "mirvane/io/texts.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/optimizer_window.h"
#include "windows.h"
#include "worker_signal.h"

using namespace mirvane;
using json = nlohmann::ordered_json;

class SearchWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void search_to_the_end_sets_the_start_values();
    void cancel_keeps_the_best_so_far();
    void a_failing_start_shows_in_the_dialog();
    void closing_the_window_during_a_search();
    void cancel_or_close_during_the_first_sample();
    void the_target_label_shows_what_the_search_reported();
    void two_substances_alike_are_named_as_the_reason();
};

namespace {

using test::open_window;

// Opens the dialog through the menu and starts a search of `budget`.
SearchDialog* start(OptimizerUI& w, int budget) {
    test::menu_action(&w, "Find Best Program…")->trigger();
    SearchDialog* d = w.search_dialog();
    if (!d) return nullptr;
    d->findChild<QSpinBox*>()->setValue(budget);
    for (auto* b : d->findChildren<QPushButton*>())
        if (b->text() == "Start") b->click();
    return d;
}

QString message(SearchDialog* d) {
    QString all;
    for (auto* label : d->findChildren<QLabel*>()) all += label->text() + "\n";
    return all;
}

void click(SearchDialog* d, const QString& text) {
    for (auto* b : d->findChildren<QPushButton*>())
        if (b->text() == text) b->click();
}

bool running(OptimizerUI& w) {
    OptimizerLocker locker(w.worker->lock);
    return w.worker->running;
}

}  // namespace

void SearchWindowTest::search_to_the_end_sets_the_start_values() {
    auto w = open_window();
    w->run_button->click();
    SearchDialog* d = start(*w, 3000);
    QVERIFY(d && d->isVisible());
    QVERIFY(!running(*w));  // starting paused the worker
    QVERIFY(message(d).contains("Max separation"));
    QTRY_VERIFY_WITH_TIMEOUT(message(d).contains("Done"), 60000);
    const int spent = d->findChild<QProgressBar*>()->value();
    QVERIFY2(spent > 2900 && spent <= 3000, qPrintable(QString::number(spent)));
    // The texts, the setup and both optimizers' start values hold the new
    // program; the worker stands reset.
    OptimizerLocker locker(w->worker->lock);
    const RealVector times = w->lcsetup->step_times, phis = w->lcsetup->step_phis;
    QCOMPARE(w->time_opt.start_value, times);
    QCOMPARE(w->phi_opt.start_value, phis);
    QCOMPARE(w->times_text_area->toPlainText(), QString::fromStdString(format_times(times)));
    QCOMPARE(w->phis_text_area->toPlainText(), QString::fromStdString(format_phis(phis)));
    QVERIFY(w->lcsetup->max_separation() <= 1e-9);
    QCOMPARE(w->worker->iterations, 0LL);
    QVERIFY(!w->worker->running);
}

void SearchWindowTest::cancel_keeps_the_best_so_far() {
    auto w = open_window();
    const double start_value = w->lcsetup->max_separation();
    SearchDialog* d = start(*w, 100000000);
    QVERIFY(d);
    QTRY_VERIFY_WITH_TIMEOUT(d->findChild<QProgressBar*>()->value() > 0, 30000);
    // The search works on its own copy: the optimizer lock stays free.
    QVERIFY(w->worker->lock.tryLock(100));
    w->worker->lock.unlock();
    click(d, "Cancel");
    QTRY_VERIFY_WITH_TIMEOUT(message(d).contains("Cancelled"), 30000);
    OptimizerLocker locker(w->worker->lock);
    QVERIFY(w->lcsetup->max_separation() < start_value);
    QCOMPARE(w->time_opt.start_value, w->lcsetup->step_times);
}

void SearchWindowTest::a_failing_start_shows_in_the_dialog() {
    // "Min delay" cannot pair two switching times with three substances.
    auto w = open_window({{"step_times", {2, 9}}, {"step_phis", {0.3, 0.4}}});
    w->target_min_delay->setChecked(true);
    const QString before = w->times_text_area->toPlainText();
    test::DialogCatcher dialogs;
    SearchDialog* d = start(*w, 1000);
    QVERIFY(d);
    QTRY_VERIFY_WITH_TIMEOUT(message(d).contains("TargetError"), 30000);
    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(w->times_text_area->toPlainText(), before);
}

void SearchWindowTest::closing_the_window_during_a_search() {
    auto w = open_window();
    SearchDialog* d = start(*w, 100000000);
    QVERIFY(d);
    QTRY_VERIFY_WITH_TIMEOUT(d->findChild<QProgressBar*>()->value() > 0, 30000);
    QElapsedTimer timer;
    timer.start();
    w->close();  // stops the search first, then the worker
    QVERIFY(!w->isVisible());
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    w.reset();
}

void SearchWindowTest::cancel_or_close_during_the_first_sample() {
    // 600 numbers to search and a large budget: the stop lands in the
    // first random sample, before or just after the first report.
    json times = json::array(), phis = json::array();
    for (int i = 0; i < 300; ++i) {
        times.push_back(0.03 * i);
        phis.push_back(0.3 + 0.0003 * i);
    }
    const json large = {{"step_times", times}, {"step_phis", phis}};
    for (int round = 0; round < 4; ++round) {
        const bool after_a_report = round % 2 == 1;
        auto w = open_window(large);
        SearchDialog* d = start(*w, 100000000);
        QVERIFY(d);
        if (after_a_report)
            QTRY_VERIFY_WITH_TIMEOUT(d->findChild<QProgressBar*>()->value() > 0, 30000);
        click(d, "Cancel");
        QTRY_VERIFY2_WITH_TIMEOUT(message(d).contains("Cancelled"), qPrintable(message(d)), 30000);
        w.reset();

        w = open_window(large);
        d = start(*w, 100000000);
        QVERIFY(d);
        if (after_a_report)
            QTRY_VERIFY_WITH_TIMEOUT(d->findChild<QProgressBar*>()->value() > 0, 30000);
        w->close();
        QVERIFY(!w->isVisible());
        w.reset();
    }
}

void SearchWindowTest::the_target_label_shows_what_the_search_reported() {
    auto w = open_window({{"plate_numbers", {3000, 3000, 3000}}});
    for (auto* b : w->optimize_target->findChildren<QRadioButton*>())
        if (b->text() == "Resolution") b->setChecked(true);
    // A value recorded before, which the search's then replaces.
    w->optimizer_batch_iterations->setText("1");
    test::WorkerSignal refreshes(w->worker->signals.get(), &OptimizerSignals::refresh);
    QVERIFY(refreshes.wait(5000));
    test::WorkerSignal updates(w->worker->signals.get(), &OptimizerSignals::update);
    w->run_button->click();
    QVERIFY(updates.wait(10000));
    SearchDialog* d = start(*w, 2000);
    QVERIFY(d);
    QTRY_VERIFY_WITH_TIMEOUT(message(d).contains("Done"), 60000);
    // "Best value" in the dialog and the window's target say the same words.
    const QString shown = w->target_label->text();
    QVERIFY2(shown.startsWith("smallest Rs ") || shown.startsWith("peaks "), qPrintable(shown));
    QVERIFY2(message(d).split('\n').contains(shown), qPrintable(message(d) + " / " + shown));
    {
        OptimizerLocker locker(w->worker->lock);
        QCOMPARE(shown,
                 QString::fromStdString(target_text("resolution", w->lcsetup->resolution_score())));
    }
    // Idle refreshes keep it.
    QVERIFY(refreshes.wait(5000));
    QVERIFY(refreshes.wait(5000));
    QCOMPARE(w->target_label->text(), shown);
}

// A search cannot separate two substances with the same retention: the
// dialog names both and says so, in place of a bare "Done"; the window's
// warnings say it from the start.
void SearchWindowTest::two_substances_alike_are_named_as_the_reason() {
    const json lw = {36.8, 44.3, 34.3}, sv = {109.1, 129.4, 96.4};
    auto w = open_window({{"logkw_values", {{"A", lw}, {"B", {35.1, 57.5, 46}}, {"C", lw}}},
                          {"s_values", {{"A", sv}, {"B", {101.3, 163.6, 126.3}}, {"C", sv}}},
                          {"plate_numbers", {3000, 3000, 3000}},
                          {"extra_column_sigma", 0.002}});
    const QString said = QStringLiteral("ubstances 'A' and 'C' have the same retention parameters");
    QVERIFY2(w->warnings().join("\n").contains(said), qPrintable(w->warnings().join("\n")));
    for (auto* b : w->optimize_target->findChildren<QRadioButton*>())
        if (b->text() == "Resolution") b->setChecked(true);
    SearchDialog* d = start(*w, 500);
    QVERIFY(d);
    QTRY_VERIFY_WITH_TIMEOUT(message(d).contains("Done"), 60000);
    QVERIFY2(message(d).contains(said), qPrintable(message(d)));
    QVERIFY2(message(d).contains("no program separates them"), qPrintable(message(d)));
    QVERIFY2(!message(d).contains("Done: the best program is the new start."),
             qPrintable(message(d)));
}

QTEST_MAIN(SearchWindowTest)
#include "search_window_test.moc"
