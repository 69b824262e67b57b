// The windows of the hardware section: "Tools > Column Chain…" in the setup
// window, as a user types into it, and "View > Pressure" in the optimizer
// window.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "dialogs.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/io/project.h"
#include "mirvane/setup/targets.h"
#include "mirvane/ui/column_chain_dialog.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/optimizer_window.h"
#include "mirvane/ui/resolution_map_window.h"
#include "mirvane/ui/setup_window.h"

using namespace mirvane;
using json = nlohmann::ordered_json;

namespace {

// Opens the dialog as the menu does; null if it did not open.
ColumnChainDialog* open_dialog(LCSetupUI& w) {
    // Returns null when the menu has no such action, so each test fails at its own QVERIFY instead
    // of crashing on the trigger.
    QAction* a = test::menu_action(&w, "Column Chain…");
    if (!a) return nullptr;
    a->trigger();
    // The dialog object can exist while hidden, for example after the menu found a setup text that
    // does not parse, so only a visible dialog counts as opened.
    ColumnChainDialog* d = w.column_chain_dialog();
    return d && d->isVisible() ? d : nullptr;
}

// Each helper finds a child by its object name. Column 0 of the table is the length and column 1
// the inner diameter, by the texts typed and the problems named below.
QTableWidget* table(ColumnChainDialog* d) {
    return d->findChild<QTableWidget*>(QStringLiteral("columns"));
}
QLineEdit* field(ColumnChainDialog* d, const char* name) {
    return d->findChild<QLineEdit*>(QString::fromLatin1(name));
}
// The problem label is empty while every value reads, and otherwise holds one message naming the
// member by its document path.
QString problem(ColumnChainDialog* d) {
    return d->findChild<QLabel*>(QStringLiteral("problem"))->text();
}
// Ok is disabled while a problem stands; several tests check this button's state.
QPushButton* ok(ColumnChainDialog* d) {
    return d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// Types `text` into cell (row, column) as a user does: a double click
// opens the editor, the old text is selected and replaced key by key, and
// `each` runs after every key.
void type_into(QTableWidget* t, int row, int column, const QString& text,
               const std::function<void(const QString&)>& each = {}) {
    // Making the cell current and then editing it opens a line editor inside the table's viewport,
    // which the loop below looks for.
    t->setCurrentCell(row, column);
    t->editItem(t->item(row, column));
    // The open editor: those of cells before are hidden, deleted later.
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : t->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) editor = e;
    // QVERIFY returns from type_into only, so a missing editor records a failure while the calling
    // test goes on.
    QVERIFY(editor);
    // Selecting the old text first makes the first key replace it: a cell holding "4.6" reads "2"
    // after the key "2", not "4.62".
    editor->selectAll();
    QString typed;
    for (const QChar c : text) {
        // One key at a time, so `each` sees every text on the way, such as "2", "2." and "2.1",
        // with the dialog updated after each.
        QTest::keyClicks(editor, QString(c));
        typed += c;
        if (each) each(typed);
    }
    // Return commits the editor, so the table item holds the new text when type_into returns.
    QTest::keyClick(editor, Qt::Key_Return);
}

// The built-in setup document with its columns in laboratory units.
json hardware_document(const json& hardware_changes = json::object()) {
    // Without column_lengths and v0 the setup can take them only from the hardware section;
    // ok_writes_the_hardware_section checks that v0 and the lengths are derived from it.
    json doc = parse_json(std::string(default_setup), "setup");
    doc.erase("column_lengths");
    doc.erase("v0");
    const json column = {{"length", 150}, {"inner_diameter", 4.6}, {"particle_size", 5}};
    // Three equal columns of 150 mm and 4.6 mm at 1 mL/min, about 1.595 mL and 1.595 min of
    // hold-up each.
    doc["hardware"] = {{"flow", 1.0}, {"columns", {column, column, column}}};
    // Changes replace or add top-level keys of the hardware section only: {"max_pressure", 400}
    // adds the limit and keeps the three columns.
    for (const auto& item : hardware_changes.items()) doc["hardware"][item.key()] = item.value();
    return doc;
}

// By default the window holds an empty Project; the map test passes true because it saves the
// project and reads the setup back.
std::unique_ptr<OptimizerUI> open_window(const json& doc, bool with_documents = false) {
    auto setup = std::make_unique<LCSetup>(lcsetup_from_json(doc));
    auto [phi_opt, time_opt] = setup->optimizers(
        parse_json(std::string(default_optimizer_parameters), "optimizer parameters"));
    auto w =
        std::make_unique<OptimizerUI>(std::move(setup), std::move(phi_opt), std::move(time_opt),
                                      with_documents ? Project{doc, std::nullopt, {}} : Project{});
    w->show();
    return w;
}

}  // namespace

// Each private slot is one test case, run in the order declared, and each makes its own windows.
class HardwareWindowsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_dialog_starts_from_the_document();
    void hold_up_times_follow_the_typing();
    void a_value_that_does_not_read_is_named_and_ok_refused();
    void ok_writes_the_hardware_section();
    void columns_are_added_and_removed();
    void cancel_changes_nothing_and_a_bad_text_is_said_first();
    void view_pressure_draws_the_run_and_the_limit();
    void a_program_over_the_limit_reads_as_the_excess();
    void the_map_moves_flow_and_temperature_and_shades_the_limit();
};

void HardwareWindowsTest::the_dialog_starts_from_the_document() {
    LCSetupUI w;
    w.show();
    ColumnChainDialog* d = open_dialog(w);
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("Column Chain"));
    // One usual column per entry of column_lengths, at 1 mL/min: 0.64 x pi
    // (4.6 mm)^2 / 4 x 150 mm = 1.595 mL, 1.595 min each.
    QCOMPARE(table(d)->rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(d->hold_up_text(row), QStringLiteral("1.595 mL, 1.595 min"));
    QVERIFY2(d->chain_text().contains(QStringLiteral("4.786 mL, hold-up time 4.786 min")),
             qPrintable(d->chain_text()));
    // The built-in setup has no hardware section, so the flow, temperature and empty pressure
    // limit here are the dialog's own starting values.
    QCOMPARE(field(d, "flow")->text(), QStringLiteral("1"));
    QCOMPARE(field(d, "temperature")->text(), QStringLiteral("25"));
    QCOMPARE(field(d, "max_pressure")->text(), QString());
    QCOMPARE(problem(d), QString());
    QVERIFY(ok(d)->isEnabled());
    // Closing the dialog lets the next open_dialog fill it again from the setup text as it then
    // is.
    d->reject();

    // A document with a section of its own fills the dialog from it.
    w.setup_area->setPlainText(QString::fromStdString(document_text(
        hardware_document({{"organic", "methanol"}, {"max_pressure", 600}, {"flow", 0.4}}))));
    d = open_dialog(w);
    QVERIFY(d);
    QCOMPARE(d->findChild<QComboBox*>(QStringLiteral("organic"))->currentText(),
             QStringLiteral("methanol"));
    QCOMPARE(field(d, "max_pressure")->text(), QStringLiteral("600"));
    // Same volume, slower flow: 1.5954 mL / 0.4 mL/min = 3.9886 min, shown as 3.989.
    QCOMPARE(d->hold_up_text(0), QStringLiteral("1.595 mL, 3.989 min"));
    d->reject();
}

void HardwareWindowsTest::hold_up_times_follow_the_typing() {
    LCSetupUI w;
    w.show();
    ColumnChainDialog* d = open_dialog(w);
    QVERIFY(d);
    // A 2.1 mm column of 100 mm first, then a 4.6 mm one: each shows its
    // own hold-up time while the digits are typed.
    QStringList seen;
    // Row 0, column 1 is the first column's inner diameter; the callback records the hold-up text
    // after every key.
    type_into(table(d), 0, 1, QStringLiteral("2.1"),
              [&](const QString&) { seen << d->hold_up_text(0); });
    // "2", "2.", "2.1" mm at 150 mm: 0.302, 0.302, 0.3325 mL.
    QCOMPARE(seen,
             (QStringList{"0.302 mL, 0.302 min", "0.302 mL, 0.302 min", "0.333 mL, 0.333 min"}));
    // Column 0 is the length, so the first column becomes 2.1 mm by 100 mm.
    type_into(table(d), 0, 0, QStringLiteral("100"));
    // 0.64 x pi (2.1 mm)^2 / 4 x 100 mm = 0.2217 mL.
    QCOMPARE(d->hold_up_text(0), QStringLiteral("0.222 mL, 0.222 min"));
    // The second column keeps 4.6 mm by 150 mm and its 1.595 mL.
    QCOMPARE(d->hold_up_text(1), QStringLiteral("1.595 mL, 1.595 min"));
    // The flow halves: every time doubles, as it is typed.
    field(d, "flow")->selectAll();
    QTest::keyClicks(field(d, "flow"), QStringLiteral("0.5"));
    // 0.2217 mL / 0.5 mL/min = 0.443 min.
    QCOMPARE(d->hold_up_text(0), QStringLiteral("0.222 mL, 0.443 min"));
    // 1.5954 mL / 0.5 mL/min = 3.1908 min, shown as 3.191.
    QCOMPARE(d->hold_up_text(1), QStringLiteral("1.595 mL, 3.191 min"));
    // The chain sums the rows: 0.2217 + 1.5954 + 1.5954 = 3.4125 mL, 3.413, and twice that in
    // minutes, 6.825.
    QVERIFY2(d->chain_text().startsWith(QStringLiteral("Chain: 3.413 mL, hold-up time 6.825 min")),
             qPrintable(d->chain_text()));
    d->reject();
}

void HardwareWindowsTest::a_value_that_does_not_read_is_named_and_ok_refused() {
    LCSetupUI w;
    w.show();
    ColumnChainDialog* d = open_dialog(w);
    QVERIFY(d);
    type_into(table(d), 1, 1, QStringLiteral("abc"));
    QCOMPARE(problem(d),
             QStringLiteral("'hardware.columns[1].inner_diameter' must be a number, not \"abc\""));
    // A row that does not read shows no hold-up, and the chain shows a dash, because one bad value
    // leaves no total.
    QCOMPARE(d->hold_up_text(1), QString());
    QCOMPARE(d->chain_text(), QStringLiteral("Chain: —"));
    QVERIFY(!ok(d)->isEnabled());
    d->accept();  // as Return would
    // accept() is refused while a problem stands, so the dialog stays open.
    QVERIFY(d->isVisible());
    type_into(table(d), 1, 1, QStringLiteral("4.6"));
    QCOMPARE(problem(d), QString());
    // Out of range: named by the same member names as the document's.
    field(d, "flow")->setText(QStringLiteral("0"));
    QCOMPARE(problem(d),
             QStringLiteral("'hardware.flow' must be a positive, finite number, not 0.0"));
    // The flow goes back to a valid value so that the porosity message below is the only problem
    // left.
    field(d, "flow")->setText(QStringLiteral("1"));
    // Column 3 is the total porosity, which must lie strictly between 0 and 1.
    type_into(table(d), 2, 3, QStringLiteral("1.2"));
    QCOMPARE(problem(d), QStringLiteral("'hardware.columns[2].total_porosity' must be above 0 and "
                                        "below 1, not 1.2"));
    d->reject();
}

void HardwareWindowsTest::ok_writes_the_hardware_section() {
    LCSetupUI w;
    w.show();
    // The text replacement adds a dwell time of 0.5 min just before the end_phi member, so the
    // dialog starts from a document that has one.
    w.setup_area->setPlainText(w.setup_area->toPlainText().replace(
        QStringLiteral("\"end_phi\""), QStringLiteral("\"dwell_time\": 0.5, \"end_phi\"")));
    ColumnChainDialog* d = open_dialog(w);
    QVERIFY(d);
    // The dwell time stays as it was, as a volume at 1 mL/min.
    QCOMPARE(field(d, "dwell_volume")->text(), QStringLiteral("0.5"));
    type_into(table(d), 0, 1, QStringLiteral("2.1"));
    type_into(table(d), 0, 2, QStringLiteral("1.7"));
    field(d, "max_pressure")->setText(QStringLiteral("600"));
    // Index 1 of the organic combo is methanol, as the written section shows below.
    d->findChild<QComboBox*>(QStringLiteral("organic"))->setCurrentIndex(1);
    // Clicking the button, not calling accept(), also checks that Ok is enabled after the edits.
    QTest::mouseClick(ok(d), Qt::LeftButton);
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Accepted));

    // ordered_json keeps the written order: hardware stands second, and dwell_time has left the
    // top level, its value now dwell_volume inside the section.
    const json doc = parse_json(w.setup_area->toPlainText().toStdString(), "setup");
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    QCOMPARE(keys, (std::vector<std::string>{"substances", "hardware", "logkw_values", "s_values",
                                             "logk_factor", "max_logk", "step_phis", "step_times",
                                             "end_phi", "run_time"}));
    QCOMPARE(doc["hardware"]["organic"], json("methanol"));
    QCOMPARE(doc["hardware"]["max_pressure"], json(600.0));
    QCOMPARE(doc["hardware"]["dwell_volume"], json(0.5));
    QCOMPARE(doc["hardware"]["columns"][0]["inner_diameter"], json(2.1));
    QVERIFY(w.has_unsaved_changes());
    // What it wrote builds, in the walk's frame.
    const LCSetup s = lcsetup_from_json(doc);
    QCOMPARE(s.v0, 1.0);
    // 0.64 x pi x (2.1 mm)^2 / 4 x 150 mm = 332.5 mm^3, 0.3325 mL; with v0 at 1.0 that is the
    // first column's length.
    QVERIFY(std::abs(s.column_lengths[0] - 0.64 * M_PI * 2.1 * 2.1 / 4 * 150 * 1e-3) < 1e-15);
    QCOMPARE(s.instrument.dwell_time, 0.5);
    // And it opens the optimizer window.
    test::DialogCatcher dialogs;
    QTest::mouseClick(w.ok_button, Qt::LeftButton);
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(w.optimizer_window);
    // The window now holds unsaved changes, so closing asks; the answer is Discard.
    test::SaveQuestionAnswer discard(QMessageBox::Discard);
    w.optimizer_window->close();
}

void HardwareWindowsTest::columns_are_added_and_removed() {
    LCSetupUI w;
    w.show();
    ColumnChainDialog* d = open_dialog(w);
    QVERIFY(d);
    // The last column is made 50 mm so that its copy can be told from the 150 mm columns.
    type_into(table(d), 2, 0, QStringLiteral("50"));
    auto* add = d->findChild<QPushButton*>(QStringLiteral("add_column"));
    auto* remove = d->findChild<QPushButton*>(QStringLiteral("remove_column"));
    QTest::mouseClick(add, Qt::LeftButton);
    // A copy of the last column.
    QCOMPARE(table(d)->rowCount(), 4);
    QCOMPARE(table(d)->item(3, 0)->text(), QStringLiteral("50"));
    QCOMPARE(d->hold_up_text(3), d->hold_up_text(2));
    QCOMPARE(d->hardware().columns.size(), 4u);
    // The current row chooses which column Remove deletes: row 0 goes, the others move up and the
    // copy of 50 mm is row 2.
    table(d)->setCurrentCell(0, 0);
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(table(d)->rowCount(), 3);
    QCOMPARE(table(d)->item(0, 0)->text(), QStringLiteral("150"));
    QCOMPARE(table(d)->item(2, 0)->text(), QStringLiteral("50"));
    // Two more removals leave one column, and Remove is then disabled, so the chain never becomes
    // empty.
    for (int i = 0; i < 2; ++i) QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(table(d)->rowCount(), 1);
    QVERIFY(!remove->isEnabled());
    d->reject();
}

void HardwareWindowsTest::cancel_changes_nothing_and_a_bad_text_is_said_first() {
    LCSetupUI w;
    w.show();
    // The text before the dialog opens, to show that Cancel writes nothing back.
    const QString before = w.setup_area->toPlainText();
    ColumnChainDialog* d = open_dialog(w);
    QVERIFY(d);
    type_into(table(d), 0, 0, QStringLiteral("99"));
    d->reject();
    QCOMPARE(w.setup_area->toPlainText(), before);
    QVERIFY(!w.has_unsaved_changes());
    // A setup text that does not parse: the error dialog names its fault,
    // and the column chain dialog stays closed.
    w.setup_area->setPlainText(QStringLiteral("{\"substances\": "));
    test::DialogCatcher dialogs;
    test::menu_action(&w, "Column Chain…")->trigger();
    QTRY_COMPARE(dialogs.count(), 1);
    QVERIFY2(dialogs.texts[0].startsWith(QStringLiteral("JSONSyntaxError")),
             qPrintable(dialogs.texts[0]));
    // The dialog object still exists from the first opening in this test, which is why it can be
    // asked whether it is visible.
    QVERIFY(!w.column_chain_dialog()->isVisible());
}

void HardwareWindowsTest::view_pressure_draws_the_run_and_the_limit() {
    // Without the hardware, the view is greyed out and says what it needs.
    auto plain = open_window(parse_json(std::string(default_setup), "setup"));
    QAction* none = test::menu_action(plain.get(), "Pressure");
    QVERIFY(none);
    QVERIFY(!none->isEnabled());
    QVERIFY2(none->toolTip().contains(QStringLiteral("\"hardware\"")), qPrintable(none->toolTip()));

    auto w = open_window(hardware_document({{"max_pressure", 400}}));
    QAction* view = test::menu_action(w.get(), "Pressure");
    QVERIFY(view->isEnabled());
    view->trigger();
    PressureWindow* p = w->pressure_window();
    QVERIFY(p && p->isVisible());
    const PressurePeak peak = w->lcsetup->highest_pressure();
    const Axes axes = p->axes();
    QCOMPARE(axes.lines.size(), std::size_t(2));
    QCOMPARE(axes.lines[0].label, std::string("pressure"));
    // The curve runs from 0 to the run time with at least 400 points, and its top matches the
    // highest pressure within a relative 1e-9.
    QVERIFY(axes.lines[0].x.size() >= 400);
    QCOMPARE(axes.lines[0].x.front(), 0.0);
    QCOMPARE(axes.lines[0].x.back(), w->lcsetup->run_time);
    double top = 0;
    for (double y : axes.lines[0].y) top = std::max(top, y);
    QVERIFY(std::abs(top - peak.max) <= 1e-9 * peak.max);
    // The limit as a line across the run.
    QCOMPARE(axes.lines[1].label, std::string("max_pressure"));
    // The limit is a two-point horizontal line at 400 bar across the whole run.
    QCOMPARE(axes.lines[1].y, (RealVector{400.0, 400.0}));
    QCOMPARE(axes.lines[1].x, (RealVector{0.0, w->lcsetup->run_time}));
    QVERIFY2(p->summary().startsWith(QStringLiteral("Highest ")), qPrintable(p->summary()));
    QVERIFY(p->summary().contains(QStringLiteral("max_pressure) is 400.0 bar.")));
    // A new program is drawn at once: "Update start values" refreshes.
    w->times_text_area->setPlainText(QStringLiteral("1, 2, 3, 4"));
    w->phis_text_area->setPlainText(QStringLiteral("60, 70, 80, 90"));
    w->update_cb();
    // The curve is read under the worker's lock, as each other read of lcsetup is while the worker
    // runs.
    RealVector now;
    {
        OptimizerLocker locker(w->worker->lock);
        for (const auto& [t, pressure] : w->lcsetup->pressure_curve()) now.push_back(pressure);
    }
    QCOMPARE(p->axes().lines[0].y, now);
    // This fails if the new program left the curve as it was, which would make the comparison
    // above say nothing.
    QVERIFY(now != axes.lines[0].y);
    w->close();
}

void HardwareWindowsTest::a_program_over_the_limit_reads_as_the_excess() {
    // At 50 bar every program within the phi range is over the limit.
    auto w = open_window(hardware_document({{"max_pressure", 50}}));
    const PressurePeak peak = w->lcsetup->highest_pressure();
    QVERIFY(peak.max > 50);
    test::menu_action(w.get(), "Pressure")->trigger();
    QVERIFY2(w->pressure_window()->summary().contains(QStringLiteral(": over it by ")),
             qPrintable(w->pressure_window()->summary()));
    QVERIFY2(w->warnings().join('\n').contains(QStringLiteral("above max_pressure (50.0 bar)")),
             qPrintable(w->warnings().join('\n')));
    // The optimizers score the penalty; the label says what it stands for.
    w->run_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        w->target_label->text().startsWith(QStringLiteral("over max_pressure by ")), 20000);
    // Pausing stops updates, so the label read next does not change between the checks.
    w->pause_button->click();
    const QString label = w->target_label->text();
    // No "e+" means the excess is written in fixed notation, not scientific.
    QVERIFY2(label.endsWith(QStringLiteral(" bar")) && !label.contains(QStringLiteral("e+")),
             qPrintable(label));
    w->close();
}

void HardwareWindowsTest::the_map_moves_flow_and_temperature_and_shades_the_limit() {
    json doc = hardware_document({{"max_pressure", 250}});
    // High plate numbers with a 250 bar limit; the test expects some cells of the map over the
    // limit and some within it.
    doc["plate_numbers"] = {10000, 10000, 10000};
    auto w = open_window(doc, true);
    test::menu_action(w.get(), "Resolution Map")->trigger();
    ResolutionMapWindow* m = w->resolution_map_window();
    QVERIFY(m && m->isVisible());
    QStringList offered;
    // The first combo of the map window holds the variables offered for the axes.
    auto* x = m->findChildren<QComboBox*>().front();
    for (int i = 0; i < x->count(); ++i) offered << x->itemText(i);
    QVERIFY2(offered.contains("flow") && offered.contains("temperature"),
             qPrintable(offered.join(", ")));
    // Five values on each axis give 5 x 5 = 25 cells, one pressure for each.
    m->choose("flow", "temperature", 5);
    QSignalSpy finished(m, &ResolutionMapWindow::finished);
    for (QPushButton* b : m->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Compute")) b->click();
    // The spy exists before the click, so a map finished during the click is already counted;
    // otherwise it waits up to 30 s.
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QVERIFY(m->map());
    const ResolutionMap& map = *m->map();
    QCOMPARE(map.pressures.size(), std::size_t(25));
    QCOMPARE(map.max_pressure, 250.0);
    int over = 0;
    for (std::size_t j = 0; j < 5; ++j)
        for (std::size_t i = 0; i < 5; ++i) over += map.over_limit(i, j);
    // Neither 0 nor 25: the limit must cut across the map for the shading to show anything.
    QVERIFY2(over > 0 && over < 25, qPrintable(QString::number(over)));
    // A cell sets the flow and the temperature of the setup and of the
    // document it saves.
    m->choose_cell(map.xs[3], map.ys[1]);
    {
        OptimizerLocker locker(w->worker->lock);
        QCOMPARE(w->lcsetup->v0, map.xs[3]);
        QCOMPARE(w->lcsetup->hardware->eluent.temperature, map.ys[1]);
    }
    // The temporary directory and the saved file are removed when the test returns.
    QTemporaryDir dir;
    const QString path = dir.filePath("saved.json");
    w->save_project(path);
    const Project saved = read_project(path.toStdString());
    QCOMPARE(saved.setup["hardware"]["flow"], json(map.xs[3]));
    QCOMPARE(saved.setup["hardware"]["temperature"], json(map.ys[1]));
    // The setup rebuilt from the saved document takes its v0 from the flow chosen on the map.
    QVERIFY(lcsetup_from_json(saved.setup).v0 == map.xs[3]);
    test::SaveQuestionAnswer discard(QMessageBox::Discard);
    w->close();
}

// QTEST_MAIN makes the application object and runs the slots; the moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(HardwareWindowsTest)
#include "hardware_windows_test.moc"
