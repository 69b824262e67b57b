#include <QApplication>

#include "mirvane/ui/common.h"
#include "mirvane/ui/setup_window.h"

int main(int argc, char* argv[]) {
    // Qt aborts in the QApplication when there is no display: say why first.
    mirvane::explain_missing_display();
    QApplication app(argc, argv);
    mirvane::LCSetupUI window;
    window.show();
    return app.exec();
}
