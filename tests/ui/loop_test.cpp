// The loop of measured runs in the windows: the project keeps its runs,
// the fit window opens and saves runs documents and makes a setup of them.
#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <fstream>
#include <iterator>

#include "dialogs.h"
#include "mirvane/base/error.h"
#include "mirvane/fit/runs.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/io/project.h"
#include "mirvane/ui/fit_window.h"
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
};

namespace {

QString text_of(const std::string& s) { return QString::fromStdString(s); }

void write(const QString& path, const std::string& bytes) {
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

std::string read(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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

QTEST_MAIN(LoopTest)
#include "loop_test.moc"
