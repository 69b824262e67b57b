/*
 * Runs the main optimization window: it owns the session's setup, the two optimizers and a worker
 * that runs them on a thread pool, and shows the program as two diagrams, editable texts of times
 * and phis, and a status line. The worker and this window share the setup and the optimizers under
 * worker->lock, taken through OptimizerLocker; views, searches and saves work on copies from
 * setup_copy so they compute without holding it. The worker's refresh and update signals drive
 * refresh_ui and update_output. "Update start values", a search result and a chosen map cell all
 * set the optimizers' start values under the lock and then call reset_cb. Most side windows are
 * made on first use and kept, and the project is saved as text built from the documents and the
 * session.
 */
#include "mirvane/ui/optimizer_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/fit/compare.h"
#include "mirvane/fit/runs.h"
#include "mirvane/io/files.h"
#include "mirvane/io/target_text.h"
#include "mirvane/io/texts.h"
#include "mirvane/setup/peaks.h"
#include "mirvane/setup/warnings.h"
#include "mirvane/ui/common.h"
#include "mirvane/ui/file_dialogs.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/setup_window.h"

namespace mirvane {

namespace {

QString label_of(const TargetEntry* target) {
    // A null target stands for the first entry of target_table, as it does wherever no button is
    // checked in this window.
    const std::string_view label = target ? target->label : target_table[0].label;
    return QString::fromUtf8(label.data(), static_cast<int>(label.size()));
}

// What the setup lacks for the views of peaks ("" when nothing): plate
// numbers, and for robustness also something uncertain to draw.
QString missing_for_views(const LCSetup& setup, bool draws) {
    const bool plates = !setup.plate_numbers.empty();
    // Views that draw nothing random need no uncertainty; only the robustness action passes draws
    // as true.
    const bool uncertain = !draws || setup.uncertainty.any();
    if (plates && uncertain) return {};
    QString text = QStringLiteral("Needs ");
    if (!plates) text += QStringLiteral("plate numbers (\"plate_numbers\", one per column)");
    // With both missing the text reads "Needs plate numbers (…) and a covariance or a tolerance
    // (…) in the setup document".
    if (!plates && !uncertain) text += QStringLiteral(" and ");
    if (!uncertain)
        text += QStringLiteral(
            "a covariance or a tolerance (\"parameter_covariances\" or "
            "\"tolerances\")");
    return text + QStringLiteral(" in the setup document");
}

// What the setup lacks for the pressure ("" when nothing).
QString missing_for_pressure(const LCSetup& setup) {
    if (setup.hardware) return {};
    return QStringLiteral(
        "Needs the columns in laboratory units (a \"hardware\" section: Tools > Column "
        "Chain… in the setup window)");
}

// The pump's limit, if the setup has one: values over it read as the excess.
std::optional<Real> pressure_limit(const LCSetup& setup) {
    return setup.hardware ? setup.hardware->max_pressure : std::nullopt;
}

// Greys out an action that cannot run, saying why where the pointer rests
// and in the status bar.
void explain_unavailable(QAction* action, const QString& why) {
    // An empty reason enables the action and clears both tips.
    action->setEnabled(why.isEmpty());
    action->setToolTip(why);
    action->setStatusTip(why);
}

// Targets past the first three say what their value means, and show it
// before the first update.
bool speaks(const TargetEntry* target) { return target && target >= &target_table[3]; }

QString text_of(const std::string& s) { return QString::fromStdString(s); }

// The ramps field: empty for instant steps, else one duration of at least 0
// per switch.
RealVector read_ramps(const std::string& text) {
    // Whitespace alone counts as empty, so a cleared field means instant steps rather than a parse
    // error.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    RealVector ramps;
    try {
        ramps = parse_start_values(text);
    } catch (const Error& e) {
        // The parse error keeps its kind and gains the field's name.
        throw Error(e.kind(), std::string("Ramps: ") + e.what());
    }
    for (std::size_t i = 0; i < ramps.size(); ++i)
        if (!(ramps[i] >= 0.0))
            throw Error("ValueError", "Ramps: item " + std::to_string(i + 1) +
                                          " must be a duration of at least 0, not " +
                                          format_target(ramps[i]));
    return ramps;
}

// The end phi field: one number of percent, from 0 to 100.
Real read_end_phi(const std::string& text) {
    RealVector values;
    try {
        values = parse_start_values(text);
    } catch (const Error& e) {
        throw Error(e.kind(), std::string("End phi: ") + e.what());
    }
    // Exactly one value, from 0 to 100; the negated range test refuses NaN as well.
    if (values.size() != 1 || !(values[0] >= 0.0 && values[0] <= 100.0))
        throw Error("ValueError",
                    "End phi must be one number of percent from 0 to 100, not '" + text + "'");
    // Percent becomes the setup's fraction: 40 gives 0.4.
    return values[0] * 0.01;
}

void set_vertical_stretch(QWidget* widget, int stretch) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setVerticalStretch(stretch);
    widget->setSizePolicy(policy);
}

}  // namespace

OptimizerUI::OptimizerUI(std::unique_ptr<LCSetup> lcsetup_, Optimizer phi_opt_, Optimizer time_opt_,
                         Project documents_)
    : lcsetup(std::move(lcsetup_)),
      phi_opt(std::move(phi_opt_)),
      time_opt(std::move(time_opt_)),
      documents(std::move(documents_)),
      // A thread for a view's or a search's work, and one to share it with.
      executor_(std::make_unique<Executor>(std::max(2u, available_cores()))) {
    worker = std::make_unique<OptimizerWorker>(*lcsetup, phi_opt, time_opt);
    // The robust target draws on the executor's threads too.
    worker->executor = executor_.get();
    // Both signals are connected before the worker starts, so none it emits is missed.
    connect(worker->signals.get(), &OptimizerSignals::refresh, this, &OptimizerUI::refresh_slot);
    connect(worker->signals.get(), &OptimizerSignals::update, this, &OptimizerUI::update_slot);
    // Pairs with the acquire in stop_worker, telling ThreadSanitizer that what was written before
    // the start comes before the worker's thread.
    tsan_release(worker.get());
    threadpool.start(worker.get());
    // If building the window throws once the worker runs, the worker is stopped before the
    // exception leaves, so its thread does not outlive the half-built window.
    try {
        build_layout();
        refresh_ui();
        update_output();
        // saved_text_ starts as the project's text, so an opened project counts as unchanged until
        // its text differs; without a setup document it stays empty.
        saved_text_ = project_text_if_any();
    } catch (...) {
        stop_worker();
        throw;
    }
}

OptimizerUI::~OptimizerUI() {
    // The windows that compute on the executor end their work before it
    // goes.
    delete robustness_;
    delete map_;
    delete suggest_;
    abandon_search();
    stop_worker();
}

void OptimizerUI::stop_worker() {
    {
        // alive is cleared under the lock, and the lock is released before waitForDone, which
        // returns once the pool's work has returned.
        OptimizerLocker locker(worker->lock);
        worker->alive = false;
    }
    threadpool.waitForDone();
    // Pairs with the release in the constructor, so the worker's writes count as seen by this
    // thread.
    tsan_acquire(worker.get());
}

void OptimizerUI::build_layout() {
    // The four panels are built first; the grid below places them.
    build_canvas();
    build_form();
    build_output_panel();
    central_widget = new QWidget;
    auto* grid = new QGridLayout(central_widget);
    grid->addWidget(trajectory_canvas, 0, 0);
    grid->addWidget(steps_canvas, 0, 1);
    grid->addWidget(form, 1, 0);
    grid->addWidget(output_panel, 1, 1);
    // What is odd about the setup, in a place of its own: shown only when
    // there is something to say.
    warnings_ = new QGroupBox(QStringLiteral("Warnings"));
    warnings_text_ = new QLabel;
    warnings_text_->setWordWrap(true);
    warnings_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    (new QVBoxLayout(warnings_))->addWidget(warnings_text_);
    warnings_->hide();
    // The warnings box spans both columns of the third row.
    grid->addWidget(warnings_, 2, 0, 1, 2);
    setCentralWidget(central_widget);
    setWindowTitle(QStringLiteral("Mirvane"));
    resize(1000, 800);
    // The menu comes last: it may call show_ramp_fields, which needs the form layout of
    // output_panel to exist.
    build_menu();
}

void OptimizerUI::build_menu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    // Every File action goes through wrap_exception, as the actions of the other menus do.
    auto add = [&](const QString& text, std::function<void()> action) {
        connect(file->addAction(text), &QAction::triggered, this,
                wrap_exception(std::move(action)));
    };
    add(QStringLiteral("Save Project As…"), [this] { save_as_cb(); });
    add(QStringLiteral("Export Program…"), [this] {
        const QString path =
            choose_file(this, FileDialogMode::save, QStringLiteral("Export Program"),
                        {QStringLiteral("CSV timetables (*.csv)")}, QStringLiteral("csv"));
        if (!path.isEmpty()) export_program(path);
    });
    add(QStringLiteral("Export Diagrams…"), [this] {
        const QString path = choose_file(
            this, FileDialogMode::save, QStringLiteral("Export Diagrams"),
            {QStringLiteral("PNG images (*.png)"), QStringLiteral("PDF documents (*.pdf)")},
            QStringLiteral("png"));
        if (!path.isEmpty()) export_diagrams(path);
    });
    file->addSeparator();
    add(QStringLiteral("Back to Setup"), [this] { back_to_setup(); });
    QMenu* optimize = menuBar()->addMenu(QStringLiteral("&Optimize"));
    connect(optimize->addAction(QStringLiteral("Find Best Program…")), &QAction::triggered, this,
            wrap_exception([this] { open_search_dialog(); }));
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* chromatogram = view->addAction(QStringLiteral("Chromatogram"));
    // Each view's availability is decided once, here, from the setup as the window opens.
    explain_unavailable(chromatogram, missing_for_views(*lcsetup, false));
    connect(chromatogram, &QAction::triggered, this,
            wrap_exception([this] { open_chromatogram(); }));
    QAction* robustness = view->addAction(QStringLiteral("Robustness"));
    explain_unavailable(robustness, missing_for_views(*lcsetup, true));
    connect(robustness, &QAction::triggered, this, wrap_exception([this] { open_robustness(); }));
    QAction* map = view->addAction(QStringLiteral("Resolution Map"));
    explain_unavailable(map, missing_for_views(*lcsetup, false));
    connect(map, &QAction::triggered, this, wrap_exception([this] { open_resolution_map(); }));
    QAction* pressure = view->addAction(QStringLiteral("Pressure"));
    explain_unavailable(pressure, missing_for_pressure(*lcsetup));
    connect(pressure, &QAction::triggered, this, wrap_exception([this] { open_pressure(); }));
    view->addSeparator();
    // The gradient's own values beside the times and phis: shown at once
    // where the setup has ramps.
    ramp_fields_action_ = view->addAction(QStringLiteral("Ramps and End Phi"));
    ramp_fields_action_->setCheckable(true);
    // When show_ramp_fields sets this check itself it blocks the action's signals, so the toggle
    // and the method never call each other in a loop.
    connect(ramp_fields_action_, &QAction::toggled, this,
            wrap_exception([this] { show_ramp_fields(ramp_fields_action_->isChecked()); }));
    if (!lcsetup->instrument.ramp_times.empty()) show_ramp_fields(true);
    // The loop of measured runs: what the detector saw, back into the fit,
    // and which run to make next.
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    connect(tools->addAction(QStringLiteral("Add Measured Run…")), &QAction::triggered, this,
            wrap_exception([this] { open_measured_run(); }));
    connect(tools->addAction(QStringLiteral("Suggest Next Run…")), &QAction::triggered, this,
            wrap_exception([this] { open_suggest_run(); }));
    // QMenu hides action tooltips by default; without this the reasons from explain_unavailable
    // would show only in the status bar.
    for (QMenu* menu : {file, optimize, view, tools}) menu->setToolTipsVisible(true);
}

LCSetup OptimizerUI::setup_copy() const {
    // A whole copy taken under the lock; callers compute on it with the lock free.
    OptimizerLocker locker(worker->lock);
    return *lcsetup;
}

void OptimizerUI::open_robustness() {
    // Made once and reused; each compute request takes a fresh copy, so it sees the program as it
    // stands at that moment.
    if (!robustness_) {
        robustness_ = new RobustnessWindow(this);
        robustness_->set_threshold(lcsetup->required_resolution);
        connect(robustness_, &RobustnessWindow::compute_requested, this,
                wrap_exception([this] { robustness_->compute(setup_copy(), *executor_); }));
    }
    robustness_->show();
    robustness_->raise();
}

void OptimizerUI::open_measured_run() {
    if (!measured_run_) {
        measured_run_ = new MeasuredRunDialog(this);
        connect(measured_run_, &MeasuredRunDialog::add_requested, this,
                wrap_exception([this] { add_measured_run(); }));
    }
    // Every opening reloads from a current copy; times typed earlier stay for substances the setup
    // still has.
    measured_run_->load(setup_copy());
    measured_run_->show();
    measured_run_->raise();
}

void OptimizerUI::add_measured_run() {
    if (!measured_run_) return;
    // run_entry throws on a bad or missing time before anything changes.
    const nlohmann::ordered_json entry = measured_run_->run_entry();
    // Without project runs, a fresh document is built from the setup's chain and instrument.
    const nlohmann::ordered_json before =
        documents.runs ? *documents.runs : empty_runs_document(setup_copy());
    // A run made here joins the project's runs only where they were made on
    // this instrument: the fit walks every run with the runs' own.
    if (documents.runs)
        if (const auto why = instrument_difference(setup_copy(), runs_from_json(before)))
            throw Error("ValueError",
                        "this run was made on the setup's instrument and the project's runs on "
                        "another (" +
                            *why +
                            "): it cannot join them; make the setup describe the instrument "
                            "the runs were made on, or keep this run in a runs document of "
                            "its own");
    // with_run extends a copy, so before stays as it was for the fit of the old runs below.
    nlohmann::ordered_json after = with_run(before, entry);
    // The runs must read before the project takes them.
    runs_from_json(after);
    open_fit_window();
    // The fit before the run, where the runs made one, so that the window
    // can say what the run changed.
    if (!fit_window_->result() && before.contains("runs") && !before["runs"].empty()) {
        fit_window_->set_runs_document(before);
        try {
            fit_window_->fit();
        } catch (const Error&) {
            // Too few runs for a fit: the new one is then the first.
        }
    }
    // The project takes the runs only once they parsed and the fit window opened; any throw before
    // this leaves documents.runs as it was.
    documents.runs = std::move(after);
    fit_window_->set_runs_document(*documents.runs);
    fit_window_->fit();
}

void OptimizerUI::open_fit_window() {
    // The project's runs reach the fit window only when show_fit_window returns true and the
    // project has runs.
    if (show_fit_window(this, fit_window_, &OptimizerUI::use_fit, &OptimizerUI::use_new_setup) &&
        documents.runs)
        fit_window_->set_runs_document(*documents.runs);
}

void OptimizerUI::use_fit() {
    if (!fit_window_ || !fit_window_->result()) return;
    // The project is rebuilt from this window's current text, so it carries the session's program;
    // then the setup's parameters are replaced by the fit's.
    Project project = parse_project(project_text_now(), "this window's project");
    project.setup = with_fitted_parameters(project.setup, *fit_window_->result(),
                                           fit_window_->runs_logk_factor());
    project.runs = fit_window_->runs_document();
    // saved is false, since the fitted project exists on disk nowhere; open_setup_window also
    // closes this window.
    open_setup_window(project, false);
}

void OptimizerUI::use_new_setup() {
    if (!fit_window_) return;
    // Unlike use_fit, this window stays open; the new setup window starts with no project file,
    // marked unsaved, and with no target.
    auto* setup = new LCSetupUI;
    setup->setAttribute(Qt::WA_DeleteOnClose);
    setup->set_documents(Project{fit_window_->new_setup_document(), documents.optimizer_parameters,
                                 std::nullopt, fit_window_->runs_document()});
    setup->set_project_file({}, false);
    setup->show();
}

void OptimizerUI::open_suggest_run() {
    if (!documents.runs)
        throw Error("RunsError",
                    "the project has no runs yet: add a measured run (Tools > Add Measured "
                    "Run…) or open a project with its runs");
    if (!suggest_) {
        suggest_ = new SuggestRunDialog(this);
        connect(suggest_, &SuggestRunDialog::compute_requested, this,
                wrap_exception([this] { suggest_now(); }));
    }
    suggest_->show();
    suggest_->raise();
    // Opening starts a computation at once unless one is still running.
    if (!suggest_->busy()) suggest_now();
}

void OptimizerUI::suggest_now() {
    if (!documents.runs) return;
    // The runs are parsed afresh at each request, so runs added since the dialog opened are
    // included.
    suggest_->compute(setup_copy(), runs_from_json(*documents.runs), *executor_);
}

void OptimizerUI::open_resolution_map() {
    if (!map_) {
        map_ = new ResolutionMapWindow(this);
        map_->set_level(lcsetup->required_resolution);
        connect(map_, &ResolutionMapWindow::compute_requested, this, wrap_exception([this] {
                    // One copy serves both calls, so the axes and the computed grid describe the
                    // same program.
                    const LCSetup copy = setup_copy();
                    map_->set_variables(copy);
                    map_->compute(copy, *executor_);
                }));
        connect(map_, &ResolutionMapWindow::cell_chosen, this, &OptimizerUI::map_cell_chosen);
    }
    // The axes are reset from the setup at every opening, even when the window already exists.
    map_->set_variables(setup_copy());
    map_->show();
    map_->raise();
}

// A cell of the map: the program with its two values becomes the start
// values, as "Update start values" makes them.
void OptimizerUI::map_cell_chosen(const MapAxis& x, double x_value, const MapAxis& y,
                                  double y_value) {
    try {
        {
            // Everything in this block changes shared state, so it happens in one hold of the
            // lock.
            OptimizerLocker locker(worker->lock);
            // The two values go into a copy; the step times and phis reach the optimizers as start
            // values, and only the chosen parts of the copy go back into the setup.
            LCSetup changed = *lcsetup;
            set_map_value(changed, x, x_value);
            set_map_value(changed, y, y_value);
            time_opt.change_start_value(changed.step_times);
            phi_opt.change_start_value(changed.step_phis);
            // The dwell time, the flow and the temperature are the setup's
            // own, not start values; a save writes them from there.
            if (lcsetup->hardware)
                lcsetup->set_hardware(*changed.hardware);
            else
                lcsetup->instrument.dwell_time = changed.instrument.dwell_time;
            // So are the ramps and the end phi.
            for (const MapAxis* axis : {&x, &y}) {
                if (axis->kind == MapAxis::Kind::ramp_time)
                    set_ramps_locked(changed.instrument.ramp_times);
                if (axis->kind == MapAxis::Kind::end_phi) set_end_phi_locked(changed.end_phi);
            }
        }
        // show_ramp_fields can call update_output, which takes the lock, so it runs only after the
        // block above has released it.
        for (const MapAxis* axis : {&x, &y})
            if (axis->kind == MapAxis::Kind::ramp_time || axis->kind == MapAxis::Kind::end_phi)
                show_ramp_fields(true);
        // As after a search, the reset is what writes the new start values into the setup and the
        // texts.
        worker->reset_cb();
    } catch (...) {
        // This slot is connected without wrap_exception, so a failure is caught here and shown in
        // the status bar.
        slot_failure_ = describe_failure(std::current_exception());
        show_problem();
    }
}

const TargetEntry* OptimizerUI::selected_target() const {
    // The first checked button wins; the result is null only when none is checked, which callers
    // read as target_table[0].
    for (const auto& [button, entry] : target_buttons_)
        if (button->isChecked()) return entry;
    return nullptr;
}

void OptimizerUI::open_search_dialog() {
    if (!search_dialog_) {
        search_dialog_ = new SearchDialog(this);
        connect(search_dialog_, &SearchDialog::start_requested, this,
                wrap_exception([this] { start_search(); }));
        connect(search_dialog_, &SearchDialog::cancel_requested, this, [this] {
            if (search_) search_->cancel();
        });
    }
    // While a search runs the dialog keeps its settings; prepare resets it only between searches.
    if (!search_) {
        const TargetEntry* target = selected_target();
        search_dialog_->prepare(label_of(target), target ? target->key : target_table[0].key,
                                target_scale());
        search_dialog_->set_pressure_limit(pressure_limit(*lcsetup));
    }
    search_dialog_->show();
    search_dialog_->raise();
}

void OptimizerUI::start_search() {
    // One search at a time; a start while one runs does nothing.
    if (search_) return;
    // The worker pauses; the search works on a copy, so the lock is held
    // only to take it.
    worker->pause_cb();
    const TargetEntry* target = selected_target();
    // search_target_ keeps the target this search scores, so the result is worded for it even if
    // the selection changes meanwhile.
    search_target_ = target ? target : &target_table[0];
    // Remembered so that the finish knows whether to write ramps and end phi back.
    search_parts_ = search_dialog_->varied();
    search_dialog_->prepare(label_of(target), search_target_->key, target_scale());
    LCSetup copy = [&] {
        OptimizerLocker locker(worker->lock);
        return *lcsetup;
    }();
    SearchOptions options;
    options.evaluations = search_dialog_->budget();
    // A fresh seed each time, so repeated searches from the same program can take different paths.
    options.seed = std::random_device{}();
    options.search_times = search_parts_.step_times;
    options.search_phis = search_parts_.step_phis;
    options.search_ramps = search_parts_.ramp_times;
    options.search_end_phi = search_parts_.end_phi;
    search_ = std::make_unique<BackgroundSearch>(
        std::move(copy), search_target(target ? *target : target_table[0]), options, *executor_);
    connect(search_.get(), &BackgroundSearch::progressed, this, &OptimizerUI::search_progressed);
    connect(search_.get(), &BackgroundSearch::finished, this, &OptimizerUI::search_finished);
    // Infinity shows that no best value exists before the first evaluation.
    search_dialog_->show_progress(0, options.evaluations, std::numeric_limits<double>::infinity());
    search_->start();
}

void OptimizerUI::search_progressed(const SearchProgress& p) {
    // Progress arriving after the search was abandoned is dropped.
    if (search_) search_dialog_->show_progress(p.evaluations, p.budget, p.best_value);
}

void OptimizerUI::search_finished() {
    // Only the current search's finish counts; a signal from an abandoned one is ignored.
    if (!search_ || sender() != search_.get()) return;
    // The search leaves search_ first, so a new one can start even if writing the result throws;
    // done frees it on return.
    const std::unique_ptr<BackgroundSearch> done = std::move(search_);
    const std::optional<SearchResult> result = done->result();
    if (!result) {
        search_dialog_->show_failure(QString::fromStdString(done->failure()));
        return;
    }
    const SearchResult& r = *result;
    try {
        // As "Update start values" makes them: both optimizers' start values,
        // then a reset, which writes the setup and the texts.
        {
            OptimizerLocker locker(worker->lock);
            time_opt.change_start_value(r.step_times);
            phi_opt.change_start_value(r.step_phis);
            // The ramps and the end phi are the setup's own.
            if (search_parts_.ramp_times) set_ramps_locked(r.ramp_times);
            if (search_parts_.end_phi) set_end_phi_locked(r.end_phi);
        }
        if (search_parts_.ramp_times || search_parts_.end_phi) show_ramp_fields(true);
        worker->reset_cb();
        // The label shows what the dialog reports, until an update records anew.
        shown_value_ = ShownValue{search_target_, r.value};
        target_label->setText(words(*search_target_, r.value));
        search_dialog_->show_progress(r.evaluations, search_dialog_->budget(), r.value);
        QStringList why;
        // The groups that still cannot be separated on the program after the reset are listed with
        // the result.
        for (const auto& group : inseparable_groups(*lcsetup))
            why << QString::fromStdString(inseparable_text(group));
        search_dialog_->show_result(r.value, done->cancelled(), why);
    } catch (...) {
        search_dialog_->show_failure(
            QString::fromStdString(describe_failure(std::current_exception())));
    }
}

void OptimizerUI::abandon_search() {
    search_.reset();  // cancels and waits for its thread; its signals go with it
}

void OptimizerUI::save_project(const QString& path) {
    // The path and the saved text change only after the write succeeds, so a failed save leaves
    // the window marked unsaved.
    std::string text = project_text_now();
    write_file_atomically(path.toStdString(), text);
    project_path_ = path;
    saved_text_ = std::move(text);
}

bool OptimizerUI::save_cb() {
    // Without a path the save falls to Save As; the result tells whether anything was written,
    // which the close question uses.
    if (project_path_.isEmpty()) return save_as_cb();
    save_project(project_path_);
    return true;
}

bool OptimizerUI::save_as_cb() {
    const QString path =
        choose_file(this, FileDialogMode::save, QStringLiteral("Save Project As"),
                    {QStringLiteral("Mirvane projects (*.json)")}, QStringLiteral("json"));
    if (path.isEmpty()) return false;
    save_project(path);
    return true;
}

std::optional<std::string> OptimizerUI::project_text_if_any() const {
    if (documents.setup.is_null()) return std::nullopt;
    return project_text_now();
}

void OptimizerUI::set_project_file(const QString& path, bool saved) {
    project_path_ = path;
    // saved false leaves saved_text_ empty, so any project text counts as unsaved.
    saved_text_ = saved ? project_text_if_any() : std::nullopt;
}

bool OptimizerUI::has_unsaved_changes() const {
    // A window without a setup document has nothing to save and never asks.
    if (documents.setup.is_null()) return false;
    try {
        return project_text_now() != saved_text_;
    } catch (...) {
        return true;  // the question then lets the user see why it cannot save
    }
}

std::string OptimizerUI::project_text_now() const {
    if (documents.setup.is_null())
        throw Error("FileError", "this window has no setup document to save");
    // The document is built from the session's setup as it stands.
    const LCSetup session = setup_copy();
    // Absent optimizer parameters are written as an empty object.
    const auto params = documents.optimizer_parameters.value_or(nlohmann::ordered_json::object());
    // The checked target is saved by key; build_optimizer_panel checks it again when the project
    // is opened.
    const TargetEntry* target = selected_target();
    return project_text(session_document(documents.setup, session), params,
                        target ? std::optional<std::string>(target->key) : std::nullopt,
                        documents.runs);
}

void OptimizerUI::back_to_setup() {
    const std::string text = project_text_now();
    // The setup window counts as saved only if the current text equals the text last saved.
    open_setup_window(parse_project(text, "this window's project"), text == saved_text_);
}

void OptimizerUI::open_setup_window(const Project& project, bool saved) {
    auto* setup = new LCSetupUI;
    setup->setAttribute(Qt::WA_DeleteOnClose);
    setup->set_documents(project);
    setup->set_project_file(project_path_, saved);
    setup->show();
    // closeEvent skips the unsaved question when this flag is set.
    closing_to_setup_ = true;  // the work goes on in the setup window
    close();
}

void OptimizerUI::export_program(const QString& path) {
    std::string csv;
    {
        OptimizerLocker locker(worker->lock);
        // The CSV is made under the lock and written after it is released, so the worker is not
        // held while the disk is written.
        csv = timetable_csv(*lcsetup);
    }
    write_file_atomically(path.toStdString(), csv);
}

QStringList OptimizerUI::export_diagrams(const QString& path) {
    const QFileInfo info(path);
    const QString format = info.suffix().toLower();
    // Only png and pdf, in any case, judged by the suffix.
    if (format != QLatin1String("png") && format != QLatin1String("pdf"))
        throw Error("FileError",
                    "file '" + path.toStdString() + "': choose a name that ends in .png or .pdf");
    // Each file is named after the chosen path and its diagram: "run.png" gives
    // "run-trajectories.png" and "run-steps.png", plus "run-chromatogram.png" or
    // "run-pressure.png" where that window is visible.
    const QString stem = info.dir().filePath(info.completeBaseName());
    std::vector<std::pair<const char*, AxesCanvas*>> diagrams = {
        {"trajectories", trajectory_canvas}, {"steps", steps_canvas}};
    if (chromatogram_ && chromatogram_->isVisible())
        diagrams.emplace_back("chromatogram", &chromatogram_->canvas());
    if (pressure_ && pressure_->isVisible())
        diagrams.emplace_back("pressure", &pressure_->canvas());
    // Render everything first, so that a failure writes nothing.
    QStringList paths;
    std::vector<QByteArray> images;
    for (const auto& [name, canvas] : diagrams) {
        paths << stem + "-" + name + "." + format;
        images.push_back(diagram_bytes(*canvas, format));
    }
    // Writing starts only after every diagram rendered, so a render failure writes no file.
    for (int i = 0; i < paths.size(); ++i)
        write_file_atomically(paths[i].toStdString(),
                              images[static_cast<std::size_t>(i)].toStdString());
    return paths;
}

void OptimizerUI::build_canvas() {
    trajectory_canvas = new AxesCanvas;
    steps_canvas = new AxesCanvas;
    set_vertical_stretch(trajectory_canvas, 1);
    set_vertical_stretch(steps_canvas, 1);
}

void OptimizerUI::build_form() {
    build_control_buttons();
    build_optimizer_panel();
    build_optimizer_inputs();
    form = new QWidget;
    auto* box = new QVBoxLayout(form);
    box->addWidget(control_buttons, 0);
    box->addWidget(optimizer_panel, 0);
    box->addWidget(optimizer_inputs, 0);
    box->addStretch(1);
    set_vertical_stretch(form, 1);
}

void OptimizerUI::build_control_buttons() {
    run_button = new QPushButton(QStringLiteral("Run"));
    pause_button = new QPushButton(QStringLiteral("Pause"));
    reset_button = new QPushButton(QStringLiteral("Reset"));
    control_buttons = new QWidget;
    auto* row = new QHBoxLayout(control_buttons);
    row->addStretch(1);
    row->addWidget(run_button);
    row->addWidget(pause_button);
    row->addWidget(reset_button);
    row->addStretch(1);
    OptimizerWorker* w = worker.get();
    // Run checks the batch field first, so an unusable batch size is refused with an error instead
    // of a start.
    connect(run_button, &QPushButton::clicked, this, wrap_exception([this, w] {
                require_batch_size();
                w->run_cb();
            }));
    connect(pause_button, &QPushButton::clicked, this, wrap_exception([w] { w->pause_cb(); }));
    connect(reset_button, &QPushButton::clicked, this, wrap_exception([w] { w->reset_cb(); }));
}

void OptimizerUI::build_optimizer_panel() {
    optimize_times = new QCheckBox(QStringLiteral("Times"));
    optimize_phis = new QCheckBox(QStringLiteral("Phis"));
    optimize_times->setChecked(true);
    optimize_phis->setChecked(true);
    optimize_mode = new QGroupBox(QStringLiteral("Optimize"));
    auto* mode_box = new QVBoxLayout(optimize_mode);
    mode_box->addWidget(optimize_times);
    mode_box->addWidget(optimize_phis);

    // A button for every target the setup can score, in the table's order;
    // the first three always.
    optimize_target = new QGroupBox(QStringLiteral("Target"));
    auto* target_box = new QVBoxLayout(optimize_target);
    for (const TargetEntry& entry : target_table) {
        // Targets the setup cannot score get no button.
        if (!target_usable(entry, *lcsetup)) continue;
        auto* button = new QRadioButton(
            QString::fromUtf8(entry.label.data(), static_cast<int>(entry.label.size())));
        target_box->addWidget(button);
        target_buttons_.emplace_back(button, &entry);
    }
    // Indexing 0 to 2 relies on the first three targets always being usable.
    target_max_separation = target_buttons_[0].first;
    target_min_delay = target_buttons_[1].first;
    target_parking = target_buttons_[2].first;
    // The first target is checked by default and a saved target, where it has a button, replaces
    // it; radio buttons sharing a parent are exclusive.
    target_max_separation->setChecked(true);
    // A project names the target it was saved with.
    for (const auto& [button, entry] : target_buttons_)
        if (documents.target && entry->key == *documents.target) button->setChecked(true);

    optimizer_panel = new QWidget;
    auto* grid = new QGridLayout(optimizer_panel);
    grid->addWidget(optimize_mode, 0, 0);
    grid->addWidget(optimize_target, 0, 1);
}

void OptimizerUI::build_optimizer_inputs() {
    // Default batch of 25; refresh_ui reads the field at every refresh.
    optimizer_batch_iterations = new QLineEdit(QStringLiteral("25"));
    optimizer_inputs = new QWidget;
    auto* rows = new QFormLayout(optimizer_inputs);
    rows->addRow(QStringLiteral("Batch iterations"), optimizer_batch_iterations);
}

void OptimizerUI::build_output_panel() {
    status_label = new QLabel;
    target_label = new QLabel;
    times_text_area = new QPlainTextEdit;
    phis_text_area = new QPlainTextEdit;
    for (QPlainTextEdit* area : {times_text_area, phis_text_area}) {
        set_vertical_stretch(area, 1);
        area->setFont(mono_font());
    }
    update_button = new QPushButton(QStringLiteral("Update start values"));
    connect(update_button, &QPushButton::clicked, this, wrap_exception([this] { update_cb(); }));

    output_panel = new QWidget;
    auto* rows = new QFormLayout(output_panel);
    rows->addRow(QStringLiteral("Status"), status_label);
    rows->addRow(QStringLiteral("Target"), target_label);
    rows->addRow(QStringLiteral("Times"), times_text_area);
    rows->addRow(QStringLiteral("Phis (%)"), phis_text_area);
    auto* button_row = new QHBoxLayout;
    button_row->addStretch(1);
    button_row->addWidget(update_button);
    // The button row stays last; build_ramp_fields inserts its two rows just above it, counting
    // from rowCount.
    rows->addRow(button_row);
}

void OptimizerUI::refresh_ui() {
    // The session's setup is copied under the lock and drawn without it, so
    // that the worker goes on meanwhile. A diagram that fails leaves the
    // rest undone, as before.
    worker->refresh_pending = false;
    // The diagrams, the chromatogram, the pressure and the warnings all use this one copy, so they
    // describe one moment of the program.
    const LCSetup session = setup_copy();
    steps_axes.clear();
    trajectory_axes.clear();
    session.plot_steps(steps_axes);
    session.plot_trajectories(trajectory_axes);
    steps_canvas->render(steps_axes);
    trajectory_canvas->render(trajectory_axes);
    QString status;
    std::optional<Real> recorded;
    {
        // In one hold of the lock: the status, the recorded value, the checkboxes and batch size
        // into the worker, and the optimizers' target.
        OptimizerLocker locker(worker->lock);
        status = QStringLiteral("%1, %2 iterations")
                     .arg(worker->running ? QStringLiteral("Running") : QStringLiteral("Paused"))
                     .arg(worker->iterations);
        recorded = worker->target;
        // note_target_locked runs before the optimizers get the selected target below, so records
        // made since the last refresh are credited to the target they were made under.
        note_target_locked();
        worker->optimize_times = optimize_times->isChecked();
        worker->optimize_phis = optimize_phis->isChecked();
        // A batch of no iterations would run for ever doing nothing: only
        // whole numbers from 1 are taken, the status bar says why another
        // is not.
        const QString batch = optimizer_batch_iterations->text();
        // "30" sets 30 and clears the problem; "0", "" or "2.5" keep the previous batch size and
        // leave a message for the status bar.
        const auto n = parse_batch_size(batch.toStdString());
        if (n && *n >= 1) {
            worker->batch_iterations = *n;
            batch_problem_.clear();
        } else {
            batch_problem_ = QStringLiteral(
                                 "Batch iterations \"%1\" is not a whole number of at least 1: "
                                 "batches keep %2 iterations")
                                 .arg(batch.trimmed())
                                 .arg(worker->batch_iterations);
        }
        if (const TargetEntry* entry = selected_target()) {
            // The lambda holds a pointer to the session's setup, not a copy, so the optimizers
            // score the setup as it changes.
            const Optimizer::Target target = [setup = lcsetup.get(), entry] {
                return target_value(*entry, *setup);
            };
            time_opt.target = target;
            phi_opt.target = target;
        }
        worker_failure_ = worker->failure;
    }
    status_label->setText(status);
    target_label->setText(target_text_of(session, recorded));
    draw_chromatogram(session);
    draw_pressure(session);
    // The fraction warning stays only while every phi is at most 0.01 as a fraction: typed 0.3 is
    // kept as 0.003 and warned about; once any phi leaves that range the note is dropped.
    std::vector<std::string> warnings = setup_warnings(session);
    // Phis typed as fractions into the field of percent, while the program
    // keeps them.
    if (phis_in_fractions_ && !session.step_phis.empty() &&
        std::all_of(session.step_phis.begin(), session.step_phis.end(),
                    [](Real p) { return p >= 0.0 && p <= 0.01; }))
        warnings.insert(warnings.begin(),
                        QStringLiteral("Phis (%) reads %1 as %1 %: the phis there are in percent, "
                                       "30 means 30 %")
                            .arg(*phis_in_fractions_, 0, 'g', 12)
                            .toStdString());
    else
        phis_in_fractions_.reset();
    show_warnings(warnings);
}

void OptimizerUI::require_batch_size() const {
    // The rule of refresh_ui, but thrown as an error for the Run button.
    const QString text = optimizer_batch_iterations->text();
    const auto n = parse_batch_size(text.toStdString());
    if (!n || *n < 1)
        throw Error("ValueError", "Batch iterations must be a whole number of at least 1, not \"" +
                                      text.trimmed().toStdString() + "\"");
}

void OptimizerUI::show_warnings(const std::vector<std::string>& warnings) {
    QString text;
    for (const std::string& w : warnings)
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromStdString(w);
    // An unchanged text writes nothing, so a refresh does not touch the label or its visibility.
    if (text == warnings_text_->text()) return;
    warnings_text_->setText(text);
    warnings_->setVisible(!text.isEmpty());
}

QStringList OptimizerUI::warnings() const {
    // One entry per line; an empty list when the box is empty.
    return warnings_text_->text().isEmpty() ? QStringList() : warnings_text_->text().split('\n');
}

void OptimizerUI::open_chromatogram() {
    if (!chromatogram_) {
        chromatogram_ = new ChromatogramWindow(this);
        // The number of outlets is set once, when the window is made.
        chromatogram_->set_columns(lcsetup->ncols);
        connect(chromatogram_, &ChromatogramWindow::outlet_changed, this,
                &OptimizerUI::chromatogram_slot);
    }
    chromatogram_->show();
    chromatogram_->raise();
    // Drawn at once rather than at the next refresh; draw_chromatogram skips a hidden window, so
    // it comes after show.
    draw_chromatogram(setup_copy());
}

void OptimizerUI::draw_chromatogram(const LCSetup& session) {
    if (!chromatogram_ || !chromatogram_->isVisible()) return;
    chromatogram_->show_peaks(predict_peaks(session, chromatogram_->outlet()), session.run_time);
}

void OptimizerUI::open_pressure() {
    // The same reason the disabled menu action gives is thrown if this is reached without
    // hardware.
    if (!lcsetup->hardware) throw Error("SetupError", missing_for_pressure(*lcsetup).toStdString());
    if (!pressure_) pressure_ = new PressureWindow(this);
    pressure_->show();
    pressure_->raise();
    // After show, for the same reason as the chromatogram: hidden windows are not drawn.
    draw_pressure(setup_copy());
}

void OptimizerUI::draw_pressure(const LCSetup& session) {
    if (!pressure_ || !pressure_->isVisible()) return;
    PressureDiagram d;
    d.curve = session.pressure_curve();
    d.peak = session.highest_pressure();
    d.max_pressure = pressure_limit(session);
    d.run_time = session.run_time;
    pressure_->show_pressure(d);
}

// A new detector place: redrawn at once rather than at the next refresh.
void OptimizerUI::chromatogram_slot() {
    try {
        draw_chromatogram(setup_copy());
    } catch (...) {
        slot_failure_ = describe_failure(std::current_exception());
        show_problem();
    }
}

void OptimizerUI::update_output() {
    QString times, phis, ramps, end_phi;
    {
        // The texts are formatted under the lock and set on the widgets after it, keeping the hold
        // short.
        OptimizerLocker locker(worker->lock);
        times = QString::fromStdString(format_times(lcsetup->step_times));
        phis = QString::fromStdString(format_phis(lcsetup->step_phis));
        ramps = QString::fromStdString(format_times(lcsetup->instrument.ramp_times));
        end_phi = QString::fromStdString(format_phis({lcsetup->end_phi}));
    }
    times_text_area->setPlainText(times);
    phis_text_area->setPlainText(phis);
    // The ramp fields exist only once shown; the written texts are kept so update_cb can tell an
    // edited field from one left as written.
    if (ramps_text_area) {
        ramps_text_area->setPlainText(ramps);
        end_phi_text->setText(end_phi);
        written_ramps_ = ramps;
        written_end_phi_ = end_phi;
    }
    // explain_min_delay takes the lock itself, so it comes after the block has released it.
    explain_min_delay();
}

void OptimizerUI::update_cb() {
    // Every field is parsed and checked before the lock is taken, so a bad field throws with
    // nothing changed.
    RealVector times = parse_start_values(times_text_area->toPlainText().toStdString());
    const RealVector typed_phis = parse_start_values(phis_text_area->toPlainText().toStdString());
    RealVector phis = typed_phis;
    // The Phis field is in percent: 30 becomes 0.3.
    for (Real& p : phis) p *= 0.01;
    // The ramps and the end phi where they are shown, each read only if
    // edited (an unedited field keeps the exact values).
    std::optional<RealVector> ramps;
    std::optional<Real> end_phi;
    if (ramp_fields_shown_) {
        const QString ramp_text = ramps_text_area->toPlainText();
        // A field left as written is not parsed, so its exact values are not replaced by their
        // rounded text.
        if (ramp_text != written_ramps_) ramps = read_ramps(ramp_text.toStdString());
        if (end_phi_text->text() != written_end_phi_)
            end_phi = read_end_phi(end_phi_text->text().toStdString());
    }
    // One phi per switching time: a list longer than the other would lose
    // its last values without a word.
    if (times.size() != phis.size())
        throw Error("ValueError", "Times has " + std::to_string(times.size()) +
                                      (times.size() == 1 ? " value" : " values") +
                                      " and Phis (%) " + std::to_string(phis.size()) +
                                      ": give one phi for each switching time");
    const std::size_t n = times.size();
    // 0.3 here is 0.3 %: where every phi reads as 1 % or less, the user most
    // likely typed fractions.
    const bool fractions = std::all_of(typed_phis.begin(), typed_phis.end(),
                                       [](Real p) { return p >= 0.0 && p <= 1.0; });
    // The first positive typed phi is what the warning quotes; all-zero phis give no warning.
    const auto first_typed =
        std::find_if(typed_phis.begin(), typed_phis.end(), [](Real p) { return p > 0.0; });
    {
        OptimizerLocker locker(worker->lock);
        time_opt.change_start_value(times);
        phi_opt.change_start_value(phis);
        if (ramp_fields_shown_) {
            // One ramp per switching time, as the setup document has them.
            RealVector r = ramps ? *ramps : lcsetup->instrument.ramp_times;
            if (!r.empty()) r.resize(n, 0.0);
            // Unedited ramps are written back only when padding changed them, as after the number
            // of times changed.
            if (ramps || r != lcsetup->instrument.ramp_times) set_ramps_locked(r);
            if (end_phi) set_end_phi_locked(*end_phi);
        }
    }
    phis_in_fractions_.reset();
    if (fractions && first_typed != typed_phis.end()) phis_in_fractions_ = *first_typed;
    // The reset comes after the lock is released, as in the other paths that set start values.
    worker->reset_cb();
}

// A save writes them from the setup.
void OptimizerUI::set_ramps_locked(const RealVector& ramps) {
    // Every caller in this file holds worker->lock around this call.
    lcsetup->instrument.ramp_times = ramps;
}

void OptimizerUI::set_end_phi_locked(Real end_phi) { lcsetup->end_phi = end_phi; }

void OptimizerUI::show_ramp_fields(bool shown) {
    // Built and filled on first show; hiding later keeps the widgets for the next show.
    if (shown && !ramps_text_area) {
        build_ramp_fields();
        update_output();
    }
    ramp_fields_shown_ = shown;
    if (ramps_text_area) {
        auto* rows = static_cast<QFormLayout*>(output_panel->layout());
        for (QWidget* field : std::initializer_list<QWidget*>{ramps_text_area, end_phi_text}) {
            field->setVisible(shown);
            // The labels hide with their fields, so no empty row remains in the form.
            rows->labelForField(field)->setVisible(shown);
        }
    }
    if (ramp_fields_action_ && ramp_fields_action_->isChecked() != shown) {
        // The blocker keeps toggled from calling back into this method.
        const QSignalBlocker quiet(ramp_fields_action_);
        ramp_fields_action_->setChecked(shown);
    }
}

void OptimizerUI::build_ramp_fields() {
    ramps_text_area = new QPlainTextEdit;
    set_vertical_stretch(ramps_text_area, 1);
    ramps_text_area->setFont(mono_font());
    ramps_text_area->setToolTip(
        QStringLiteral("Each switch's ramp in minutes, one per switching time; empty for instant "
                       "steps"));
    end_phi_text = new QLineEdit;
    end_phi_text->setFont(mono_font());
    end_phi_text->setToolTip(QStringLiteral("The phi after the last step, in percent"));
    // Below the phis, above "Update start values".
    auto* rows = static_cast<QFormLayout*>(output_panel->layout());
    // rowCount - 1 is the button row; inserting there puts Ramps before it and End phi right after
    // Ramps.
    const int below_phis = rows->rowCount() - 1;
    rows->insertRow(below_phis, QStringLiteral("Ramps"), ramps_text_area);
    rows->insertRow(below_phis + 1, QStringLiteral("End phi (%)"), end_phi_text);
}

void OptimizerUI::closeEvent(QCloseEvent* event) {
    // A close that goes to the setup window skips the question, since the project lives on there.
    if (!closing_to_setup_ && has_unsaved_changes()) {
        const QString what = project_path_.isEmpty() ? QStringLiteral("this project")
                                                     : QFileInfo(project_path_).fileName();
        // A declined or failed save ignores the close and leaves everything running.
        if (!may_close_unsaved(this, what, [this] { return save_cb(); })) {
            event->ignore();
            return;
        }
    }
    // The search and the worker stop before the side windows close, so no thread of theirs runs on
    // after this.
    abandon_search();
    stop_worker();
    if (robustness_) robustness_->close();
    if (map_) map_->close();
    if (search_dialog_) search_dialog_->close();
    if (chromatogram_) chromatogram_->close();
    if (pressure_) pressure_->close();
    event->accept();
}

// Slots of the worker's signals: a failure here must not escape into the
// event loop, and a dialog would come back at every refresh. It shows in
// the status bar instead, until a later refresh or update succeeds.
void OptimizerUI::refresh_slot() {
    try {
        refresh_ui();
        // A success clears only the display failure; a worker failure or batch problem still
        // shows.
        slot_failure_.clear();
    } catch (...) {
        slot_failure_ = describe_failure(std::current_exception());
    }
    // Called in both cases, so a cleared failure also leaves the status bar.
    show_problem();
}

void OptimizerUI::update_slot() {
    try {
        // Only a failure reaches the status bar from here.
        update_output();
    } catch (...) {
        slot_failure_ = describe_failure(std::current_exception());
        show_problem();
    }
}

QString OptimizerUI::problem_text() const {
    // One message at a time, by priority: a display failure, then a worker failure, then the batch
    // problem; empty when there is none.
    if (!slot_failure_.empty())
        return QStringLiteral("Display failed: ") + QString::fromStdString(slot_failure_);
    if (!worker_failure_.empty())
        return QStringLiteral("Optimization paused: ") + QString::fromStdString(worker_failure_);
    return batch_problem_;
}

void OptimizerUI::show_problem() {
    const QString text = problem_text();
    // The status bar is touched only when the text changes.
    if (text == shown_problem_) return;
    shown_problem_ = text;
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text);
}

void OptimizerUI::note_target_locked() {
    // nrecorded counts the worker's records; a new one since the last look becomes the shown
    // value, credited to scoring_, the target in force when it was recorded.
    if (worker->nrecorded != seen_records_) {
        seen_records_ = worker->nrecorded;
        // scoring_ is null before the first refresh, so a record made then is not shown.
        if (worker->target && scoring_) shown_value_ = ShownValue{scoring_, *worker->target};
    }
    // Later in this refresh the optimizers get the selected target; what
    // they record before the next refresh belongs to it.
    if (const TargetEntry* selected = selected_target()) scoring_ = selected;
}

QString OptimizerUI::target_text_of(const LCSetup& session, const std::optional<Real>& recorded) {
    // A recorded or searched value comes first; otherwise a target past the first three is worded
    // from the current program; otherwise the raw recorded number is formatted.
    if (shown_value_) return words(*shown_value_->target, shown_value_->value);
    if (speaks(scoring_)) {
        try {
            return words(*scoring_, target_value(*scoring_, session));
        } catch (...) {
            // The walk fails on this program: the diagrams say so.
        }
    }
    return text_of(format_target(recorded));
}

TargetScale OptimizerUI::target_scale() const {
    return {lcsetup->run_time, lcsetup->required_resolution, pressure_limit(*lcsetup)};
}

QString OptimizerUI::words(const TargetEntry& target, Real value) const {
    return text_of(target_text(target.key, value, target_scale()));
}

void OptimizerUI::explain_min_delay() {
    std::size_t nswitches = 0;
    {
        // Only the count is read under the lock; the setup's substance count is read after it.
        OptimizerLocker locker(worker->lock);
        nswitches = lcsetup->step_times.size();
    }
    const std::size_t n = lcsetup->nsubstances;
    // As min_delay: one switching time, or at least one per substance.
    target_min_delay->setToolTip(
        nswitches >= 2 && nswitches < n
            ? QStringLiteral("Min delay pairs every substance with a switching time: it needs at "
                             "least as many switching times as substances (%1), or a single "
                             "one, and the program has %2")
                  .arg(n)
                  .arg(nswitches)
            : QString());
}

}  // namespace mirvane
