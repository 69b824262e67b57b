// Opens the real windows for a screenshot: "setup" shows the setup window,
// "optimizer" presses Ok and Run and lets a few batches pass, "chromatogram"
// does the same for the built-in setup with 3000 plates per column and
// opens the chromatogram window over it. Prints "ready" when the picture can
// be taken, then quits on its own.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/ui/optimizer_window.h"
#include "mirvane/ui/setup_window.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const char* which = argc > 1 ? argv[1] : "optimizer";
    const bool chromatogram = std::strcmp(which, "chromatogram") == 0;
    const bool optimizer = chromatogram || std::strcmp(which, "optimizer") == 0;
    mirvane::LCSetupUI setup_window;
    if (chromatogram) {
        auto doc = mirvane::parse_json(std::string(mirvane::default_setup), "setup");
        doc["plate_numbers"] = {3000, 3000, 3000};
        setup_window.setup_area->setPlainText(QString::fromStdString(mirvane::document_text(doc)));
    }
    setup_window.show();
    auto ready = [] {
        std::puts("ready");
        std::fflush(stdout);
    };
    if (optimizer) {
        QTimer::singleShot(500, [&] {
            setup_window.ok_button->click();
            setup_window.optimizer_window->run_button->click();
            if (chromatogram) setup_window.optimizer_window->open_chromatogram();
        });
        QTimer::singleShot(4000, [&] { setup_window.optimizer_window->pause_button->click(); });
        QTimer::singleShot(5500, ready);
    } else {
        QTimer::singleShot(1000, ready);
    }
    QTimer::singleShot(9000, [] { QApplication::exit(0); });
    return app.exec();
}
