// Peak widths in the optimizer window: the "Resolution" target and the
// chromatogram window, present only for a setup with plate numbers.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "dialogs.h"
#include "mirvane/base/format.h"
#include "mirvane/io/target_text.h"
#include "mirvane/setup/peaks.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/optimizer_window.h"
#include "windows.h"
#include "worker_signal.h"

using namespace mirvane;
using json = nlohmann::ordered_json;

// Each slot opens its own optimizer window from open_window with the changes it needs, so the
// slots share no state.
class ChromatogramTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void built_in_document_has_neither();
    void resolution_target_lowers_its_value();
    void chromatogram_follows_refreshes_and_the_detector();
    void late_peaks_zoom_and_the_table_as_csv();
};

namespace {

using test::open_window;

// Plate numbers for each of the three columns. These tests treat their presence as what enables
// "Resolution", "Shortest run" and the chromatogram.
const json plates = {{"plate_numbers", {3000, 3000, 3000}}};

// Reads the buttons in layout order, so a comparison of the result also checks the order. Layout
// items that are not radio buttons are skipped.
QStringList radio_texts(OptimizerUI& w) {
    QStringList texts;
    auto* box = qobject_cast<QVBoxLayout*>(w.optimize_target->layout());
    for (int i = 0; i < box->count(); ++i)
        if (auto* b = qobject_cast<QRadioButton*>(box->itemAt(i)->widget())) texts << b->text();
    return texts;
}

// Returns nullptr when no button has that text. Callers dereference the result directly, so it is
// only used for buttons that are present.
QRadioButton* radio(OptimizerUI& w, const QString& text) {
    for (auto* b : w.optimize_target->findChildren<QRadioButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Waits up to 5 s for one refresh signal from the worker. A missed signal fails the test through
// QVERIFY inside this helper.
void refreshed(OptimizerUI& w) {
    test::WorkerSignal refreshes(w.worker->signals.get(), &OptimizerSignals::refresh);
    QVERIFY(refreshes.wait(5000));
}

// Reads column c of every row. Every cell in the column must hold an item.
QStringList column(QTableWidget* table, int c) {
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) out << table->item(r, c)->text();
    return out;
}

}  // namespace

// The built-in document has no plate numbers, so it gets only three targets and a disabled
// Chromatogram action, and no window is created.
void ChromatogramTest::built_in_document_has_neither() {
    auto w = open_window(json::object());
    QCOMPARE(radio_texts(*w), (QStringList{"Max separation", "Min delay", "Parking"}));
    QAction* view = test::menu_action(w.get(), "Chromatogram");
    QVERIFY(view);
    QVERIFY(!view->isEnabled());
    QVERIFY(!w->chromatogram_window());
}

void ChromatogramTest::resolution_target_lowers_its_value() {
    auto w = open_window(plates);
    // "Resolution" and "Shortest run" are appended after the three built-in targets, in that
    // order.
    QCOMPARE(radio_texts(*w),
             (QStringList{"Max separation", "Min delay", "Parking", "Resolution", "Shortest run"}));
    // The score of the starting program, taken before the target changes or anything runs.
    const double start = w->lcsetup->resolution_score();
    radio(*w, "Resolution")->setChecked(true);
    w->optimizer_batch_iterations->setText("5");
    refreshed(*w);
    {
        // The worker shares these values across threads, so they are read under its lock.
        OptimizerLocker locker(w->worker->lock);
        QCOMPARE(w->phi_opt.target(), start);
    }
    test::WorkerSignal updates(w->worker->signals.get(), &OptimizerSignals::update);
    w->run_button->click();
    QVERIFY(updates.wait(10000));
    // Two updates, so the batch of 5 iterations has had time to improve on the start.
    QVERIFY(updates.wait(10000));
    w->pause_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->status_label->text().startsWith("Paused"), 10000);
    // After the pause, the worker's best value must have fallen, and the setup must hold the
    // program that scores it.
    OptimizerLocker locker(w->worker->lock);
    QVERIFY(w->worker->target);
    const double reached = *w->worker->target;
    QVERIFY2(reached < start, qPrintable(QString("%1 -> %2").arg(start).arg(reached)));
    QCOMPARE(w->lcsetup->resolution_score(), reached);
    // The label says it in words.
    QCOMPARE(w->target_label->text().toStdString(), target_text("resolution", reached));
}

void ChromatogramTest::chromatogram_follows_refreshes_and_the_detector() {
    auto w = open_window(plates);
    QAction* view = test::menu_action(w.get(), "Chromatogram");
    QVERIFY(view && view->isEnabled());
    view->trigger();
    ChromatogramWindow* c = w->chromatogram_window();
    QVERIFY(c && c->isVisible());
    auto* table = c->findChild<QTableWidget*>();
    auto* detector = c->findChild<QComboBox*>();
    QVERIFY(table && detector);
    // One entry per column outlet. The default is the last entry, the end of the chain.
    QCOMPARE(detector->count(), 3);
    QCOMPARE(detector->currentText(), QStringLiteral("Outlet of column 3 (end of the chain)"));

    // The built-in program: A, B, C in order; the table matches the peaks.
    QCOMPARE(column(table, 0), (QStringList{"A", "B", "C"}));
    // The same retention times as the warnings tests give for A, B and C.
    QCOMPARE(column(table, 1), (QStringList{"4.4740", "6.2131", "7.0694"}));
    QCOMPARE(column(table, 2), (QStringList{"0.006115", "0.001021", "0.015916"}));
    const QString rs_bc = table->item(1, 3)->text();
    // Rs to the next peak sits in the earlier peak's row. The last row is empty because C has no
    // next peak.
    QCOMPARE(rs_bc, QString::fromStdString(format_fixed(25.2796167273, 2)));
    QCOMPARE(table->item(2, 3)->text(), QString());
    bool critical = false;
    for (auto* label : c->findChildren<QLabel*>())
        critical = critical || label->text() == "Critical pair: B and C (Rs 25.28)";
    QVERIFY(critical);
    // Only the three peak labels appear, with no "end of run" mark, because every peak here leaves
    // within the run.
    QCOMPARE(c->canvas().itemCount(), 3);  // the three labels
    QCOMPARE(c->canvas().xAxis->label(), QStringLiteral("Time (min)"));

    // A detector between columns 1 and 2 sees other times and widths.
    detector->setCurrentIndex(0);
    // Index 0 is the outlet of column 1. predict_peaks with detector 0 must give the same first
    // substance as the table.
    QVERIFY(column(table, 1) != (QStringList{"4.4740", "6.2131", "7.0694"}));
    const auto first_outlet = predict_peaks(*w->lcsetup, 0);
    QCOMPARE(table->item(0, 0)->text(), QString::fromStdString(first_outlet[0].name));
    // Back to the end of the chain, so the table compared below shows the final outlet.
    detector->setCurrentIndex(2);

    // Running changes the program; the next refresh redraws the window.
    const QStringList before = column(table, 1);
    // Three iterations per batch, then a wait for the refresh that the new batch size brings.
    w->optimizer_batch_iterations->setText("3");
    refreshed(*w);
    test::WorkerSignal updates(w->worker->signals.get(), &OptimizerSignals::update);
    w->run_button->click();
    QVERIFY(updates.wait(10000));
    w->pause_button->click();
    // The batch in progress ends with its own refresh; until then a refresh
    // of an earlier program may already have changed the table.
    auto shows_the_program = [&] {
        // The table is right only once the worker has stopped and shows A's current time formatted
        // to 4 decimals, as the table does.
        OptimizerLocker locker(w->worker->lock);
        const auto rts = w->lcsetup->predict_rts();
        return !w->worker->running &&
               column(table, 1).contains(QString::fromStdString(format_fixed(rts.at("A"), 4)));
    };
    QTRY_VERIFY_WITH_TIMEOUT(shows_the_program(), 10000);
    QVERIFY(column(table, 1) != before);

    // Rs below 1.5 in red, and the pair named.
    ChromatogramWindow alone;
    // A standalone window with one column. show_peaks takes name, time and sigma per peak, then
    // the run end.
    alone.set_columns(1);
    // P and Q are 0.5 min apart with sigma 0.5 each, which gives Rs 0.25, below 1.5. Q and R are
    // 7.5 min apart with narrow R, so Q's Rs is not red.
    alone.show_peaks({{"P", 1.0, 0.5}, {"Q", 1.5, 0.5}, {"R", 9.0, 0.1}}, 10.0);
    auto* alone_table = alone.findChild<QTableWidget*>();
    QCOMPARE(alone_table->item(0, 3)->text(), QStringLiteral("0.25"));
    QCOMPARE(alone_table->item(0, 3)->foreground().color(), QColor(Qt::red));
    QVERIFY(alone_table->item(1, 3)->foreground().color() != QColor(Qt::red));
    bool named = false;
    for (auto* label : alone.findChildren<QLabel*>())
        named = named || label->text() == "Critical pair: P and Q (Rs 0.25)";
    QVERIFY(named);

    // Closing the optimizer window closes it too.
    QPointer<ChromatogramWindow> watched(c);
    // QPointer becomes null if the chromatogram is deleted, so either deletion or hiding counts as
    // closed.
    w->close();
    QVERIFY(!watched || !watched->isVisible());
}

void ChromatogramTest::late_peaks_zoom_and_the_table_as_csv() {
    // C leaves after a run of 6.5 min: the axis reaches it, the end of the
    // run is marked, the table says so.
    auto w = open_window({{"plate_numbers", {3000, 3000, 3000}}, {"run_time", 6.5}});
    test::menu_action(w.get(), "Chromatogram")->trigger();
    ChromatogramWindow* c = w->chromatogram_window();
    QVERIFY(c);
    QCPAxis* x = c->canvas().xAxis;
    // The axis reaches past C's 7.0694 min even though the run ends at 6.5.
    QVERIFY2(x->range().upper > 7.0694, qPrintable(QString::number(x->range().upper)));
    bool marked = false;
    for (int i = 0; i < c->canvas().itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(c->canvas().item(i)))
            marked = marked || t->text() == "end of run";
    QVERIFY(marked);
    auto* table = c->findChild<QTableWidget*>();
    // Only C, the late peak, carries a note.
    QCOMPARE(column(table, 4), (QStringList{"", "", "after the run"}));
    // Labels of close peaks do not overlap.
    ChromatogramWindow close_peaks;
    close_peaks.set_columns(1);
    // A fixed size and an exposed window give the labels real pixel positions to compare.
    close_peaks.resize(600, 600);
    close_peaks.show();
    QVERIFY(QTest::qWaitForWindowExposed(&close_peaks));
    // Peaks 0.01 min apart would put their labels on top of each other unless they are moved
    // apart.
    close_peaks.show_peaks({{"Alpha", 5.0, 0.02}, {"Beta", 5.01, 0.02}, {"Gamma", 5.02, 0.02}},
                           10.0);
    std::vector<QRectF> rects;
    for (int i = 0; i < close_peaks.canvas().itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(close_peaks.canvas().item(i)))
            rects.emplace_back(t->topLeft->pixelPosition(), t->bottomRight->pixelPosition());
    // Three text items and no end-of-run mark, because the run ends at 10 and every peak is at
    // about 5.
    QCOMPARE(rects.size(), std::size_t(3));
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j)
            QVERIFY2(!rects[i].intersects(rects[j]), "labels overlap");
    // A zoomed range stays through refreshes until a double click.
    QVERIFY(c->canvas().interactions().testFlag(QCP::iRangeZoom));
    QVERIFY(c->canvas().interactions().testFlag(QCP::iRangeDrag));
    // One wheel notch (angle delta 120) at the centre zooms in. The zoomed size must survive a
    // refresh and grow back after a double click.
    QPoint centre = c->canvas().rect().center();
    QWheelEvent wheel(centre, c->canvas().mapToGlobal(centre), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&c->canvas(), &wheel);
    const double zoomed = x->range().size();
    refreshed(*w);
    QCOMPARE(x->range().size(), zoomed);
    QTest::mouseDClick(&c->canvas(), Qt::LeftButton, Qt::NoModifier, centre);
    QVERIFY(x->range().size() > zoomed);
    // The table as CSV.
    QTemporaryDir dir;
    // lines[3] is C's row, after the header and the rows for A and B. Its rs_to_next is empty
    // because C is the last peak.
    c->export_table(dir.filePath("peaks.csv"));
    QFile file(dir.filePath("peaks.csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    QCOMPARE(lines[0], QStringLiteral("substance,retention_time_min,sigma_min,rs_to_next,note"));
    QVERIFY2(lines[3].startsWith("C,7.0694,0.015916,,after the run"), qPrintable(lines[3]));
}

// Creates the application and runs the four slots in order.
QTEST_MAIN(ChromatogramTest)
#include "chromatogram_test.moc"
