// Opens the real windows for a screenshot:
//   setup         the setup window;
//   optimizer     Ok and Run on the built-in documents, a few batches;
//   example       the same on the example project (examples/ten-substances.json);
//   chromatogram  the example project (examples/ten-substances.json) run a
//                 little, its chromatogram window over it;
//   fit           the fit window on its example, fitted;
//   robustness    the example project's robustness view, computed;
//   map           the example project's resolution map, computed;
//   map-ramp      the same over the third ramp and the end phi.
// Prints "ready" when the picture can be taken, then quits on its own.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "mirvane/ui/fit_window.h"
#include "mirvane/ui/optimizer_window.h"
#include "mirvane/ui/setup_window.h"

namespace {

void click(QWidget* w, const char* text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == QLatin1String(text)) b->click();
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const std::string which = argc > 1 ? argv[1] : "optimizer";
    const bool example = which == "example" || which == "chromatogram" || which == "robustness" ||
                         which == "map" || which == "map-ramp";
    mirvane::LCSetupUI setup_window;
    if (example) setup_window.open_file(QStringLiteral("examples/ten-substances.json"));
    setup_window.show();
    auto ready = [] {
        std::puts("ready");
        std::fflush(stdout);
    };
    auto optimizer = [&] { return setup_window.optimizer_window.data(); };
    if (which == "optimizer" || which == "example" || which == "chromatogram") {
        QTimer::singleShot(500, [&] {
            setup_window.ok_button->click();
            optimizer()->run_button->click();
            if (which == "chromatogram") optimizer()->open_chromatogram();
        });
        QTimer::singleShot(4000, [&] { optimizer()->pause_button->click(); });
        QTimer::singleShot(5500, ready);
    } else if (which == "fit") {
        QTimer::singleShot(500, [&] {
            setup_window.open_fit_window();
            setup_window.fit_window()->resize(900, 780);
            setup_window.fit_window()->fit();
        });
        QTimer::singleShot(2000, ready);
    } else if (which == "robustness" || which == "map" || which == "map-ramp") {
        QTimer::singleShot(500, [&] {
            setup_window.ok_button->click();
            if (which == "robustness") {
                optimizer()->open_robustness();
                click(optimizer()->robustness_window(), "Compute");
            } else {
                optimizer()->open_resolution_map();
                optimizer()->resolution_map_window()->resize(900, 780);
                if (which == "map-ramp")
                    optimizer()->resolution_map_window()->choose(QStringLiteral("ramp_times[2]"),
                                                                 QStringLiteral("end_phi"), 31);
                click(optimizer()->resolution_map_window(), "Compute");
            }
        });
        QTimer::singleShot(4000, ready);
    } else {
        QTimer::singleShot(1000, ready);
    }
    QTimer::singleShot(9000, [] { QApplication::exit(0); });
    return app.exec();
}
