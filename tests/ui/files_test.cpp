// The file menus of both windows, driven the way a user drives them: the
// action triggered, the path typed into Qt's own file dialog.
#include "mirvane/io/files.h"

#include <QImage>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "dialogs.h"
#include "file_bytes.h"
#include "mirvane/base/error.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/io/project.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/optimizer_window.h"
#include "mirvane/ui/setup_window.h"
#include "worker_signal.h"

using namespace mirvane;
using json = nlohmann::ordered_json;

// Each private slot is one test; a slot whose name ends in _data only declares rows and columns
// for the slot of the same name without that suffix, which QtTest then runs once per row.
class FilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void open_save_open_gives_the_same_texts();
    void a_bare_setup_document_leaves_the_parameters();
    void save_needs_both_texts_to_parse();
    void bad_files_show_one_error_and_change_nothing_data();
    void bad_files_show_one_error_and_change_nothing();
    void saved_optimized_program_opens_again();
    void a_curved_project_keeps_s2_values();
    void export_program_and_diagrams();
    void a_failed_save_leaves_the_optimization_running();
    void the_example_project_opens();
    void closing_the_optimizer_window_keeps_work_data();
    void closing_the_optimizer_window_keeps_work();
    void back_to_setup_keeps_the_projects_file();
};

namespace {

using test::read;
using test::text_of;
using test::write;

// Triggers a menu action and answers its file dialog with `path`.
void trigger(QMainWindow* window, const QString& action, const QString& path) {
    // Made before the trigger, so its timer is already polling when the action's modal dialog
    // starts its own event loop; it lives until this function returns, so it can also say "Yes" to
    // a "replace?" question asked after the dialog is accepted.
    test::FileDialogAnswer answer(path);
    QAction* a = test::menu_action(window, action);
    QVERIFY2(a, qPrintable(action));
    a->trigger();
    // Exactly one: zero means the action opened no file dialog, and two means another one opened
    // after the first was answered.
    QCOMPARE(answer.answered, 1);
}

// Clicking Ok is expected to leave the new optimizer window in optimizer_window; callers check the
// result for null before using it.
OptimizerUI* press_ok(LCSetupUI& w) {
    w.ok_button->click();
    return w.optimizer_window;
}

// Read while holding the worker's lock, as every read of worker or lcsetup fields in these tests
// is.
bool running(OptimizerUI* w) {
    OptimizerLocker locker(w->worker->lock);
    return w->worker->running;
}

// A new program, as "Update start values" takes it.
void change_program(OptimizerUI* w) {
    // The first step moves from 2 to 1.5, so a saved file with step_times {1.5, 4, 6, 8} holds the
    // changed program and one with {2, 4, 6, 8} the unchanged one.
    w->times_text_area->setPlainText("1.5, 4, 6, 8");
    w->update_button->click();
}

// The setup window "Back to Setup" opened: visible, and none of `known`.
LCSetupUI* setup_window_but(const QList<QWidget*>& known) {
    // The window that Back to Setup opens is held by no test variable, so it is found among the
    // top-level widgets; `known` excludes the test's own LCSetupUI, which is also a top-level
    // LCSetupUI.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<LCSetupUI*>(top); s && s->isVisible() && !known.contains(s))
            return s;
    return nullptr;
}

RealVector saved_times(const QString& path) {
    // Only the program's step times are compared; the other tests here check the rest of the file.
    return read_project(path.toStdString()).setup["step_times"].get<RealVector>();
}

}  // namespace

void FilesTest::open_save_open_gives_the_same_texts() {
    QTemporaryDir dir;
    const QString first = dir.filePath("first.json"), second = dir.filePath("second.json");
    json setup = json::parse(std::string(default_setup));
    // As a double, 0.1 + 0.2 prints as 0.30000000000000004, so the text check below shows that the
    // setup area keeps the exact value instead of a rounded 0.3.
    setup["v0"] = 0.1 + 0.2;
    write(first, project_text(setup, json::parse(std::string(default_optimizer_parameters))));

    LCSetupUI w;
    w.show();
    trigger(&w, "Open…", first);
    QCOMPARE(w.windowTitle(), QStringLiteral("Mirvane Setup - first.json"));
    const QString setup_text = w.setup_area->toPlainText();
    const QString params_text = w.optimizer_area->toPlainText();
    QCOMPARE(setup_text, text_of(document_text(setup)));
    QVERIFY(setup_text.contains("\"v0\": 0.30000000000000004"));
    // Saved to a second file, so that reopening it tests the text this window wrote and not the
    // file the test made.
    trigger(&w, "Save As…", second);
    QCOMPARE(w.windowTitle(), QStringLiteral("Mirvane Setup - second.json"));

    LCSetupUI again;
    trigger(&again, "Open…", second);
    QCOMPARE(again.setup_area->toPlainText(), setup_text);
    QCOMPARE(again.optimizer_area->toPlainText(), params_text);

    // "Save" writes to the file of the window, without asking.
    again.optimizer_area->setPlainText("{\"gradient_iterations\": 3}");
    // An empty path would cancel any file dialog that appeared; answered staying at 0 proves that
    // Save opened none.
    test::FileDialogAnswer none{QString()};
    test::menu_action(&again, "Save")->trigger();
    QCOMPARE(none.answered, 0);
    // dump() with no indent gives compact text, so this matches only if the typed parameters
    // replaced the old ones completely.
    QCOMPARE(read_project(second.toStdString()).optimizer_parameters->dump(),
             "{\"gradient_iterations\":3}");
}

void FilesTest::a_bare_setup_document_leaves_the_parameters() {
    QTemporaryDir dir;
    const QString path = dir.filePath("setup.json");
    write(path, std::string(default_setup));
    LCSetupUI w;
    // A marker in the parameters area: opening a file that holds only a setup must leave it as it
    // is.
    w.optimizer_area->setPlainText("{}");
    trigger(&w, "Open…", path);
    QCOMPARE(w.setup_area->toPlainText(),
             text_of(document_text(json::parse(std::string(default_setup)))));
    QCOMPARE(w.optimizer_area->toPlainText(), QStringLiteral("{}"));
    // Cancelling the dialog changes nothing.
    w.setup_area->setPlainText("typed");
    // With an empty path, FileDialogAnswer rejects the dialog.
    trigger(&w, "Open…", QString());
    QCOMPARE(w.setup_area->toPlainText(), QStringLiteral("typed"));
}

void FilesTest::save_needs_both_texts_to_parse() {
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.json");
    // The file starts as "old", so any write, even one that only truncates it, changes what is
    // read back.
    write(path, "old");
    LCSetupUI w;
    w.optimizer_area->setPlainText("{\n  \"gradient_iterations\": ,\n}");
    test::DialogCatcher dialogs;
    trigger(&w, "Save As…", path);
    QCOMPARE(dialogs.count(), 1);
    QVERIFY2(dialogs.texts[0].contains("optimizer parameters") &&
                 dialogs.texts[0].contains("line 2, column 26"),
             qPrintable(dialogs.texts[0]));
    QCOMPARE(read(path), std::string("old"));
    // The title has no file name, so the failed Save As did not take on the path.
    QCOMPARE(w.windowTitle(), QStringLiteral("Mirvane Setup"));
}

void FilesTest::bad_files_show_one_error_and_change_nothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");  // empty: the file is not made
    QTest::addColumn<QString>("fault");
    // An empty byte array means no file is written at all.
    QTest::newRow("missing") << "missing.json" << QByteArray() << "No such file";
    // One byte over max_file_size, all spaces, so the size check must reject the file before any
    // parsing.
    QTest::newRow("over 16 MiB") << "big.json" << QByteArray(int(max_file_size) + 1, ' ')
                                 << "16 MiB";
    // A single byte \xe9 followed by a quote is not a valid UTF-8 sequence.
    QTest::newRow("not UTF-8") << "latin1.json" << QByteArray("{\"a\": \"\xe9\"}") << "not UTF-8";
    // Column 11 is the closing brace: the brace, the quoted "setup", the colon and the space fill
    // columns 1 to 10.
    QTest::newRow("not JSON") << "broken.json" << QByteArray("{\"setup\": }")
                              << "line 1, column 11";
    // Valid JSON, but it has none of the keys of a project or a setup document.
    QTest::newRow("neither project nor setup")
        << "other.json" << QByteArray("{\"x\": 1}") << "neither a project";
}

void FilesTest::bad_files_show_one_error_and_change_nothing() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, fault);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!bytes.isEmpty()) write(path, bytes.toStdString());
    LCSetupUI w;
    w.setup_area->setPlainText("my setup");
    w.optimizer_area->setPlainText("my parameters");
    test::DialogCatcher dialogs;
    // The open dialog takes only existing files: a missing one goes in by name.
    if (bytes.isEmpty()) {
        // QVERIFY_EXCEPTION_THROWN checks only the exception's type, so a second call catches the
        // Error to check that its message names the fault.
        QVERIFY_EXCEPTION_THROWN(w.open_file(path), Error);
        try {
            w.open_file(path);
        } catch (const Error& e) {
            QVERIFY2(QString(e.what()).contains(fault), e.what());
        }
    } else {
        trigger(&w, "Open…", path);
        QCOMPARE(dialogs.count(), 1);
        QVERIFY2(dialogs.texts[0].contains(name) && dialogs.texts[0].contains(fault),
                 qPrintable(dialogs.texts[0]));
    }
    // Whatever the failure, the typed texts and the title stay as they were.
    QCOMPARE(w.setup_area->toPlainText(), QStringLiteral("my setup"));
    QCOMPARE(w.optimizer_area->toPlainText(), QStringLiteral("my parameters"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Mirvane Setup"));
}

void FilesTest::saved_optimized_program_opens_again() {
    QTemporaryDir dir;
    const QString path = dir.filePath("optimized.json");
    LCSetupUI w;
    w.show();
    OptimizerUI* opt = press_ok(w);
    QVERIFY(opt);
    opt->optimizer_batch_iterations->setText("3");
    // Both signal listeners exist before the step they wait for, so a signal sent right after that
    // step is still caught.
    test::WorkerSignal refreshes(opt->worker->signals.get(), &OptimizerSignals::refresh);
    QVERIFY(refreshes.wait(5000));
    test::WorkerSignal updates(opt->worker->signals.get(), &OptimizerSignals::update);
    opt->run_button->click();
    QVERIFY(updates.wait(10000));
    opt->pause_button->click();
    // Pausing takes effect later: the worker's flag and then the status label are polled until
    // they change.
    QTRY_VERIFY_WITH_TIMEOUT(!running(opt), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(opt->status_label->text().startsWith("Paused"), 10000);
    const QString times = opt->times_text_area->toPlainText();
    const QString phis = opt->phis_text_area->toPlainText();
    // The program must have moved away from its starting values, or saving and reopening it would
    // show nothing.
    QVERIFY(times != QStringLiteral("2.0000, 4.0000, 6.0000, 8.0000") ||
            phis != QStringLiteral("30.000, 32.500, 35.000, 37.500"));
    trigger(opt, "Save Project As…", path);

    // The file keeps every other key and its order; the program reads back exactly.
    const Project saved = read_project(path.toStdString());
    {
        OptimizerLocker locker(opt->worker->lock);
        // The saved vectors are compared with the window's live setup, not with its text fields,
        // so the values must match exactly and not only to four decimals.
        QCOMPARE(saved.setup["step_times"].get<RealVector>(), opt->lcsetup->step_times);
        QCOMPARE(saved.setup["step_phis"].get<RealVector>(), opt->lcsetup->step_phis);
    }
    // The first key is still "substances", the first key of the default setup, so saving kept the
    // key order.
    QCOMPARE(saved.setup.begin().key(), std::string("substances"));
    opt->close();

    LCSetupUI again;
    again.show();
    trigger(&again, "Open…", path);
    OptimizerUI* reopened = press_ok(again);
    QVERIFY(reopened);
    // The reopened window formats the read values into the same text as the window that saved
    // them.
    QCOMPARE(reopened->times_text_area->toPlainText(), times);
    QCOMPARE(reopened->phis_text_area->toPlainText(), phis);
    reopened->close();
}

void FilesTest::a_curved_project_keeps_s2_values() {
    QTemporaryDir dir;
    const QString first = dir.filePath("curved.json"), path = dir.filePath("saved.json");
    json setup = json::parse(std::string(default_setup));
    const json s2 = {{"A", {0.25, -0.1, 0.5}}, {"B", {0.0, 0.3, 0.125}}, {"C", {-0.5, 0.75, 0.2}}};
    setup["s2_values"] = s2;
    write(first, project_text(setup, json::parse(std::string(default_optimizer_parameters))));
    LCSetupUI w;
    w.show();
    trigger(&w, "Open…", first);
    OptimizerUI* opt = press_ok(w);
    QVERIFY(opt);
    change_program(opt);
    Real separation = 0.0;
    {
        OptimizerLocker locker(opt->worker->lock);
        QCOMPARE(opt->lcsetup->step_times, RealVector({1.5, 4, 6, 8}));
        // Read under the lock and compared after reopening; it must match exactly, not only
        // approximately.
        separation = opt->lcsetup->max_separation();
        // The bend moves the peaks: a file without it would not predict this.
        LCSetup straight = *opt->lcsetup;
        straight.s2_values.clear();
        QVERIFY(straight.max_separation() != separation);
    }
    trigger(opt, "Save Project As…", path);
    const Project saved = read_project(path.toStdString());
    QCOMPARE(saved.setup["s2_values"], s2);
    QCOMPARE(saved.setup["step_times"].get<RealVector>(), RealVector({1.5, 4, 6, 8}));
    opt->close();

    LCSetupUI again;
    again.show();
    trigger(&again, "Open…", path);
    QVERIFY(again.setup_area->toPlainText().contains("\"s2_values\""));
    OptimizerUI* reopened = press_ok(again);
    QVERIFY(reopened);
    {
        OptimizerLocker locker(reopened->worker->lock);
        QCOMPARE(reopened->lcsetup->s2_values.at("C"), RealVector({-0.5, 0.75, 0.2}));
        QCOMPARE(reopened->lcsetup->max_separation(), separation);
    }
    reopened->close();
}

void FilesTest::export_program_and_diagrams() {
    QTemporaryDir dir;
    LCSetupUI w;
    w.show();
    OptimizerUI* opt = press_ok(w);
    QVERIFY(opt);
    // Waits until the window is exposed, so the canvas viewport has its on-screen width, which the
    // PNG width is checked against below.
    QVERIFY(QTest::qWaitForWindowExposed(opt));

    // Given a name with no extension, the export writes "program.csv".
    trigger(opt, "Export Program…", dir.filePath("program"));
    // The pump's timetable: a step is two rows at one time.
    QCOMPARE(read(dir.filePath("program.csv")),
             std::string("time (min),B (%)\n0.0000,30.000\n2.0000,30.000\n2.0000,32.500\n"
                         "4.0000,32.500\n4.0000,35.000\n6.0000,35.000\n6.0000,37.500\n"
                         "8.0000,37.500\n8.0000,100.000\n10.0000,100.000\n"));

    // One name gives two files, the stem plus "-trajectories" and "-steps", in the format its
    // extension names.
    trigger(opt, "Export Diagrams…", dir.filePath("run.png"));
    for (const char* name : {"run-trajectories.png", "run-steps.png"}) {
        const QImage image(dir.filePath(name));
        QVERIFY2(!image.isNull(), name);
        // Print quality: three times the pixels on screen.
        QCOMPARE(image.width(), 3 * opt->trajectory_canvas->viewport().width());
    }
    trigger(opt, "Export Diagrams…", dir.filePath("run.pdf"));
    for (const char* name : {"run-trajectories.pdf", "run-steps.pdf"})
        QVERIFY2(read(dir.filePath(name)).rfind("%PDF", 0) == 0, name);

    test::DialogCatcher dialogs;
    // An unsupported extension gives one error dialog and writes neither file.
    trigger(opt, "Export Diagrams…", dir.filePath("run.gif"));
    QCOMPARE(dialogs.count(), 1);
    QVERIFY(dialogs.texts[0].contains(".png or .pdf"));
    QVERIFY(!QFile::exists(dir.filePath("run-steps.gif")));
    opt->close();
}

void FilesTest::a_failed_save_leaves_the_optimization_running() {
    QTemporaryDir dir;
    LCSetupUI w;
    w.show();
    OptimizerUI* opt = press_ok(w);
    QVERIFY(opt);
    // The optimization is running through all the failures below, so each failed save can be
    // checked for leaving it running.
    opt->run_button->click();
    test::DialogCatcher dialogs;
    const QString into_missing_folder = dir.filePath("no/such/folder/p.json");
    // Both save_project and export_program must throw an Error whose message names the file.
    for (const bool project : {true, false}) {
        // The dialog refuses a folder that does not exist: the path goes in directly.
        try {
            if (project)
                opt->save_project(into_missing_folder);
            else
                opt->export_program(into_missing_folder);
            // Reached only when the call returned without throwing.
            QFAIL("no failure");
        } catch (const Error& e) {
            QVERIFY2(QString(e.what()).contains("p.json"), e.what());
        }
    }
    // A folder in place of the file.
    QDir(dir.path()).mkdir("taken.json");
    QVERIFY_EXCEPTION_THROWN(opt->save_project(dir.filePath("taken.json")), Error);
    // The failed save left the folder in place.
    QVERIFY(QFileInfo(dir.filePath("taken.json")).isDir());
    // Through the menu: a folder where nobody may create files.
    trigger(opt, "Save Project As…", "/proc/mirvane-project.json");
    QCOMPARE(dialogs.count(), 1);
    // The message begins with the error's kind and the quoted path.
    QVERIFY2(dialogs.texts[0].startsWith("FileError(\"file '/proc/mirvane-project.json'"),
             qPrintable(dialogs.texts[0]));
    QVERIFY(running(opt));
    test::SaveQuestionAnswer discard(QMessageBox::Discard);  // if a batch has ended by now
    opt->close();
}

void FilesTest::the_example_project_opens() {
    // File > Open on examples/ten-substances.json, then Ok: its target, its
    // plate numbers and its uncertainties reach the optimizer window.
    LCSetupUI w;
    w.show();
    // A path in the source tree, typed into the dialog like any other path.
    trigger(&w, "Open…", QStringLiteral(MIRVANE_SOURCE_DIR "/examples/ten-substances.json"));
    QVERIFY(w.windowTitle().endsWith("ten-substances.json"));
    OptimizerUI* opt = press_ok(w);
    QVERIFY(opt);
    QCOMPARE(opt->lcsetup->nsubstances, std::size_t(10));
    QCOMPARE(opt->lcsetup->ncols, std::size_t(3));
    bool resolution = false;
    // Only a checked button with the text "Resolution" sets the flag; it stays set once true.
    for (auto* b : opt->findChildren<QRadioButton*>())
        resolution = resolution || (b->text() == "Resolution" && b->isChecked());
    QVERIFY(resolution);
    QVERIFY(test::menu_action(opt, "Robustness")->isEnabled());
    // An example project is expected to open with no warnings.
    QVERIFY(opt->warnings().isEmpty());
    opt->close();
}

void FilesTest::closing_the_optimizer_window_keeps_work_data() {
    QTest::addColumn<QString>("change");  // "", "program", "optimized", "saved", "typed in setup"
    QTest::addColumn<bool>("from_file");  // the project was opened from project.json
    // Holds a QMessageBox::StandardButton as an int; it is cast back before use.
    QTest::addColumn<int>("answer");
    // asked: whether the window reports unsaved changes and so asks on closing; closes: what
    // close() returns.
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("written");  // the file that holds the changed program, if any
    const int save = QMessageBox::Save, discard = QMessageBox::Discard,
              cancel = QMessageBox::Cancel;
    // Nothing changed: no question, so even Cancel as the answer does not stop the close.
    QTest::newRow("unchanged") << "" << true << cancel << false << true << "";
    QTest::newRow("program, cancel") << "program" << true << cancel << true << false << "";
    QTest::newRow("program, discard") << "program" << true << discard << true << true << "";
    // With a file to save to, Save writes project.json without a dialog.
    QTest::newRow("program, save to its file")
        << "program" << true << save << true << true << "project.json";
    // Opened without a file, so Save must ask for one: the dialog is answered with other.json.
    QTest::newRow("program, save as") << "program" << false << save << true << true << "other.json";
    QTest::newRow("optimized, discard") << "optimized" << false << discard << true << true << "";
    // The change went to other.json through Save Project As before closing, so nothing is unsaved
    // and nothing is asked.
    QTest::newRow("saved since") << "saved" << true << cancel << false << true << "other.json";
    // A space typed into the setup before Ok makes its text differ from the file, so closing asks
    // even though the program is the file's.
    QTest::newRow("opened on unsaved documents")
        << "typed in setup" << true << discard << true << true << "";
}

void FilesTest::closing_the_optimizer_window_keeps_work() {
    QFETCH(QString, change);
    QFETCH(bool, from_file);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closes);
    QFETCH(QString, written);
    QTemporaryDir dir;
    const QString project = dir.filePath("project.json"), other = dir.filePath("other.json");
    write(project, project_text(json::parse(std::string(default_setup)),
                                json::parse(std::string(default_optimizer_parameters))));
    LCSetupUI w;
    w.show();
    // Opened directly, so no file dialog is involved.
    if (from_file) w.open_file(project);
    // One space keeps the JSON valid while making the text differ from the file.
    if (change == "typed in setup") QTest::keyClicks(w.setup_area, " ");
    // A QPointer, so it turns null once the closed window is deleted, which the closing rows poll
    // for.
    QPointer<OptimizerUI> opt = press_ok(w);
    QVERIFY(opt);
    if (change == "program" || change == "saved") change_program(opt);
    if (change == "saved") trigger(opt, "Save Project As…", other);
    if (change == "optimized") {
        opt->optimizer_batch_iterations->setText("2");
        test::WorkerSignal refreshes(opt->worker->signals.get(), &OptimizerSignals::refresh);
        QVERIFY(refreshes.wait(5000));
        test::WorkerSignal updates(opt->worker->signals.get(), &OptimizerSignals::update);
        opt->run_button->click();
        QVERIFY(updates.wait(10000));
        opt->pause_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!running(opt), 10000);
    }
    QCOMPARE(opt->has_unsaved_changes(), asked);

    // On the heap, so that reset() can destroy them before the checks below; their timers then
    // stop and answer no later question, such as the one at the final close of a cancelled row.
    auto answers = std::make_unique<test::SaveQuestionAnswer>(
        static_cast<QMessageBox::StandardButton>(answer));
    auto save_as = std::make_unique<test::FileDialogAnswer>(other);
    // The question is asked inside close(), and the timers answer it from the question's own event
    // loop.
    const bool closed = opt->close();
    QCOMPARE(closed, closes);
    QCOMPARE(answers->count(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(answers->texts[0], QStringLiteral("Save the changes to %1 before closing?")
                                        .arg(from_file ? "project.json" : "this project"));
    // A dialog only where there was no file to save to.
    QCOMPARE(save_as->answered, written == "other.json" && change != "saved" ? 1 : 0);
    answers.reset();
    save_as.reset();
    const RealVector changed{1.5, 4, 6, 8};
    // The file named in `written` must hold the changed times; any other file that exists must
    // still hold the starting {2, 4, 6, 8}; other.json does not exist in most rows and is skipped.
    for (const QString& name : {QStringLiteral("project.json"), QStringLiteral("other.json")}) {
        const QString path = dir.filePath(name);
        if (name == written)
            QCOMPARE(saved_times(path), changed);
        else if (QFile::exists(path))
            QCOMPARE(saved_times(path), (RealVector{2, 4, 6, 8}));
    }
    if (closes) {
        // A window that closes is also deleted, which turns the QPointer null.
        QTRY_VERIFY_WITH_TIMEOUT(!opt, 5000);  // closed and deleted
        return;
    }
    // Cancel: the window and its worker go on as they were.
    QVERIFY(opt->isVisible());
    {
        OptimizerLocker locker(opt->worker->lock);
        // Cancelling must not stop the worker or undo the new program.
        QVERIFY(opt->worker->alive);
        QCOMPARE(opt->lcsetup->step_times, changed);
    }
    // The window still has unsaved changes, so the final close would ask; Discard lets it close.
    test::SaveQuestionAnswer discard(QMessageBox::Discard);
    QVERIFY(opt->close());
}

void FilesTest::back_to_setup_keeps_the_projects_file() {
    QTemporaryDir dir;
    const QString first = dir.filePath("first.json"), second = dir.filePath("second.json");
    write(first, project_text(json::parse(std::string(default_setup)),
                              json::parse(std::string(default_optimizer_parameters))));
    // No question on the way: Back to Setup and Ok hand the work on.
    test::SaveQuestionAnswer never(QMessageBox::Cancel);
    LCSetupUI w;
    w.show();
    trigger(&w, "Open…", first);
    QPointer<OptimizerUI> opt = press_ok(w);
    QVERIFY(opt);
    // The file the setup window opened is passed on with Ok.
    QCOMPARE(opt->project_path(), first);
    change_program(opt);
    test::menu_action(opt, "Back to Setup")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!opt, 5000);
    // Back to Setup opened a new setup window, found apart from `w`.
    QPointer<LCSetupUI> back = setup_window_but({&w});
    QVERIFY(back);
    QCOMPARE(back->windowTitle(), QStringLiteral("Mirvane Setup - first.json"));
    // Handed back from the optimizer window, the changed program makes the setup unsaved even
    // though the title names the file.
    QVERIFY(back->has_unsaved_changes());  // the new program is in no file yet
    {
        // "Save" writes the project's file, without asking for one.
        test::FileDialogAnswer none{QString()};
        test::menu_action(back, "Save")->trigger();
        QCOMPARE(none.answered, 0);
    }
    QCOMPARE(saved_times(first), (RealVector{1.5, 4, 6, 8}));
    QVERIFY(!back->has_unsaved_changes());

    // "Save Project As…" in the optimizer window makes the new file the
    // project's.
    opt = press_ok(*back);
    QVERIFY(opt);
    QTRY_VERIFY_WITH_TIMEOUT(!back, 5000);
    QCOMPARE(opt->project_path(), first);
    QVERIFY(!opt->has_unsaved_changes());
    change_program(opt);
    trigger(opt, "Save Project As…", second);
    QCOMPARE(opt->project_path(), second);
    QVERIFY(!opt->has_unsaved_changes());
    test::menu_action(opt, "Back to Setup")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!opt, 5000);
    QPointer<LCSetupUI> again = setup_window_but({&w});
    QVERIFY(again);
    QCOMPARE(again->windowTitle(), QStringLiteral("Mirvane Setup - second.json"));
    QVERIFY(!again->has_unsaved_changes());
    // close() returns true without asking, because nothing is unsaved.
    QVERIFY(again->close());  // nothing to lose: no question
    QCOMPARE(never.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!again, 5000);
    // Save As to second.json left first.json with what the earlier Save wrote.
    QCOMPARE(saved_times(first), (RealVector{1.5, 4, 6, 8}));
}

// QTEST_MAIN builds main(), which makes the application and runs every test slot; the moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(FilesTest)
#include "files_test.moc"
