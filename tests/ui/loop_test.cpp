// The loop of measured runs in the windows: the project keeps its runs,
// the fit window opens and saves runs documents and makes a setup of them.
#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "dialogs.h"
#include "file_bytes.h"
#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/fit/fit.h"
#include "mirvane/fit/runs.h"
#include "mirvane/fit/suggest.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/io/project.h"
#include "mirvane/ui/fit_window.h"
#include "mirvane/ui/measured_run_dialog.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/optimizer_window.h"
#include "mirvane/ui/setup_window.h"

using namespace mirvane;
using json = nlohmann::ordered_json;

class LoopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_project_keeps_its_runs_across_save_and_open();
    void older_projects_without_runs_open_as_before();
    void the_fit_window_opens_and_saves_runs_documents();
    void a_runs_document_opened_as_a_setup_goes_to_the_fit_window();
    void new_setup_from_runs();
    void add_measured_run_typed();
    void add_to_runs_and_refit();
    void add_measured_run_imported();
    void suggest_next_run();
};

namespace {

using test::read;
using test::text_of;
using test::write;

json builtin_setup() { return json::parse(std::string(default_setup)); }
json builtin_params() { return json::parse(std::string(default_optimizer_parameters)); }

// The fit window's menu action with this text, or null.
QAction* fit_action(FitWindow* w, const QString& text) {
    for (QAction* a : w->findChildren<QAction*>())
        if (a->text() == text) return a;
    return nullptr;
}

// Triggers an action and answers its file dialog with `path`.
void trigger(QAction* a, const QString& path) {
    QVERIFY(a);
    test::FileDialogAnswer answer(path);
    a->trigger();
    QCOMPARE(answer.answered, 1);
}

// A runs document of the built-in chain, as its own number spellings have
// it, with a run that has a time error.
json runs_with_a_time_error() {
    json runs = example_runs_document();
    runs["runs"][0]["time_error"] = 0.002;
    return runs;
}

}  // namespace

void LoopTest::the_project_keeps_its_runs_across_save_and_open() {
    QTemporaryDir dir;
    const QString first = dir.filePath("first.json"), second = dir.filePath("second.json"),
                  third = dir.filePath("third.json"), fourth = dir.filePath("fourth.json");
    const json runs = runs_with_a_time_error();
    const std::string runs_text = document_text(runs);
    write(first, project_text(builtin_setup(), builtin_params(), std::nullopt, runs));

    // The setup window: open, save as, the same bytes.
    LCSetupUI w;
    w.show();
    trigger(test::menu_action(&w, "Open…"), first);
    QVERIFY(w.runs().has_value());
    QCOMPARE(text_of(document_text(*w.runs())), text_of(runs_text));
    trigger(test::menu_action(&w, "Save As…"), second);
    QCOMPARE(text_of(read(second)), text_of(read(first)));

    // Through the optimizer window: Ok, "Save Project As…", the runs as they were.
    w.ok_button->click();
    OptimizerUI* o = w.optimizer_window;
    QVERIFY(o);
    trigger(test::menu_action(o, "Save Project As…"), third);
    const Project saved = read_project(third.toStdString());
    QVERIFY(saved.runs.has_value());
    QCOMPARE(text_of(document_text(*saved.runs)), text_of(runs_text));

    // Open again, Ok, save: the file does not move by a byte.
    LCSetupUI again;
    trigger(test::menu_action(&again, "Open…"), third);
    again.ok_button->click();
    QVERIFY(again.optimizer_window);
    trigger(test::menu_action(again.optimizer_window, "Save Project As…"), fourth);
    QCOMPARE(text_of(read(fourth)), text_of(read(third)));

    // "Back to Setup" hands the runs on too.
    OptimizerUI* before = again.optimizer_window;
    before->back_to_setup();
    LCSetupUI* back = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<LCSetupUI*>(top); s && s->isVisible() && s != &w && s != &again)
            back = s;
    QVERIFY(back);
    QVERIFY(back->runs().has_value());
    QCOMPARE(text_of(document_text(*back->runs())), text_of(runs_text));
    back->close();
}

void LoopTest::older_projects_without_runs_open_as_before() {
    QTemporaryDir dir;
    const QString old = dir.filePath("old.json"), saved = dir.filePath("saved.json");
    const std::string text = project_text(builtin_setup(), builtin_params());
    write(old, text);
    LCSetupUI w;
    w.show();
    trigger(test::menu_action(&w, "Open…"), old);
    QVERIFY(!w.runs().has_value());
    trigger(test::menu_action(&w, "Save As…"), saved);
    QCOMPARE(text_of(read(saved)), text_of(text));
    QVERIFY(!json::parse(read(saved)).contains("runs"));

    // A "runs" member that is no runs document is refused, naming it.
    const struct {
        const char* name;
        const char* runs;
    } bad[] = {{"an array", "[]"}, {"a number", "3"}, {"text", "\"runs.json\""}};
    for (const auto& row : bad) {
        json doc = json::parse(text);
        doc["runs"] = json::parse(row.runs);
        try {
            parse_project(doc.dump(), "file 'x.json'");
            QFAIL(row.name);
        } catch (const Error& e) {
            QVERIFY2(std::string(e.what()).find("\"runs\"") != std::string::npos, row.name);
            QCOMPARE(std::string(e.kind()), std::string("FileError"));
        }
    }
}

void LoopTest::the_fit_window_opens_and_saves_runs_documents() {
    QTemporaryDir dir;
    const QString path = dir.filePath("runs.json"), copy = dir.filePath("copy.json");
    // Spelled as a person types it: kept as it is, not rewritten.
    const std::string typed = example_runs_document().dump(2) + "\n";
    write(path, typed);
    LCSetupUI w;
    w.show();
    test::menu_action(&w, "Fit Retention Parameters…")->trigger();
    FitWindow* f = w.fit_window();
    QVERIFY(f);
    trigger(fit_action(f, "Open…"), path);
    QCOMPARE(f->runs_text(), text_of(typed));
    QCOMPARE(f->runs_path(), path);
    trigger(fit_action(f, "Save…"), copy);
    QCOMPARE(text_of(read(copy)), text_of(typed));

    // Files that are no runs document change nothing, and say why.
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } bad[] = {
        {"not JSON", "{\n  \"runs\": [\n", "line 3"},
        {"a setup document", std::string(default_setup), "not a runs document"},
        {"a run without a program", R"({"column_lengths": [5], "v0": 1, "logk_factor": 1,
            "substances": ["A"], "runs": [{"columns": [0], "retention_times": {"A": 2}}]})",
         "run 0"},
    };
    for (const auto& row : bad) {
        const QString file = dir.filePath("bad.json");
        write(file, row.bytes);
        test::DialogCatcher dialogs;
        trigger(fit_action(f, "Open…"), file);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), 1, 5000);
        QVERIFY2(dialogs.texts[0].contains(row.says), qPrintable(dialogs.texts[0]));
        QVERIFY2(f->runs_text() == text_of(typed), row.name);
        QVERIFY2(f->runs_path() == copy, row.name);
    }
}

void LoopTest::a_runs_document_opened_as_a_setup_goes_to_the_fit_window() {
    QTemporaryDir dir;
    const QString path = dir.filePath("scouting.json");
    const std::string runs_text = document_text(example_runs_document()) + "\n";
    write(path, runs_text);
    LCSetupUI w;
    w.show();
    const QString setup_before = w.setup_area->toPlainText();
    test::DialogCatcher dialogs;
    trigger(test::menu_action(&w, "Open…"), path);
    QCOMPARE(dialogs.count(), 0);
    // The setup stays; the runs are where they can be used.
    QCOMPARE(w.setup_area->toPlainText(), setup_before);
    QVERIFY(w.fit_window() && w.fit_window()->isVisible());
    QCOMPARE(w.fit_window()->runs_text(), text_of(runs_text));
    const QString said = w.statusBar()->currentMessage();
    QVERIFY2(said.contains("scouting.json") && said.contains("runs") && said.contains("fit window"),
             qPrintable(said));
    QCOMPARE(w.windowTitle(), QStringLiteral("Mirvane Setup"));

    // Pasted into the setup text, "Ok" says what the text is and where it
    // goes, and opens nothing.
    w.setup_area->setPlainText(text_of(runs_text));
    w.ok_button->click();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), 1, 5000);
    QVERIFY2(dialogs.texts[0].contains("runs document") &&
                 dialogs.texts[0].contains("Fit Retention Parameters"),
             qPrintable(dialogs.texts[0]));
    QVERIFY(!w.optimizer_window);
}

void LoopTest::new_setup_from_runs() {
    LCSetupUI w;
    w.show();
    test::menu_action(&w, "Fit Retention Parameters…")->trigger();
    FitWindow* f = w.fit_window();
    const json runs = example_runs_document();
    f->set_runs_document(runs);
    test::DialogCatcher dialogs;
    QAction* make = fit_action(f, "New Setup from Runs");
    QVERIFY(make);
    make->trigger();
    QCOMPARE(dialogs.count(), 0);
    const json setup = json::parse(w.setup_area->toPlainText().toStdString());
    QCOMPARE(setup["substances"], runs["substances"]);
    QCOMPARE(setup["column_lengths"], runs["column_lengths"]);
    QCOMPARE(setup["v0"], runs["v0"]);
    QCOMPARE(setup["logk_factor"], runs["logk_factor"]);
    QVERIFY(setup.contains("parameter_covariances"));
    // The example's times were made by the model from the built-in
    // values: the new setup has them back, for every substance and column.
    const json builtin = builtin_setup();
    for (const char* key : {"logkw_values", "s_values"})
        for (const auto& item : builtin[key].items())
            for (std::size_t c = 0; c < item.value().size(); ++c) {
                const double want = item.value()[c].get<double>();
                const double got = setup[key][item.key()][c].get<double>();
                QVERIFY2(std::abs(got - want) < 1e-4 * std::abs(want),
                         qPrintable(QStringLiteral("%1 %2 column %3: %4 against %5")
                                        .arg(key, text_of(item.key()))
                                        .arg(c)
                                        .arg(got)
                                        .arg(want)));
            }
    // The plain program runs past the latest measured time.
    double latest = 0.0;
    for (const json& run : runs["runs"])
        for (const auto& t : run["retention_times"].items())
            latest = std::max(latest, t.value().get<double>());
    QVERIFY(setup["run_time"].get<double>() > latest);
    QCOMPARE(setup["step_phis"].size(), setup["step_times"].size());
    // The project keeps the runs it came from, and the setup builds.
    QVERIFY(w.runs().has_value());
    QCOMPARE(text_of(document_text(*w.runs())), text_of(document_text(runs)));
    QVERIFY(w.has_unsaved_changes());
    w.ok_button->click();
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(w.optimizer_window);
    QCOMPARE(w.optimizer_window->documents.runs->dump(), runs.dump());
    {
        // The new setup is in no file yet: closing asks first.
        test::SaveQuestionAnswer discard(QMessageBox::Discard);
        w.optimizer_window->close();
        QCOMPARE(discard.count(), 1);
    }

    // Runs that leave a substance off a column cannot make a setup: said,
    // naming it, and the setup text stays.
    LCSetupUI other;
    other.show();
    test::menu_action(&other, "Fit Retention Parameters…")->trigger();
    json partial = runs;
    json kept = json::array();
    for (const json& run : partial["runs"])
        if (run["columns"] != json::array({2})) kept.push_back(run);
    for (const json& run : partial["runs"])
        if (run["columns"] == json::array({2})) {
            json only_a = run;
            only_a["retention_times"] = json::object({{"A", run["retention_times"]["A"]}});
            kept.push_back(only_a);
        }
    partial["runs"] = kept;
    other.fit_window()->set_runs_document(partial);
    const QString before = other.setup_area->toPlainText();
    fit_action(other.fit_window(), "New Setup from Runs")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), 1, 5000);
    QVERIFY2(dialogs.texts[0].contains("'B'") && dialogs.texts[0].contains("column 3"),
             qPrintable(dialogs.texts[0]));
    QCOMPARE(other.setup_area->toPlainText(), before);
}

namespace {

// The optimizer window on the built-in setup with `changes`, holding its
// documents (so that it saves) and `runs` as the project's runs.
std::unique_ptr<OptimizerUI> open_project(const json& changes,
                                          const std::optional<json>& runs = std::nullopt) {
    json doc = builtin_setup();
    for (const auto& item : changes.items()) doc[item.key()] = item.value();
    const json params = builtin_params();
    auto setup = std::make_unique<LCSetup>(lcsetup_from_json(doc));
    auto [phi_opt, time_opt] = setup->optimizers(params);
    auto w =
        std::make_unique<OptimizerUI>(std::move(setup), std::move(phi_opt), std::move(time_opt),
                                      Project{doc, params, std::nullopt, runs});
    w->show();
    return w;
}

// What the detector "saw" for the built-in program: the times of a
// chemistry a little off the model's (A and C retained more on the middle
// column), walked through the built-in chain.
std::map<std::string, double> measured_by_reference() {
    json doc = builtin_setup();
    doc["logkw_values"]["A"][1] = doc["logkw_values"]["A"][1].get<double>() + 0.4;
    doc["logkw_values"]["C"][1] = doc["logkw_values"]["C"][1].get<double>() + 0.3;
    const LCSetup truth = lcsetup_from_json(doc);
    std::map<std::string, double> out;
    for (const std::string& name : truth.substances) out[name] = truth.predict_rt(name);
    return out;
}

double predicted_by_window(const OptimizerUI& w, const std::string& name) {
    OptimizerLocker locker(w.worker->lock);
    return w.lcsetup->predict_rt(name);
}

MeasuredRunDialog* open_measured(OptimizerUI& w) {
    QAction* a = test::menu_action(&w, "Add Measured Run…");
    if (!a) return nullptr;
    a->trigger();
    return w.measured_run_dialog();
}

QPushButton* button(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The text with the decimals it shows, read back.
double number(const QString& cell) {
    bool ok = false;
    const double v = cell.toDouble(&ok);
    return ok ? v : std::nan("");
}

}  // namespace

void LoopTest::add_measured_run_typed() {
    auto w = open_project(json::object());
    MeasuredRunDialog* d = open_measured(*w);
    QVERIFY(d && d->isVisible());
    // The program as it ran: the chain, the instrument, the timetable.
    const QString program = d->program_text();
    QVERIFY2(program.contains("1 (index 0), 2 (index 1), 3 (index 2)"), qPrintable(program));
    QVERIFY2(program.contains("Dwell time: 0"), qPrintable(program));
    for (const char* row : {"0.0000,30.000", "2.0000,32.500", "8.0000,100.000"})
        QVERIFY2(program.contains(row), row);

    const auto measured = measured_by_reference();
    d->set_measured("A", QString::number(measured.at("A"), 'f', 4));
    d->set_measured("C", QString::number(measured.at("C"), 'f', 4).replace('.', ','));
    // Each typed row: predicted, and the difference in minutes and percent.
    for (const char* name : {"A", "C"}) {
        const QStringList cells = d->row(name);
        QCOMPARE(cells.size(), 5);
        const double predicted = predicted_by_window(*w, name);
        const double typed = std::round(measured.at(name) * 1e4) / 1e4;
        QVERIFY2(std::abs(number(cells[2]) - predicted) < 1e-4, name);
        QVERIFY2(std::abs(number(cells[3]) - (typed - predicted)) < 1e-3, name);
        QVERIFY2(std::abs(number(cells[4]) - 100.0 * (typed - predicted) / predicted) < 0.01, name);
        QVERIFY2(std::abs(typed - predicted) > 0.01, name);  // the reference is off the model
    }
    QVERIFY(d->row("B")[3].isEmpty() && d->row("B")[4].isEmpty());  // not seen
    QCOMPARE(d->plot()->graph(0)->dataCount(), 2);

    // The entry of the runs document.
    const json entry = d->run_entry();
    QCOMPARE(entry["columns"], json::parse("[0, 1, 2]"));
    QCOMPARE(entry["step_phis"], builtin_setup()["step_phis"]);
    QCOMPARE(entry["step_times"], builtin_setup()["step_times"]);
    QCOMPARE(entry["end_phi"].get<double>(), 1.0);
    QVERIFY(!entry.contains("ramp_times"));
    QCOMPARE(entry["retention_times"].size(), std::size_t(2));
    QVERIFY(!entry["retention_times"].contains("B"));
    QCOMPARE(entry["time_error"].get<double>(), 0.01);

    // What does not read as a time is said, naming it.
    const struct {
        const char* name;
        QString a, b, c, error;
        const char* says;
    } bad[] = {
        {"text", "3.2", "abc", "", "0.01", "'B'"},
        {"zero", "0", "", "", "0.01", "'A'"},
        {"below 0", "", "", "-2", "0.01", "'C'"},
        {"no time", "", " ", "", "0.01", "no measured time"},
        {"time error", "3.2", "", "", "x", "time error"},
    };
    for (const auto& row : bad) {
        d->set_measured("A", row.a);
        d->set_measured("B", row.b);
        d->set_measured("C", row.c);
        d->set_time_error(row.error);
        try {
            d->run_entry();
            QFAIL(row.name);
        } catch (const Error& e) {
            QVERIFY2(std::string(e.what()).find(row.says) != std::string::npos, row.name);
        }
    }
    d->set_time_error("");
    d->set_measured("A", "3.2");
    QVERIFY(!d->run_entry().contains("time_error"));

    // The first run of a project: a runs document of the chain is made for
    // it, and the run is kept where one run is too few to fit.
    QVERIFY(!w->documents.runs);
    test::DialogCatcher dialogs;
    button(d, "Add to Runs and Refit")->click();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), 1, 5000);
    QVERIFY(w->documents.runs);
    const RunsDocument made = runs_from_json(*w->documents.runs);
    QCOMPARE(made.runs.size(), std::size_t(1));
    QCOMPARE(made.substances, (std::vector<std::string>{"A", "B", "C"}));
    QCOMPARE(made.column_lengths, builtin_setup()["column_lengths"].get<RealVector>());
    QCOMPARE(made.v0, builtin_setup()["v0"].get<double>());
    QCOMPARE((*w->documents.runs)["runs"][0], d->run_entry());
}

void LoopTest::add_to_runs_and_refit() {
    const json scouting = example_runs_document();
    auto w = open_project(json::object(), scouting);
    MeasuredRunDialog* d = open_measured(*w);
    const auto measured = measured_by_reference();
    for (const auto& [name, t] : measured)
        d->set_measured(QString::fromStdString(name), QString::number(t, 'f', 4));
    QVERIFY(!w->has_unsaved_changes());
    test::DialogCatcher dialogs;
    button(d, "Add to Runs and Refit")->click();
    QCOMPARE(dialogs.count(), 0);
    // Appended to the project's runs, as the dialog made it.
    QVERIFY(w->documents.runs);
    const json& runs = *w->documents.runs;
    QCOMPARE(runs["runs"].size(), scouting["runs"].size() + 1);
    for (std::size_t i = 0; i < scouting["runs"].size(); ++i)
        QCOMPARE(runs["runs"][i], scouting["runs"][i]);
    QCOMPARE(runs["runs"].back(), d->run_entry());
    QVERIFY(w->has_unsaved_changes());
    // Refitted: the fit window shows the values of the runs with it, and
    // what the run moved (the middle column, where the reference differs).
    FitWindow* f = w->fit_window();
    QVERIFY(f && f->isVisible() && f->result());
    const FitResult direct = fit_retention(runs_from_json(runs));
    QCOMPARE(f->result()->substances.size(), direct.substances.size());
    for (std::size_t i = 0; i < direct.substances.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c)
            QCOMPARE(*f->result()->substances[i].logkw[c], *direct.substances[i].logkw[c]);
    const QString changes = f->changes();
    QVERIFY2(changes.contains("A on column 2 (index 1)"), qPrintable(changes));
    QVERIFY2(changes.contains("→"), qPrintable(changes));

    // "Use in Setup": the setup window, with the fitted values, their
    // covariances and the runs.
    button(f, "Use in Setup")->click();
    QCOMPARE(dialogs.count(), 0);
    LCSetupUI* back = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<LCSetupUI*>(top); s && s->isVisible()) back = s;
    QVERIFY(back);
    const json setup = json::parse(back->setup_area->toPlainText().toStdString());
    const double factor = setup["logk_factor"].get<double>();
    for (const FittedSubstance& s : direct.substances)
        for (std::size_t c = 0; c < 3; ++c)
            QVERIFY(std::abs(setup["logkw_values"][s.name][c].get<double>() -
                             *s.logkw[c] * scouting["logk_factor"].get<double>() / factor) < 1e-12);
    QVERIFY(setup.contains("parameter_covariances"));
    QVERIFY(back->runs() && back->runs()->dump() == runs.dump());
    QVERIFY(back->has_unsaved_changes());
    back->ok_button->click();
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(back->optimizer_window);
    test::SaveQuestionAnswer discard(QMessageBox::Discard);
    back->optimizer_window->close();

    // Runs made on another instrument: the run is refused, naming what
    // differs, and the project's runs stay as they were.
    for (const char* key : {"dwell_time", "v0"}) {
        json elsewhere = scouting;
        elsewhere[key] = scouting.value(key, 0.0) + 0.5;  // dwell_time is optional
        auto other = open_project(json::object(), elsewhere);
        MeasuredRunDialog* od = open_measured(*other);
        for (const auto& [name, t] : measured)
            od->set_measured(QString::fromStdString(name), QString::number(t, 'f', 4));
        const int seen = dialogs.count();
        button(od, "Add to Runs and Refit")->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), seen + 1, 5000);
        const QString said = dialogs.texts.back();
        QVERIFY2(said.contains(key) && said.contains("another"), qPrintable(said));
        QCOMPARE(other->documents.runs->dump(), elsewhere.dump());
        other->close();
    }
}

void LoopTest::add_measured_run_imported() {
    QTemporaryDir dir;
    auto w = open_project(json::object());
    MeasuredRunDialog* d = open_measured(*w);
    const QString table = dir.filePath("peaks.csv");
    write(table, "Name,RT (min)\nA,3.2100\nSolvent front,0.9000\nC,7.5000\n");
    QPushButton* import = button(d, "Import…");
    QVERIFY(import);
    {
        test::FileDialogAnswer answer(table);
        import->click();
        QCOMPARE(answer.answered, 1);
    }
    QCOMPARE(number(d->measured("A")), 3.21);
    QCOMPARE(number(d->measured("C")), 7.5);
    QVERIFY(d->measured("B").isEmpty());
    // Names the setup does not have are listed, not dropped.
    QCOMPARE(d->unknown_names(), QStringList{"Solvent front"});
    bool listed = false;
    for (QLabel* l : d->findChildren<QLabel*>())
        listed = listed || (l->isVisible() && l->text().contains("Solvent front"));
    QVERIFY(listed);
    QCOMPARE(d->run_entry()["retention_times"], json::parse(R"({"A": 3.21, "C": 7.5})"));

    // A file that does not read says its line and changes nothing.
    const struct {
        const char* name;
        std::string bytes;
        const char* line;
    } bad[] = {
        {"a time that is text", "Name,RT\nA,3.2\nB,soon\n", "line 3"},
        {"a row without a time", "Name,RT\nA,3.2\nB\n", "line 3"},
    };
    for (const auto& row : bad) {
        write(table, row.bytes);
        test::DialogCatcher dialogs;
        test::FileDialogAnswer answer(table);
        import->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), 1, 5000);
        QVERIFY2(dialogs.texts[0].contains(row.line), qPrintable(dialogs.texts[0]));
        QVERIFY2(number(d->measured("A")) == 3.21 && d->measured("B").isEmpty(), row.name);
    }
}
void LoopTest::suggest_next_run() {
    // A setup that knows how sure it is: the built-in with plate numbers
    // and the fit of the example's runs.
    const json scouting = example_runs_document();
    const FitResult fit = fit_retention(runs_from_json(scouting));
    json doc = builtin_setup();
    doc["plate_numbers"] = {8000, 8000, 8000};
    doc = with_fitted_parameters(doc, fit, scouting["logk_factor"].get<double>());
    json changes = json::object();
    for (const auto& item : doc.items()) changes[item.key()] = item.value();

    // Without runs there is nothing to weigh: said.
    {
        auto bare = open_project(changes);
        test::DialogCatcher dialogs;
        test::menu_action(bare.get(), "Suggest Next Run…")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), 1, 5000);
        QVERIFY2(dialogs.texts[0].contains("no runs"), qPrintable(dialogs.texts[0]));
    }

    auto w = open_project(changes, scouting);
    test::DialogCatcher dialogs;
    test::menu_action(w.get(), "Suggest Next Run…")->trigger();
    SuggestRunDialog* s = w->suggest_run_dialog();
    QVERIFY(s && s->isVisible());
    QSignalSpy done(s, &SuggestRunDialog::finished);
    QVERIFY(done.count() == 1 || done.wait(110000));
    QCOMPARE(dialogs.count(), 0);
    QVERIFY2(s->failure().isEmpty(), qPrintable(s->failure()));
    // What the core suggests for the same setup, runs and seed.
    const RunSuggestion direct =
        suggest_run(lcsetup_from_json(doc), runs_from_json(scouting), s->seed());
    const json shown = json::parse(s->run_text().toStdString());
    QCOMPARE(shown.dump(), direct.run.dump());
    QVERIFY(shown.contains("columns") && !shown.contains("retention_times"));
    QCOMPARE(s->reason(), QString::fromStdString(direct.reason));
    QVERIFY(!s->reason().isEmpty());
    for (double u : {direct.uncertainty_before, direct.uncertainty_after})
        QVERIFY2(s->uncertainties().contains(QString::fromStdString(format_target(u))),
                 qPrintable(s->uncertainties()));
    // "Copy Run": the runs document's JSON on the clipboard.
    QApplication::clipboard()->clear();
    button(s, "Copy Run")->click();
    QCOMPARE(QApplication::clipboard()->text(), s->run_text());
    QCOMPARE(json::parse(QApplication::clipboard()->text().toStdString()).dump(),
             direct.run.dump());
}

QTEST_MAIN(LoopTest)
#include "loop_test.moc"
