#pragma once

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

namespace mirvane::test {

// The question a window with unsaved work asks before it closes: "Save",
// "Discard" or "Cancel".
inline bool is_save_question(QMessageBox* box) {
    return box->button(QMessageBox::Save) && box->button(QMessageBox::Discard) &&
           box->button(QMessageBox::Cancel);
}

// A question box (it has a "Yes" button, or it is a save question), such as
// the file dialog's "replace the file?".
inline bool is_question(QMessageBox* box) {
    return box->button(QMessageBox::Yes) != nullptr || is_save_question(box);
}

// Watches for modal message boxes while alive, records them and dismisses
// each one at once, so that a click that opens one returns. Questions are
// left to FileDialogAnswer.
class DialogCatcher {
public:
    QStringList titles;
    QStringList texts;
    QList<QMessageBox::Icon> icons;

    DialogCatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && !is_question(box)) {
                titles << box->windowTitle();
                texts << box->text();
                icons << box->icon();
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(10);
    }
    int count() const { return titles.size(); }

private:
    QTimer timer_;
};

// Answers the next file dialogs with `path` (or cancels them when it is
// empty) and says "Yes" to replacing a file.
class FileDialogAnswer {
public:
    explicit FileDialogAnswer(QString path) : path_(std::move(path)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog != last_) {
                last_ = dialog;
                ++answered;
                if (path_.isEmpty()) {
                    dialog->reject();
                } else {
                    // Typed into the name field, as a user does (selectFile()
                    // leaves a focused field alone).
                    const QFileInfo file(path_);
                    dialog->setDirectory(file.absolutePath());
                    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                        ->setText(file.fileName());
                    // Later: accepting may ask "replace?", whose own loop
                    // needs this timer free to answer it.
                    QTimer::singleShot(0, dialog, [dialog] {
                        static_cast<QDialog*>(dialog)->accept();  // as its button does
                    });
                }
            } else if (auto* box = qobject_cast<QMessageBox*>(modal);
                       box && box->button(QMessageBox::Yes)) {
                box->button(QMessageBox::Yes)->click();
            }
        });
        timer_.start(10);
    }
    int answered = 0;

private:
    QString path_;
    QPointer<QFileDialog> last_;  // answered already
    QTimer timer_;
};

// While alive, answers every save question with `answer` (Save, Discard
// or Cancel) and records its text and the window that asked.
class SaveQuestionAnswer {
public:
    explicit SaveQuestionAnswer(QMessageBox::StandardButton answer) : answer_(answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !is_save_question(box) || box == last_) return;
            last_ = box;
            texts << box->text();
            askers << box->parentWidget();
            box->button(answer_)->click();
        });
        timer_.start(10);
    }
    int count() const { return texts.size(); }
    QStringList texts;
    QList<QPointer<QWidget>> askers;

private:
    QMessageBox::StandardButton answer_;
    QPointer<QMessageBox> last_;
    QTimer timer_;
};

// The menu action of `window` with this text ("Open…"), or null.
inline QAction* menu_action(QMainWindow* window, const QString& text) {
    for (QAction* a : window->menuBar()->findChildren<QAction*>())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace mirvane::test
