// What the window costs the worker: one refresh (two walks per substance and
// two replots, under the optimizer lock) and the time the worker holds the
// lock for one optimizer update.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/optimizer_window.h"

using namespace mirvane;

namespace {

std::unique_ptr<OptimizerUI> open_window() {
    auto setup = std::make_unique<LCSetup>(
        lcsetup_from_json(parse_json(std::string(default_setup), "setup")));
    auto [phi_opt, time_opt] = setup->optimizers(nlohmann::ordered_json::object());
    auto w =
        std::make_unique<OptimizerUI>(std::move(setup), std::move(phi_opt), std::move(time_opt));
    w->show();
    return w;
}

void BM_RefreshUiBuiltIn(benchmark::State& state) {
    auto w = open_window();
    for (auto _ : state) w->refresh_ui();
}

void BM_LockHeldForOneTimeUpdate(benchmark::State& state) {
    auto w = open_window();  // its first refresh gave the optimizers "Max separation"
    OptimizerWorker& worker = *w->worker;
    for (auto _ : state) {
        OptimizerLocker locker(worker.lock);
        worker.time_opt.update();
        worker.target = worker.time_opt.last_target;
    }
}

}  // namespace

BENCHMARK(BM_RefreshUiBuiltIn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockHeldForOneTimeUpdate)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
