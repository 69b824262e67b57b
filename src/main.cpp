#include <QApplication>

#include "mirvane/ui/setup_window.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    mirvane::LCSetupUI window;
    window.show();
    return app.exec();
}
