// Values that overflow or make the model degenerate, typed into the setup
// document or the start values: each row gives a working window or one
// clear error, never a hang or a crash.
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

#include "dialogs.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/optimizer_window.h"
#include "mirvane/ui/setup_window.h"
#include "worker_signal.h"

using namespace mirvane;
using json = nlohmann::ordered_json;

class BadInputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void setup_documents_data();
    void setup_documents();
    void start_values_data();
    void start_values();
};

namespace {

QString document_with(const json& changes) {
    json doc = parse_json(std::string(default_setup), "setup");
    for (const auto& item : changes.items()) doc[item.key()] = item.value();
    return QString::fromStdString(doc.dump(4));
}

json thousand_substances() {
    json names = json::array(), lw = json::object(), s = json::object();
    const json base = parse_json(std::string(default_setup), "setup");
    const char* from[] = {"A", "B", "C"};
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "S" + std::to_string(i);
        names.push_back(name);
        lw[name] = base["logkw_values"][from[i % 3]];
        s[name] = base["s_values"][from[i % 3]];
    }
    return {{"substances", names}, {"logkw_values", lw}, {"s_values", s}};
}

// Runs one batch of two iterations, pauses, and closes the window. With
// plate numbers, on the "Resolution" target with the chromatogram open.
void exercise(OptimizerUI* w) {
    // Closed on every way out: a row that fails leaves no window refreshing
    // behind it to slow the rows after it.
    const auto closer = qScopeGuard([w] {
        // The program has changed since "Ok": closing asks, and lets it go.
        test::SaveQuestionAnswer discard(QMessageBox::Discard);
        w->close();
    });
    w->optimizer_batch_iterations->setText("2");
    if (!w->lcsetup->plate_numbers.empty()) {
        for (auto* b : w->optimize_target->findChildren<QRadioButton*>())
            if (b->text() == "Resolution") b->setChecked(true);
        test::menu_action(w, "Chromatogram")->trigger();
    }
    test::WorkerSignal refreshes(w->worker->signals.get(), &OptimizerSignals::refresh);
    // A thousand substances take seconds to draw under the sanitizers on a
    // busy machine.
    QVERIFY(refreshes.wait(30000));
    test::WorkerSignal updates(w->worker->signals.get(), &OptimizerSignals::update);
    w->run_button->click();
    QVERIFY(updates.wait(60000));
    w->pause_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->status_label->text().startsWith("Paused"), 60000);
    const QString problem = w->statusBar()->currentMessage();
    qInfo("    window works; status '%s'%s%s", qPrintable(w->status_label->text()),
          problem.isEmpty() ? "" : "; status bar: ", qPrintable(problem.left(120)));
}

}  // namespace

void BadInputTest::setup_documents_data() {
    QTest::addColumn<QString>("setup");
    QTest::newRow("logkw values of 1000") << document_with(
        {{"logkw_values",
          {{"A", {1000, 1000, 1000}}, {"B", {1000, 1000, 1000}}, {"C", {1000, 1000, 1000}}}}});
    QTest::newRow("an S of 0") << document_with(
        {{"s_values",
          {{"A", {0, 0, 0}}, {"B", {101.3, 163.6, 126.3}}, {"C", {80.2, 117.1, 105.2}}}}});
    QTest::newRow("v0 of 0") << document_with({{"v0", 0}});
    QTest::newRow("run_time below the dead time") << document_with({{"run_time", 0.1}});
    QTest::newRow("a negative column length") << document_with({{"column_lengths", {5, -5, 5}}});
    QTest::newRow("zero column lengths") << document_with({{"column_lengths", {0, 0, 0}}});
    QTest::newRow("column lengths of 1e308")
        << document_with({{"column_lengths", {1e308, 1e308, 1e308}}});
    QTest::newRow("v0 of 1e308") << document_with({{"v0", 1e308}});
    QTest::newRow("switching times of 1e308")
        << document_with({{"step_times", {1e308, 1e308, 1e308, 1e308}}});
    QTest::newRow("logk_factor of 1e308") << document_with({{"logk_factor", 1e308}});
    QTest::newRow("empty substances") << document_with({{"substances", json::array()}});
    // The program's pieces at the inlet read the first phi of a program that
    // has none (a crash before).
    QTest::newRow("no substances, no program, a dwell time")
        << document_with({{"substances", json::array()},
                          {"step_phis", json::array()},
                          {"step_times", json::array()},
                          {"dwell_time", 0.5}});
    QTest::newRow("no substances, no program, no ramps")
        << document_with({{"substances", json::array()},
                          {"step_phis", json::array()},
                          {"step_times", json::array()},
                          {"ramp_times", json::array()},
                          {"plate_numbers", {3000, 3000, 3000}},
                          {"extra_column_sigma", 0.01}});
    QTest::newRow("a thousand substances") << document_with(thousand_substances());
    QTest::newRow("plate numbers of 1e308")
        << document_with({{"plate_numbers", {1e308, 1e308, 1e308}}});
    QTest::newRow("plate numbers of 1e-308")
        << document_with({{"plate_numbers", {1e-308, 1e-308, 1e-308}}});
    // k = 1 until the band meets the outlet and the front at inlet time 2,
    // where k falls to 0: the band leaves with no width.
    QTest::newRow("a band compressed to zero width")
        << document_with({{"substances", {"A"}},
                          {"column_lengths", {2}},
                          {"logkw_values", {{"A", {0}}}},
                          {"s_values", {{"A", {1}}}},
                          {"logk_factor", 1},
                          {"step_phis", {0, 1000}},
                          {"step_times", {2, 9}},
                          {"v0", 1},
                          {"plate_numbers", {800}}});
}

void BadInputTest::setup_documents() {
    QFETCH(QString, setup);
    LCSetupUI setup_window;
    setup_window.show();
    setup_window.setup_area->setPlainText(setup);
    test::DialogCatcher dialogs;
    setup_window.ok_button->click();
    QVERIFY(dialogs.count() <= 1);
    if (dialogs.count() == 1) {
        QVERIFY(!setup_window.optimizer_window);
        QVERIFY(setup_window.isVisible());
        qInfo("    one error: %s", qPrintable(dialogs.texts[0].left(160)));
        return;
    }
    QVERIFY(setup_window.optimizer_window);
    exercise(setup_window.optimizer_window);
    QCOMPARE(dialogs.count(), 0);
}

void BadInputTest::start_values_data() {
    QTest::addColumn<QString>("times");
    QTest::addColumn<QString>("phis");
    QTest::newRow("1e400") << "1e400, 4, 6, 8"
                           << "30, 32.5, 35, 37.5";
    QTest::newRow("nan") << "2, 4, 6, 8"
                         << "nan, 32.5, 35, 37.5";
    QTest::newRow("inf") << "2, inf, 6, 8"
                         << "30, 32.5, 35, 37.5";
    QTest::newRow("1e300 as a switching time") << "2, 4, 6, 1e300"
                                               << "30, 32.5, 35, 37.5";
    QTest::newRow("-1e300 % as a phi") << "2, 4, 6, 8"
                                       << "-1e300, 32.5, 35, 37.5";
}

void BadInputTest::start_values() {
    QFETCH(QString, times);
    QFETCH(QString, phis);
    LCSetupUI setup_window;
    setup_window.show();
    setup_window.ok_button->click();
    OptimizerUI* w = setup_window.optimizer_window;
    QVERIFY(w);
    w->times_text_area->setPlainText(times);
    w->phis_text_area->setPlainText(phis);
    test::DialogCatcher dialogs;
    w->update_button->click();
    QVERIFY(dialogs.count() <= 1);
    if (dialogs.count() == 1) qInfo("    one error: %s", qPrintable(dialogs.texts[0].left(160)));
    exercise(w);
    QVERIFY(dialogs.count() <= 1);
}

QTEST_MAIN(BadInputTest)
#include "bad_input_test.moc"
