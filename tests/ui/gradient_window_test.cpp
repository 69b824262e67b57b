// The gradient's own variables in the windows: the four check boxes of Find
// Best Program, the ramp and end-phi fields beside the times and phis, the
// "Shortest run" target, and a map over a ramp.
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include "dialogs.h"
#include "mirvane/base/format.h"
#include "mirvane/io/project.h"
#include "mirvane/io/target_text.h"
#include "mirvane/io/texts.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/optimizer_window.h"
#include "windows.h"
#include "worker_signal.h"

using namespace mirvane;
using json = nlohmann::ordered_json;

class GradientWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fields_show_only_with_ramps_or_through_the_menu();
    void ramps_and_end_phi_are_edited_beside_the_times_and_phis();
    void unreadable_ramps_or_end_phi_change_nothing();
    void the_four_check_boxes_choose_what_the_search_moves();
    void shortest_run_is_a_target_in_words();
    void a_map_over_a_ramp_and_its_cells();
};

namespace {

using test::open_window;

const json plates = {3000, 3000, 3000};

// The setup document the window saves now.
json saved_setup(OptimizerUI& w) {
    const QString path = QDir::temp().filePath("mirvane-gradient-saved.json");
    w.save_project(path);
    const Project saved = read_project(path.toStdString());
    QFile::remove(path);
    return saved.setup;
}

template <class F>
auto locked(OptimizerUI& w, F f) {
    OptimizerLocker locker(w.worker->lock);
    return f();
}

// The window on the built-in documents with `changes`, holding them as its
// documents (so that it can save).
std::unique_ptr<OptimizerUI> open_with_documents(const json& changes) {
    json doc = parse_json(std::string(default_setup), "setup");
    for (const auto& item : changes.items()) doc[item.key()] = item.value();
    const json params = parse_json(std::string(default_optimizer_parameters), "params");
    auto setup = std::make_unique<LCSetup>(lcsetup_from_json(doc));
    auto [phi_opt, time_opt] = setup->optimizers(params);
    auto w = std::make_unique<OptimizerUI>(std::move(setup), std::move(phi_opt),
                                           std::move(time_opt), Project{doc, params, {}});
    w->show();
    return w;
}

// Whether the field and its label are on show in the output panel.
bool field_shown(OptimizerUI& w, QWidget* field) {
    auto* rows = static_cast<QFormLayout*>(w.output_panel->layout());
    return field && field->isVisible() && rows->labelForField(field)->isVisible();
}

QString label_of(OptimizerUI& w, QWidget* field) {
    auto* rows = static_cast<QFormLayout*>(w.output_panel->layout());
    return static_cast<QLabel*>(rows->labelForField(field))->text();
}

SearchDialog* open_search(OptimizerUI& w) {
    test::menu_action(&w, "Find Best Program…")->trigger();
    return w.search_dialog();
}

void click(QWidget* parent, const QString& text) {
    for (auto* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) b->click();
}

QString message(SearchDialog* d) {
    QString all;
    for (auto* label : d->findChildren<QLabel*>()) all += label->text() + "\n";
    return all;
}

QRadioButton* radio(OptimizerUI& w, const QString& text) {
    for (auto* b : w.optimize_target->findChildren<QRadioButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

void GradientWindowTest::fields_show_only_with_ramps_or_through_the_menu() {
    // The built-in document: the output panel as it always was, four rows
    // and the button; the fields are not made until asked for.
    auto plain = open_window();
    auto* rows = static_cast<QFormLayout*>(plain->output_panel->layout());
    QCOMPARE(rows->rowCount(), 5);
    QVERIFY(!plain->ramps_text_area && !plain->end_phi_text);
    QAction* menu = test::menu_action(plain.get(), "Ramps and End Phi");
    QVERIFY(menu && menu->isCheckable() && !menu->isChecked());
    // Through the menu: below the phis, with the setup's values (no ramps:
    // empty; the end phi in percent).
    menu->trigger();
    QVERIFY(field_shown(*plain, plain->ramps_text_area));
    QVERIFY(field_shown(*plain, plain->end_phi_text));
    QCOMPARE(label_of(*plain, plain->ramps_text_area), QStringLiteral("Ramps"));
    QCOMPARE(label_of(*plain, plain->end_phi_text), QStringLiteral("End phi (%)"));
    int row = -1;
    QFormLayout::ItemRole role;
    rows->getWidgetPosition(plain->ramps_text_area, &row, &role);
    QCOMPARE(row, 4);  // below "Phis (%)", above "Update start values"
    QCOMPARE(plain->ramps_text_area->toPlainText(), QString());
    QCOMPARE(plain->end_phi_text->text(), QStringLiteral("100.000"));
    menu->trigger();
    QVERIFY(!field_shown(*plain, plain->ramps_text_area));
    QVERIFY(!field_shown(*plain, plain->end_phi_text));

    // A setup with ramps shows them from the start.
    auto ramped = open_window({{"ramp_times", {0.5, 0, 1, 2}}, {"end_phi", 0.9}});
    QVERIFY(test::menu_action(ramped.get(), "Ramps and End Phi")->isChecked());
    QVERIFY(field_shown(*ramped, ramped->ramps_text_area));
    QCOMPARE(ramped->ramps_text_area->toPlainText(),
             QStringLiteral("0.5000, 0.0000, 1.0000, 2.0000"));
    QCOMPARE(ramped->end_phi_text->text(), QStringLiteral("90.000"));
}

void GradientWindowTest::ramps_and_end_phi_are_edited_beside_the_times_and_phis() {
    auto w = open_with_documents({{"ramp_times", {0.5, 0, 1, 2}}});
    QVERIFY(field_shown(*w, w->ramps_text_area));
    // Unedited fields keep the exact values, however their text rounds.
    w->update_button->click();
    QCOMPARE(locked(*w, [&] { return w->lcsetup->instrument.ramp_times; }),
             (RealVector{0.5, 0, 1, 2}));
    QCOMPARE(locked(*w, [&] { return w->lcsetup->end_phi; }), 1.0);
    // New ramps and end phi become the setup's and the document's; the
    // ramps follow the times, cut to three switches.
    w->times_text_area->setPlainText("1, 3, 5");
    w->phis_text_area->setPlainText("30, 32.5, 35");
    w->ramps_text_area->setPlainText("1.5, 0.25, 0, 4");
    w->end_phi_text->setText("85");
    w->update_button->click();
    QCOMPARE(locked(*w, [&] { return w->lcsetup->instrument.ramp_times; }),
             (RealVector{1.5, 0.25, 0}));
    QCOMPARE(locked(*w, [&] { return w->lcsetup->end_phi; }), 0.85);
    QCOMPARE(w->ramps_text_area->toPlainText(), QStringLiteral("1.5000, 0.2500, 0.0000"));
    QCOMPARE(w->end_phi_text->text(), QStringLiteral("85.000"));
    // The timetable and the saved project hold them.
    const std::string csv = locked(*w, [&] { return timetable_csv(*w->lcsetup); });
    QVERIFY2(csv.find("2.5000,32.500\n") != std::string::npos, csv.c_str());
    QVERIFY(w->has_unsaved_changes());
    const QString path = QDir::temp().filePath("mirvane-gradient-test.json");
    w->save_project(path);
    const Project saved = read_project(path.toStdString());
    QFile::remove(path);
    QCOMPARE(saved.setup["ramp_times"], json({1.5, 0.25, 0.0}));
    QCOMPARE(saved.setup["end_phi"], json(0.85));
    QCOMPARE(saved.setup["step_times"], json({1.0, 3.0, 5.0}));
    // An empty ramps field: instant steps, and the document has no ramps.
    w->ramps_text_area->setPlainText("  ");
    w->update_button->click();
    QVERIFY(locked(*w, [&] { return w->lcsetup->instrument.ramp_times.empty(); }));
    QVERIFY(locked(*w, [&] { return w->lcsetup->ideal_program(); }));
    QVERIFY(!saved_setup(*w).contains("ramp_times"));
    QCOMPARE(w->ramps_text_area->toPlainText(), QString());
    // Hidden fields are not read: the ramps stay as they are.
    test::menu_action(w.get(), "Ramps and End Phi")->trigger();
    w->ramps_text_area->setPlainText("3, 3, 3");
    w->update_button->click();
    QVERIFY(locked(*w, [&] { return w->lcsetup->instrument.ramp_times.empty(); }));
}

void GradientWindowTest::unreadable_ramps_or_end_phi_change_nothing() {
    struct Row {
        const char* ramps;
        const char* end_phi;
        const char* said;
    };
    const Row rows[] = {
        {"1, -2, 0, 0", "100.000", "Ramps: item 2 must be a duration of at least 0"},
        {"1, x, 0, 0", "100.000", "Ramps: item 2"},
        {"0.5000, 0.0000, 1.0000, 2.0000", "120", "End phi must be one number of percent"},
        {"0.5000, 0.0000, 1.0000, 2.0000", "50, 60", "End phi must be one number"},
        {"0.5000, 0.0000, 1.0000, 2.0000", "", "End phi: item 1 is empty"},
    };
    for (const Row& row : rows) {
        auto w = open_window({{"ramp_times", {0.5, 0, 1, 2}}});
        w->times_text_area->setPlainText("1, 2, 3, 4");
        w->ramps_text_area->setPlainText(row.ramps);
        w->end_phi_text->setText(row.end_phi);
        test::DialogCatcher dialogs;
        w->update_button->click();
        QTRY_COMPARE(dialogs.count(), 1);
        QVERIFY2(dialogs.texts[0].contains(row.said), qPrintable(dialogs.texts[0]));
        // Nothing changed: not the times either.
        QCOMPARE(locked(*w, [&] { return w->lcsetup->step_times; }), (RealVector{2, 4, 6, 8}));
        QCOMPARE(locked(*w, [&] { return w->lcsetup->instrument.ramp_times; }),
                 (RealVector{0.5, 0, 1, 2}));
        QCOMPARE(locked(*w, [&] { return w->lcsetup->end_phi; }), 1.0);
    }
}

void GradientWindowTest::the_four_check_boxes_choose_what_the_search_moves() {
    // One linear gradient, no ramps key's worth of fields shown at first.
    auto w = open_with_documents({{"plate_numbers", plates},
                                  {"step_phis", {0.26}},
                                  {"step_times", {0.5}},
                                  {"ramp_times", {6}},
                                  {"end_phi", 0.45}});
    radio(*w, "Resolution")->setChecked(true);
    SearchDialog* d = open_search(*w);
    QVERIFY(d);
    const std::pair<ProgramVariable, const char*> boxes[] = {
        {ProgramVariable::step_times, "Switching times"},
        {ProgramVariable::step_phis, "Phis"},
        {ProgramVariable::ramp_times, "Ramp durations"},
        {ProgramVariable::end_phi, "End phi"}};
    for (const auto& [variable, text] : boxes) {
        QCheckBox* box = d->vary_box(variable);
        QVERIFY(box);
        QCOMPARE(box->text(), QString::fromUtf8(text));
        // The switching times and the phis by default, as before.
        QCOMPARE(box->isChecked(),
                 variable == ProgramVariable::step_times || variable == ProgramVariable::step_phis);
    }
    QCOMPARE(d->findChildren<QCheckBox*>().size(), 4);
    // Only the ramps and the end phi: the times and phis stay, the ramp and
    // the end phi move and show in the window and its document.
    d->vary_box(ProgramVariable::step_times)->setChecked(false);
    d->vary_box(ProgramVariable::step_phis)->setChecked(false);
    d->vary_box(ProgramVariable::ramp_times)->setChecked(true);
    d->vary_box(ProgramVariable::end_phi)->setChecked(true);
    QCOMPARE(varied_list(d->varied()), std::string("ramp_times,end_phi"));
    const Real start = locked(*w, [&] { return w->lcsetup->resolution_score(); });
    d->findChild<QSpinBox*>()->setValue(1500);
    click(d, "Start");
    // The boxes cannot change while it runs.
    QVERIFY(!d->vary_box(ProgramVariable::end_phi)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(message(d).contains("Done"), 60000);
    QVERIFY(d->vary_box(ProgramVariable::end_phi)->isEnabled());
    auto locker = std::make_unique<OptimizerLocker>(w->worker->lock);
    QCOMPARE(w->lcsetup->step_times, (RealVector{0.5}));
    QCOMPARE(w->lcsetup->step_phis, (RealVector{0.26}));
    QVERIFY(w->lcsetup->resolution_score() < start);
    const Real ramp = w->lcsetup->instrument.ramp_times.at(0);
    QVERIFY(ramp != 6.0 || w->lcsetup->end_phi != 0.45);
    QVERIFY(ramp >= 0 && ramp <= 9.5);
    QCOMPARE(w->ramps_text_area->toPlainText(), QString::fromStdString(format_times({ramp})));
    QCOMPARE(w->end_phi_text->text(), QString::fromStdString(format_phis({w->lcsetup->end_phi})));
    const Real end_phi = w->lcsetup->end_phi;
    locker.reset();
    const json saved = saved_setup(*w);
    QCOMPARE(saved["ramp_times"], json({ramp}));
    QCOMPARE(saved["end_phi"], json(end_phi));
}

void GradientWindowTest::shortest_run_is_a_target_in_words() {
    // Offered with plate numbers, after the targets before it.
    auto w = open_window({{"plate_numbers", plates}, {"required_resolution", 10}});
    QRadioButton* shortest = radio(*w, "Shortest run");
    QVERIFY(shortest);
    QVERIFY(!radio(*w, "Robust shortest run"));  // nothing uncertain to draw
    shortest->setChecked(true);
    test::WorkerSignal refreshes(w->worker->signals.get(), &OptimizerSignals::refresh);
    QVERIFY(refreshes.wait(5000));
    // The start program separates: its last peak, in words.
    const Real start = locked(*w, [&] { return w->lcsetup->shortest_run_score(); });
    QCOMPARE(
        w->target_label->text(),
        QStringLiteral("last peak %1 min").arg(QString::fromStdString(format_fixed(start, 2))));
    // The search ends separating, earlier, and says so in both places.
    SearchDialog* d = open_search(*w);
    d->findChild<QSpinBox*>()->setValue(3000);
    click(d, "Start");
    QTRY_VERIFY_WITH_TIMEOUT(message(d).contains("Done"), 60000);
    const QString shown = w->target_label->text();
    QVERIFY2(shown.startsWith("last peak "), qPrintable(shown));
    QVERIFY2(message(d).split('\n').contains(shown), qPrintable(message(d)));
    OptimizerLocker locker(w->worker->lock);
    const Real found = w->lcsetup->shortest_run_score();
    QVERIFY(found < start);
    QVERIFY(-w->lcsetup->resolution_score() >= 10.0);
    QCOMPARE(
        shown,
        QStringLiteral("last peak %1 min").arg(QString::fromStdString(format_fixed(found, 2))));
}

void GradientWindowTest::a_map_over_a_ramp_and_its_cells() {
    auto w = open_with_documents({{"plate_numbers", plates}, {"required_resolution", 20}});
    test::menu_action(w.get(), "Resolution Map")->trigger();
    ResolutionMapWindow* m = w->resolution_map_window();
    QVERIFY(m);
    // The line at the setup's required resolution.
    QCOMPARE(m->level(), 20.0);
    m->choose("ramp_times[1]", "end_phi", 9);
    QSignalSpy finished(m, &ResolutionMapWindow::finished);
    click(m, "Compute");
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QVERIFY(m->map());
    const ResolutionMap& map = *m->map();
    // A ramp from 0 to the gap to the next switch, the end phi over the phi
    // range; each cell the resolution of its program.
    const LCSetup s = locked(*w, [&] { return *w->lcsetup; });
    QCOMPARE(map.xs.front(), 0.0);
    QCOMPARE(map.xs.back(), 2.0);
    QVERIFY(std::abs(map.ys.back() - s.max_phi) <= 5e-5);  // the range box's 4 decimals
    for (std::size_t j = 0; j < map.ys.size(); j += 4)
        for (std::size_t i = 0; i < map.xs.size(); i += 4) {
            LCSetup cell = s;
            set_map_value(cell, map.x, map.xs[i]);
            set_map_value(cell, map.y, map.ys[j]);
            QCOMPARE(map.at(i, j), -cell.resolution_score());
        }
    // A typed range stays at the next Compute.
    m->set_range(Qt::Horizontal, 0.5, 1.5);
    click(m, "Compute");
    QVERIFY(finished.wait(30000));
    QCOMPARE(m->map()->xs.front(), 0.5);
    QCOMPARE(m->map()->xs.back(), 1.5);
    // A cell becomes the program: its ramp and end phi the setup's own,
    // shown beside the times and phis.
    const Real x = m->map()->xs[4], y = m->map()->ys[2];
    m->choose_cell(x, y);
    QTRY_VERIFY_WITH_TIMEOUT(w->ramps_text_area && field_shown(*w, w->ramps_text_area), 5000);
    auto locker = std::make_unique<OptimizerLocker>(w->worker->lock);
    QCOMPARE(w->lcsetup->instrument.ramp_times, (RealVector{0, x, 0, 0}));
    QCOMPARE(w->lcsetup->end_phi, y);
    QCOMPARE(w->end_phi_text->text(), QString::fromStdString(format_phis({y})));
    locker.reset();
    QCOMPARE(saved_setup(*w)["ramp_times"], json({0.0, x, 0.0, 0.0}));
}

QTEST_MAIN(GradientWindowTest)
#include "gradient_window_test.moc"
