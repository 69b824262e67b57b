// "Tools > Fit Retention Parameters…" from the setup window: fit the
// example, use it in the setup, and open the optimizer window on it.
#include "mirvane/ui/fit_window.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "dialogs.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/ui/optimizer_window.h"
#include "mirvane/ui/setup_window.h"

using namespace mirvane;
using json = nlohmann::ordered_json;

class FitWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fit_the_example_and_use_it();
    void failures_show_one_error_and_change_nothing();
    void missing_standard_errors_tell_why();
};

namespace {

QPushButton* button(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

FitWindow* open_fit(LCSetupUI& w) {
    QAction* a = test::menu_action(&w, "Fit Retention Parameters…");
    if (!a) return nullptr;
    a->trigger();
    return w.fit_window();
}

// The table of fitted values (the other holds the residuals).
bool is_values(QTableWidget* t) {
    return t->horizontalHeaderItem(1) && t->horizontalHeaderItem(1)->text() == "Column";
}

}  // namespace

void FitWindowTest::fit_the_example_and_use_it() {
    LCSetupUI w;
    w.show();
    // Something to change: the setup's values made round.
    json doc = parse_json(w.setup_area->toPlainText().toStdString(), "setup");
    doc["logkw_values"]["A"] = {30, 40, 30};
    w.setup_area->setPlainText(QString::fromStdString(doc.dump(4)));

    FitWindow* f = open_fit(w);
    QVERIFY(f && f->isVisible());
    auto* runs = f->findChild<QPlainTextEdit*>();
    QCOMPARE(runs->font().family(), QStringLiteral("Courier"));
    QVERIFY(runs->toPlainText().contains("\"retention_times\""));
    QVERIFY(!button(f, "Use in Setup")->isEnabled());
    test::DialogCatcher dialogs;
    button(f, "Fit")->click();
    QCOMPARE(dialogs.count(), 0);
    const auto tables = f->findChildren<QTableWidget*>();
    QCOMPARE(tables.size(), 2);
    int values_rows = 0, residual_rows = 0;
    for (auto* t : tables) (is_values(t) ? values_rows : residual_rows) = t->rowCount();
    QCOMPARE(values_rows, 9);     // three substances on three columns
    QCOMPARE(residual_rows, 18);  // six runs of three substances
    // Columns and runs counted from 1, with the index the runs document
    // gives them.
    const QRegularExpression counted("^(\\d+) \\(index (\\d+)\\)$");
    for (auto* t : tables) {
        const int col = is_values(t) ? 1 : 0;
        QSet<int> indices;
        for (int row = 0; row < t->rowCount(); ++row) {
            const QString cell = t->item(row, col)->text();
            const auto m = counted.match(cell);
            QVERIFY2(m.hasMatch(), qPrintable(cell));
            QCOMPARE(m.captured(1).toInt(), m.captured(2).toInt() + 1);
            indices << m.captured(2).toInt();
        }
        QCOMPARE(indices, col == 1 ? (QSet<int>{0, 1, 2}) : (QSet<int>{0, 1, 2, 3, 4, 5}));
    }

    button(f, "Use in Setup")->click();
    QCOMPARE(dialogs.count(), 0);
    const json used = parse_json(w.setup_area->toPlainText().toStdString(), "setup");
    // The built-in values come back; every other key and the order stay.
    const json builtin = parse_json(std::string(default_setup), "setup");
    for (const char* name : {"A", "B", "C"})
        for (int c = 0; c < 3; ++c) {
            const double expected = builtin["logkw_values"][name][c].get<double>();
            QVERIFY2(
                std::abs(used["logkw_values"][name][c].get<double>() - expected) < 1e-3 * expected,
                name);
        }
    QCOMPARE(used["step_phis"], builtin["step_phis"]);
    QCOMPARE(used.begin().key(), std::string("substances"));
    QVERIFY(w.has_unsaved_changes());  // the fitted values are in no file yet

    // "Ok" opens the optimizer window on the fitted values.
    w.ok_button->click();
    OptimizerUI* opt = w.optimizer_window;
    QVERIFY(opt);
    const FitResult& fit = *f->result();
    QCOMPARE(opt->lcsetup->logkw_values.at("A")[0], *fit.substances[0].logkw[0] * 2.30259);
    // Still unsaved there: closing asks.
    test::SaveQuestionAnswer discard(QMessageBox::Discard);
    QVERIFY(opt->close());
    QCOMPARE(discard.count(), 1);
}

void FitWindowTest::failures_show_one_error_and_change_nothing() {
    LCSetupUI w;
    FitWindow* f = open_fit(w);
    QVERIFY(f);
    auto* runs = f->findChild<QPlainTextEdit*>();
    const QString example = runs->toPlainText();
    struct Row {
        const char* what;
        QString text;
        const char* said;
    };
    json once = parse_json(example.toStdString(), "runs");
    once["runs"][1]["retention_times"].erase("B");  // B seen once on column 0
    const Row rows[] = {
        {"not JSON", "{\"runs\": ", "JSONSyntaxError"},
        {"a fault of the document", "{\"v0\": 1}", "RunsError"},
    };
    for (const Row& row : rows) {
        runs->setPlainText(row.text);
        test::DialogCatcher dialogs;
        button(f, "Fit")->click();
        QVERIFY2(dialogs.count() == 1, row.what);
        QVERIFY2(dialogs.texts[0].contains(row.said), qPrintable(dialogs.texts[0]));
        QVERIFY2(!f->result(), row.what);
        QVERIFY2(!button(f, "Use in Setup")->isEnabled(), row.what);
    }
    // A substance the runs cannot determine is said beside the others'
    // values, without a dialog.
    {
        runs->setPlainText(QString::fromStdString(once.dump()));
        test::DialogCatcher dialogs;
        button(f, "Fit")->click();
        QCOMPARE(dialogs.count(), 0);
        QVERIFY(f->result());
        QCOMPARE(f->result()->failures.size(), std::size_t(1));
        QVERIFY2(f->doubts().startsWith(QStringLiteral("Not fitted: substance 'B'")),
                 qPrintable(f->doubts()));
        QVERIFY(button(f, "Use in Setup")->isEnabled());
    }
    // A setup document that does not parse refuses the fit.
    runs->setPlainText(example);
    button(f, "Fit")->click();
    w.setup_area->setPlainText("{ broken");
    test::DialogCatcher dialogs;
    button(f, "Use in Setup")->click();
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(w.setup_area->toPlainText(), QStringLiteral("{ broken"));
}

void FitWindowTest::missing_standard_errors_tell_why() {
    // Two times for the two parameters of column 0, no time_error.
    LCSetupUI w;
    FitWindow* f = open_fit(w);
    QVERIFY(f);
    json runs = parse_json(f->findChild<QPlainTextEdit*>()->toPlainText().toStdString(), "runs");
    runs["runs"] = {runs["runs"][0], runs["runs"][1]};
    for (auto& run : runs["runs"]) run.erase("time_error");
    f->findChild<QPlainTextEdit*>()->setPlainText(QString::fromStdString(runs.dump()));
    test::DialogCatcher dialogs;
    button(f, "Fit")->click();
    QCOMPARE(dialogs.count(), 0);
    QTableWidget* values = nullptr;
    for (auto* t : f->findChildren<QTableWidget*>())
        if (is_values(t)) values = t;
    QVERIFY(values && values->rowCount() == 3);  // three substances on column 1
    for (int col : {2, 3}) {
        QVERIFY2(!values->item(0, col)->text().contains("±"),
                 qPrintable(values->item(0, col)->text()));
        QVERIFY2(values->item(0, col)->toolTip().contains("time_error"),
                 qPrintable(values->item(0, col)->toolTip()));
        // Said where the error would stand, not only under the pointer.
        QVERIFY2(values->item(0, col)->text().contains(QString::fromStdString(
                     "\n(no standard error: " + f->result()->substances[0].errors_note + ")")),
                 qPrintable(values->item(0, col)->text()));
    }
    QCOMPARE(values->item(0, 1)->text(), QStringLiteral("1 (index 0)"));
}

QTEST_MAIN(FitWindowTest)
#include "fit_window_test.moc"
