// Opens the real windows for a screenshot: "setup" shows the setup window,
// "optimizer" presses Ok and Run and lets a few batches pass. Prints
// "ready" when the picture can be taken, then quits on its own.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "mirvane/ui/optimizer_window.h"
#include "mirvane/ui/setup_window.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const bool optimizer = argc > 1 && std::strcmp(argv[1], "optimizer") == 0;
    mirvane::LCSetupUI setup_window;
    setup_window.show();
    auto ready = [] {
        std::puts("ready");
        std::fflush(stdout);
    };
    if (optimizer) {
        QTimer::singleShot(500, [&] {
            setup_window.ok_button->click();
            setup_window.optimizer_window->run_button->click();
        });
        QTimer::singleShot(4000, [&] { setup_window.optimizer_window->pause_button->click(); });
        QTimer::singleShot(5500, ready);
    } else {
        QTimer::singleShot(1000, ready);
    }
    QTimer::singleShot(9000, [] { QApplication::exit(0); });
    return app.exec();
}
