/*
 * Tests the setup window, which holds an editable setup text, an optimizer-parameters text and an
 * Ok button. Each case builds an LCSetupUI, edits its areas or opens a project file, and then
 * clicks Ok or closes the window. It then checks three things: the dialogs that
 * test::DialogCatcher and test::SaveQuestionAnswer recorded, whether optimizer_window came into
 * being, and what the areas still hold. Data-driven cases pair an X_data slot that adds rows with
 * the slot X, which QtTest runs once per row. wrap_exception is checked apart from any window, and
 * one case runs the application's event loop to its end.
 */
#include "mirvane/ui/setup_window.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "dialogs.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/project.h"
#include "mirvane/ui/common.h"
#include "mirvane/ui/optimizer_window.h"

using namespace mirvane;

// Every private slot is a test case, and QtTest calls a slot named X_data before X to supply its
// rows.
class SetupWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void built_in_window();
    void ok_on_built_in_texts_opens_the_optimizer_window();
    void bad_documents_show_one_error_data();
    void bad_documents_show_one_error();
    void ok_after_a_correction_succeeds();
    void wrap_exception_catches_everything();
    void closing_the_window_ends_the_loop_with_0();
    void closing_with_unsaved_documents_asks_data();
    void closing_with_unsaved_documents_asks();
};

// Checks the unedited window: both areas hold the built-in texts in an editable Courier 11
// typewriter font, and the labels, button text, title and size are fixed. The window is then shown
// so that its layout can be measured.
void SetupWindowTest::built_in_window() {
    LCSetupUI w;
    QCOMPARE(w.setup_area->toPlainText(),
             QString::fromUtf8(default_setup.data(), int(default_setup.size())));
    // The fixed lengths pin both built-in texts, so any edit to either default breaks this case as
    // well as the content comparisons.
    QCOMPARE(w.setup_area->toPlainText().size(), 548);
    QCOMPARE(w.optimizer_area->toPlainText().size(), 172);
    QCOMPARE(w.optimizer_area->toPlainText().toStdString(),
             std::string(default_optimizer_parameters));
    const std::pair<const char*, QPlainTextEdit*> areas[] = {{"setup", w.setup_area},
                                                             {"parameters", w.optimizer_area}};
    for (const auto& [which, area] : areas) {
        const QFont font = area->font();
        QVERIFY2(font.family() == QStringLiteral("Courier") && font.pointSize() == 11 &&
                     font.styleHint() == QFont::TypeWriter && !area->isReadOnly(),
                 which);
    }
    QCOMPARE(w.ok_button->text(), QStringLiteral("Ok"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Mirvane Setup"));
    QCOMPARE(w.size(), QSize(1000, 800));
    QStringList labels;
    // QStringList comparison is order-sensitive, so the setup label must be found before the
    // parameters label.
    for (auto* l : w.findChildren<QLabel*>()) labels << l->text();
    QCOMPARE(labels, (QStringList{"LC setup", "Optimizer parameters"}));
    // The areas share the free height 3 : 1, the button sits at the right.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Sizes are only settled once the window is exposed. The band from 2.5 to 3.5 allows for the
    // labels and spacing taking part of the height.
    const double ratio = double(w.setup_area->height()) / w.optimizer_area->height();
    QVERIFY2(ratio > 2.5 && ratio < 3.5, qPrintable(QString::number(ratio)));
    // The button's right edge must lie within 40 pixels of the window's right edge.
    QVERIFY(w.ok_button->geometry().right() > w.width() - 40);
}

// Ok on the built-in texts raises no dialog, hides the setup window and leaves only the optimizer
// window visible.
void SetupWindowTest::ok_on_built_in_texts_opens_the_optimizer_window() {
    LCSetupUI w;
    w.show();
    test::DialogCatcher dialogs;
    QTest::mouseClick(w.ok_button, Qt::LeftButton);
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(w.optimizer_window);
    QVERIFY(w.optimizer_window->isVisible());
    QVERIFY(!w.isVisible());
    // The spy is made before close. The count of 1 covers a deletion that already happened inside
    // close, and the wait covers one that the event loop performs later.
    QSignalSpy destroyed(w.optimizer_window.data(), &QObject::destroyed);
    w.optimizer_window->close();  // deletes itself once closed
    QVERIFY(destroyed.count() == 1 || destroyed.wait(2000));
}

// Each row gives a setup text, a parameters text and pieces the single error dialog must contain.
// The rows also fix which error wins: a setup syntax error beats a parameters one, either syntax
// error beats a setup content error, and a setup content error beats a bad parameter name.
void SetupWindowTest::bad_documents_show_one_error_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QStringList>("named");  // in the dialog text, in this order
    const QString good = QString::fromUtf8(default_setup.data(), int(default_setup.size()));
    const QString params = QString::fromUtf8(default_optimizer_parameters.data(),
                                             int(default_optimizer_parameters.size()));
    // edited copies the built-in setup before replace, because QString::replace changes the string
    // it is called on. Every occurrence of from is replaced.
    auto edited = [&](const QString& from, const QString& to) {
        return QString(good).replace(from, to);
    };
    QTest::newRow("syntax error in both: the setup's")
        << edited("\"A\", \"B\"", "\"A\" \"B\"") << QString("{,}")
        << QStringList{"JSONSyntaxError(\"", "setup document", "line 2"};
    QTest::newRow("unexpected key, broken parameters: the parameters'")
        << edited("\"v0\"", "\"speed\"") << QString("{\"random_frequency\": }")
        << QStringList{"JSONSyntaxError(\"", "optimizer parameters", "line 1"};
    QTest::newRow("misspelt run_time") << edited("\"run_time\"", "\"runtime\"") << params
                                       << QStringList{"SetupError(\"", "'runtime'"};
    // The removed text must match the built-in text's spacing exactly, so this row depends on that
    // layout. The expected message names 'v0' before 'run_time'.
    QTest::newRow("missing v0 and run_time")
        << edited(",\n    \"run_time\":    10,\n    \"v0\":          70.99", "") << params
        << QStringList{"SetupError(\"", "'v0', 'run_time'"};
    // An empty setup text counts as a syntax error, not as a document missing its keys.
    QTest::newRow("empty text") << QString() << params << QStringList{"JSONSyntaxError(\""};
    QTest::newRow("a JSON array") << QString("[1, 2]") << params
                                  << QStringList{"SetupError(\"", "not array"};
    QTest::newRow("substance without s_values")
        << edited("\"C\": [ 80.2, 117.1, 105.2]", "\"D\": [ 80.2, 117.1, 105.2]") << params
        << QStringList{"SetupError(\"", "'C'", "s_values"};
    QTest::newRow("bad parameter name with a missing key: the key")
        << edited("\"end_phi\":     1,", "") << QString("{\"speed\": 1}")
        << QStringList{"SetupError(\"", "'end_phi'"};
    QTest::newRow("bad parameter name")
        << good << QString("{\"speed\": 1}") << QStringList{"ParameterError(\"", "'speed'"};
    QTest::newRow("parameters not an object")
        << good << QString("[]") << QStringList{"ParameterError(\"", "object"};
    // Both documents parse, but cutting A's list to two values fails the walk at its first
    // refresh, naming 'A' and column 3.
    QTest::newRow("walk fails at the first refresh")
        << edited("\"A\": [36.8, 44.3, 34.3]", "\"A\": [36.8, 44.3]") << params
        << QStringList{"WalkError(\"", "'A'", "column 3"};
    QTest::newRow("empty step program") << edited("[0.300, 0.325, 0.350, 0.375]", "[]") << params
                                        << QStringList{"WalkError(\"", "step program is empty"};
}

// The pieces are searched in turn from where the previous one matched, so they must occur in the
// listed order. For "misspelt run_time", SetupError(" must come before 'runtime'. After the error
// the setup window stays, no optimizer window exists, and both areas keep what was typed.
void SetupWindowTest::bad_documents_show_one_error() {
    QFETCH(QString, setup);
    QFETCH(QString, params);
    QFETCH(QStringList, named);
    LCSetupUI w;
    w.show();
    w.setup_area->setPlainText(setup);
    w.optimizer_area->setPlainText(params);
    test::DialogCatcher dialogs;
    QTest::mouseClick(w.ok_button, Qt::LeftButton);
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.titles[0], QStringLiteral("Error"));
    QCOMPARE(dialogs.icons[0], QMessageBox::Warning);
    int at = 0;
    for (const QString& n : named) {
        // The search restarts at the previous match, not past it, so a later piece may overlap an
        // earlier one.
        at = dialogs.texts[0].indexOf(n, at);
        QVERIFY2(at >= 0, qPrintable(n + " not in: " + dialogs.texts[0]));
    }
    QVERIFY(dialogs.texts[0].endsWith("\")"));
    QVERIFY(w.isVisible());
    QVERIFY(!w.optimizer_window);
    QCOMPARE(w.setup_area->toPlainText(), setup);
    QCOMPARE(w.optimizer_area->toPlainText(), params);
}

// A failed Ok leaves the window usable. After one error from a setup cut to its first 100
// characters, putting the full text back lets Ok succeed with no dialog.
void SetupWindowTest::ok_after_a_correction_succeeds() {
    LCSetupUI w;
    w.show();
    const QString good = w.setup_area->toPlainText();
    w.setup_area->setPlainText(good.left(100));
    {
        test::DialogCatcher dialogs;
        QTest::mouseClick(w.ok_button, Qt::LeftButton);
        QCOMPARE(dialogs.count(), 1);
    }
    w.setup_area->setPlainText(good);
    test::DialogCatcher dialogs;
    QTest::mouseClick(w.ok_button, Qt::LeftButton);
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(w.optimizer_window);
    w.optimizer_window->close();
}

// The callable that wrap_exception returns runs the lambda and turns whatever it throws into one
// dialog. A normal return shows none, and the expected texts list the int throw before the
// std::runtime_error throw.
void SetupWindowTest::wrap_exception_catches_everything() {
    int calls = 0;
    test::DialogCatcher dialogs;
    wrap_exception([&] { ++calls; })();
    QCOMPARE(dialogs.count(), 0);
    wrap_exception([&] {
        ++calls;
        throw 7;
    })();
    wrap_exception([&] {
        ++calls;
        throw std::runtime_error("boom");
    })();
    QCOMPARE(calls, 3);
    QCOMPARE(dialogs.texts,
             (QStringList{"UnknownError(\"a failure that is not a standard exception\")",
                          "runtime_error(\"boom\")"}));
}

// The timer is set before exec and fires once the loop runs. Closing the only window must end exec
// with 0.
void SetupWindowTest::closing_the_window_ends_the_loop_with_0() {
    LCSetupUI w;
    w.show();
    QTimer::singleShot(100, &w, [&] { w.close(); });
    QCOMPARE(QApplication::exec(), 0);
}

// A row closes the window either through close or through Ok. The window holds the built-in texts
// or an opened project file, and the setup text is unedited, given a typed blank, or given an "x"
// that breaks the JSON. answer is the button the save question returns if it is asked.
void SetupWindowTest::closing_with_unsaved_documents_asks_data() {
    QTest::addColumn<QString>("change");  // "", "typed" (a blank), "broken" (an "x")
    QTest::addColumn<bool>("from_file");  // opened from a project file
    QTest::addColumn<int>("answer");      // to the question, if it comes
    QTest::addColumn<bool>("by_ok");      // "Ok" closes it instead
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("written");  // the file was saved
    QTest::addColumn<int>("errors");    // error dialogs
    // These are kept as int to match the answer column, and the test casts the value back to a
    // StandardButton.
    const int save = QMessageBox::Save, discard = QMessageBox::Discard,
              cancel = QMessageBox::Cancel;
    QTest::newRow("built-in texts")
        << "" << false << cancel << false << false << true << false << 0;
    QTest::newRow("opened, unchanged")
        << "" << true << cancel << false << false << true << false << 0;
    QTest::newRow("typed, cancel")
        << "typed" << true << cancel << false << true << false << false << 0;
    QTest::newRow("typed, discard")
        << "typed" << true << discard << false << true << true << false << 0;
    QTest::newRow("typed, save to its file")
        << "typed" << true << save << false << true << true << true << 0;
    // With no file, Save asks for a path. The file dialog answer in the test returns an empty
    // path, which keeps the window open and writes nothing.
    QTest::newRow("typed, save without a file, dialog cancelled")
        << "typed" << false << save << false << true << false << false << 0;
    // Saving a broken text fails with one error dialog, and the window stays open.
    QTest::newRow("broken, save fails")
        << "broken" << true << save << false << true << false << false << 1;
    // Ok does not ask: it hands the edited documents on, and the question comes later from the
    // optimizer window.
    QTest::newRow("typed, then Ok")
        << "typed" << true << cancel << true << false << true << false << 0;
}

// Writes a project of the built-in documents to a temporary file and may open it and edit the
// setup text. It then closes the window or clicks Ok, with the save question and the file dialog
// answered in advance.
void SetupWindowTest::closing_with_unsaved_documents_asks() {
    QFETCH(QString, change);
    QFETCH(bool, from_file);
    QFETCH(int, answer);
    QFETCH(bool, by_ok);
    QFETCH(bool, asked);
    QFETCH(bool, closes);
    QFETCH(bool, written);
    QFETCH(int, errors);
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.json");
    // On one line: a save writes it in another form.
    const std::string original =
        project_document(nlohmann::ordered_json::parse(std::string(default_setup)),
                         nlohmann::ordered_json::parse(std::string(default_optimizer_parameters)))
            .dump();
    std::ofstream(path.toStdString()) << original;
    // read returns the whole file. Any difference from original means a save wrote to it.
    auto read = [&] {
        std::ifstream in(path.toStdString());
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    LCSetupUI w;
    w.show();
    if (from_file) w.open_file(path);
    // Typing lands at the start of the area, so a window still open later shows " {" or "x{" at
    // its start.
    if (change == "typed") QTest::keyClicks(w.setup_area, " ");
    if (change == "broken") QTest::keyClicks(w.setup_area, "x");
    // Only an edit counts as unsaved; opening a file does not.
    QCOMPARE(w.has_unsaved_changes(), !change.isEmpty());
    // The answerer is held in a unique_ptr so it can be destroyed before the clean-up below
    // installs a Discard answer of its own.
    auto answers = std::make_unique<test::SaveQuestionAnswer>(
        static_cast<QMessageBox::StandardButton>(answer));
    test::FileDialogAnswer no_file{QString()};
    test::DialogCatcher dialogs;
    if (by_ok)
        w.ok_button->click();
    else
        QCOMPARE(w.close(), closes);
    QCOMPARE(answers->count(), asked ? 1 : 0);
    // The question names the project file when there is one, and otherwise the setup documents in
    // general.
    if (asked)
        QCOMPARE(answers->texts[0],
                 from_file ? QStringLiteral("Save the changes to kept.json before closing?")
                           : QStringLiteral("Save the changes to the setup documents "
                                            "before closing?"));
    QCOMPARE(w.isVisible(), !closes);
    QCOMPARE(read() != original, written);
    QCOMPARE(dialogs.count(), errors);
    // A successful save clears the unsaved state.
    if (written) QVERIFY(!w.has_unsaved_changes());
    if (!closes) QVERIFY(w.setup_area->toPlainText().startsWith(change == "typed" ? " {" : "x{"));
    answers.reset();
    // Clean-up closes whichever window is still open, answering Discard.
    if (by_ok) {
        QVERIFY(w.optimizer_window);
        // It was opened on the unsaved documents: closing it asks.
        test::SaveQuestionAnswer discard(QMessageBox::Discard);
        QVERIFY(w.optimizer_window->close());
        QCOMPARE(discard.count(), 1);
    } else if (!closes) {
        test::SaveQuestionAnswer discard(QMessageBox::Discard);
        QVERIFY(w.close());
    }
}

// QTEST_MAIN builds the QApplication and runs each slot, calling any _data slot first.
QTEST_MAIN(SetupWindowTest)
#include "setup_window_test.moc"
