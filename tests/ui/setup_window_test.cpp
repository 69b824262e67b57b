#include "mirvane/ui/setup_window.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include "dialogs.h"
#include "mirvane/io/documents.h"
#include "mirvane/ui/common.h"
#include "mirvane/ui/optimizer_window.h"

using namespace mirvane;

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
};

void SetupWindowTest::built_in_window() {
    LCSetupUI w;
    QCOMPARE(w.setup_area->toPlainText(),
             QString::fromUtf8(default_setup.data(), int(default_setup.size())));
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
    for (auto* l : w.findChildren<QLabel*>()) labels << l->text();
    QCOMPARE(labels, (QStringList{"LC setup", "Optimizer parameters"}));
    // The areas share the free height 3 : 1, the button sits at the right.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const double ratio = double(w.setup_area->height()) / w.optimizer_area->height();
    QVERIFY2(ratio > 2.5 && ratio < 3.5, qPrintable(QString::number(ratio)));
    QVERIFY(w.ok_button->geometry().right() > w.width() - 40);
}

void SetupWindowTest::ok_on_built_in_texts_opens_the_optimizer_window() {
    LCSetupUI w;
    w.show();
    test::DialogCatcher dialogs;
    QTest::mouseClick(w.ok_button, Qt::LeftButton);
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(w.optimizer_window);
    QVERIFY(w.optimizer_window->isVisible());
    QVERIFY(!w.isVisible());
    QSignalSpy destroyed(w.optimizer_window.data(), &QObject::destroyed);
    w.optimizer_window->close();  // deletes itself once closed
    QVERIFY(destroyed.count() == 1 || destroyed.wait(2000));
}

void SetupWindowTest::bad_documents_show_one_error_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QStringList>("named");  // in the dialog text, in this order
    const QString good = QString::fromUtf8(default_setup.data(), int(default_setup.size()));
    const QString params = QString::fromUtf8(default_optimizer_parameters.data(),
                                             int(default_optimizer_parameters.size()));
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
    QTest::newRow("missing v0 and run_time")
        << edited(",\n    \"run_time\":    10,\n    \"v0\":          70.99", "") << params
        << QStringList{"SetupError(\"", "'v0', 'run_time'"};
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
    QTest::newRow("walk fails at the first refresh")
        << edited("\"A\": [36.8, 44.3, 34.3]", "\"A\": [36.8, 44.3]") << params
        << QStringList{"WalkError(\"", "'A'", "column 3"};
    QTest::newRow("empty step program") << edited("[0.300, 0.325, 0.350, 0.375]", "[]") << params
                                        << QStringList{"WalkError(\"", "step program is empty"};
}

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
        at = dialogs.texts[0].indexOf(n, at);
        QVERIFY2(at >= 0, qPrintable(n + " not in: " + dialogs.texts[0]));
    }
    QVERIFY(dialogs.texts[0].endsWith("\")"));
    QVERIFY(w.isVisible());
    QVERIFY(!w.optimizer_window);
    QCOMPARE(w.setup_area->toPlainText(), setup);
    QCOMPARE(w.optimizer_area->toPlainText(), params);
}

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

void SetupWindowTest::closing_the_window_ends_the_loop_with_0() {
    LCSetupUI w;
    w.show();
    QTimer::singleShot(100, &w, [&] { w.close(); });
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(SetupWindowTest)
#include "setup_window_test.moc"
