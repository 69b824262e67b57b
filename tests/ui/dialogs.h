#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace mirvane::test {

// Watches for modal message boxes while alive, records them and dismisses
// each one at once, so that a click that opens one returns.
class DialogCatcher {
public:
    QStringList titles;
    QStringList texts;
    QList<QMessageBox::Icon> icons;

    DialogCatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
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

}  // namespace mirvane::test
