#pragma once

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace mirvane {

class OptimizerUI;

// The first window: the setup document and the optimizer parameters, and
// "Ok", which builds the setup and opens the optimizer window in its place.
class LCSetupUI : public QMainWindow {
    Q_OBJECT
public:
    QPlainTextEdit* setup_area;
    QPlainTextEdit* optimizer_area;
    QPushButton* ok_button;
    // The window that the last successful "Ok" opened.
    QPointer<OptimizerUI> optimizer_window;

    LCSetupUI();

    // Parses both documents, builds the setup and its optimizers, shows the
    // optimizer window and closes this one. Throws on the first failure.
    void ok_cb();
};

}  // namespace mirvane
