#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mirvane/draw/axes.h"
#include "mirvane/io/project.h"
#include "mirvane/plan/optimize.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/search.h"
#include "mirvane/ui/axes_canvas.h"
#include "mirvane/ui/background_search.h"
#include "mirvane/ui/chromatogram_window.h"
#include "mirvane/ui/fit_window.h"
#include "mirvane/ui/measured_run_dialog.h"
#include "mirvane/ui/optimizer_worker.h"
#include "mirvane/ui/pressure_window.h"
#include "mirvane/ui/resolution_map_window.h"
#include "mirvane/ui/robustness_window.h"
#include "mirvane/ui/search_dialog.h"
#include "mirvane/ui/suggest_run_dialog.h"

namespace mirvane {

// The second window: both diagrams, the controls of the optimization and
// the step program as editable text. Owns the setup, both optimizers, a
// thread pool and the worker that runs on it.
class OptimizerUI : public QMainWindow {
    Q_OBJECT
public:
    std::unique_ptr<LCSetup> lcsetup;
    Optimizer phi_opt;
    Optimizer time_opt;
    QThreadPool threadpool;
    std::unique_ptr<OptimizerWorker> worker;

    AxesCanvas* trajectory_canvas = nullptr;
    Axes trajectory_axes;
    AxesCanvas* steps_canvas = nullptr;
    Axes steps_axes;
    QPushButton* run_button = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* reset_button = nullptr;
    QWidget* control_buttons = nullptr;
    QCheckBox* optimize_times = nullptr;
    QCheckBox* optimize_phis = nullptr;
    QGroupBox* optimize_mode = nullptr;
    QRadioButton* target_max_separation = nullptr;
    QRadioButton* target_min_delay = nullptr;
    QRadioButton* target_parking = nullptr;
    QGroupBox* optimize_target = nullptr;
    QWidget* optimizer_panel = nullptr;
    QLineEdit* optimizer_batch_iterations = nullptr;
    QWidget* optimizer_inputs = nullptr;
    QWidget* form = nullptr;
    QLabel* status_label = nullptr;
    QLabel* target_label = nullptr;
    QPlainTextEdit* times_text_area = nullptr;
    QPlainTextEdit* phis_text_area = nullptr;
    QPushButton* update_button = nullptr;
    QWidget* output_panel = nullptr;
    QWidget* central_widget = nullptr;
    // The ramps' durations (empty: instant steps) and the end phi in
    // percent, beside the times and phis: made where the setup has ramps, or
    // when "View > Ramps and End Phi" first shows them; null until then.
    QPlainTextEdit* ramps_text_area = nullptr;
    QLineEdit* end_phi_text = nullptr;

    // The documents the setup was built from, as the user opened them:
    // "Save Project As…" writes them with the current program.
    Project documents;

    // The threads of the views' and the search's work, and of the robust
    // target's draws.
    std::unique_ptr<Executor> executor_;

    // Starts the worker, builds the window, then runs one refresh and one
    // output update; a failure there stops the worker before it goes on.
    OptimizerUI(std::unique_ptr<LCSetup> lcsetup, Optimizer phi_opt, Optimizer time_opt,
                Project documents = {});
    ~OptimizerUI() override;

    void build_layout();
    void build_canvas();
    void build_form();
    void build_control_buttons();
    void build_optimizer_panel();
    void build_optimizer_inputs();
    void build_output_panel();

    // Under the lock: redraws both diagrams, writes status and target, and
    // copies the controls into the worker and the optimizers.
    void refresh_ui();
    // Under the lock: writes both whole step vectors into the text areas.
    void update_output();
    // Reads both text areas as new start values and resets. Throws before
    // changing anything if a piece is unreadable, or if the two lists
    // differ in length (naming both counts). Phis that all read as 1 % or
    // less (0.3 for 30 %) are taken, and a warning says so.
    // Where the ramps and the end phi are shown, they are read too (an
    // edited ramps field: empty for instant steps, else a duration of at
    // least 0 per switch, cut or padded with instant switches to the
    // times; the end phi one number from 0 to 100) and become the setup's.
    void update_cb();
    // "View > Ramps and End Phi": shows or hides the two fields.
    void show_ramp_fields(bool shown);
    bool ramp_fields_shown() const { return ramp_fields_shown_; }

    // The file actions, with the path already chosen. Each throws Error
    // ("FileError") naming the file, and leaves an existing file whole.
    // The project: the setup document with the current program, and the
    // parameters document.
    void save_project(const QString& path);
    // The program as the pump runs it, a CSV timetable.
    void export_program(const QString& path);
    // "File > Back to Setup": a setup window with the setup document as
    // this window's program has it, the parameters, the target and the
    // project's file; this window closes without asking. Throws Error
    // ("FileError") without a setup document.
    void back_to_setup();
    // The file the project was opened from or last saved to (empty for
    // none), and whether the documents the window was opened on were saved
    // as they are. The setup window's "Ok" gives both.
    void set_project_file(const QString& path, bool saved);
    const QString& project_path() const { return project_path_; }
    // Whether closing would lose work: the project (program, target,
    // documents) differs from what was opened or last saved. Never for a
    // window without a setup document, which cannot save.
    bool has_unsaved_changes() const;
    // The warnings on show ("Warnings", below the panels; none for the
    // built-in document).
    QStringList warnings() const;
    // Every diagram on show as PNG or PDF, by the suffix of `path`, each in
    // a file of its own: NAME-trajectories.png, NAME-steps.png, ...
    // Returns the paths written.
    QStringList export_diagrams(const QString& path);

    // The chromatogram window, opened by "View > Chromatogram" (only with
    // plate numbers); null until then.
    ChromatogramWindow* chromatogram_window() const { return chromatogram_; }
    void open_chromatogram();

    // The pressure window, opened by "View > Pressure" (only with the
    // columns in laboratory units, "hardware"); null until then.
    PressureWindow* pressure_window() const { return pressure_; }
    void open_pressure();

    // "View > Robustness" (with plate numbers and a covariance or a
    // tolerance) and "View > Resolution Map" (with plate numbers): windows
    // of their own, made on first use, computing on copies of the setup.
    RobustnessWindow* robustness_window() const { return robustness_; }
    void open_robustness();
    ResolutionMapWindow* resolution_map_window() const { return map_; }
    void open_resolution_map();

    // "Optimize > Find Best Program…": the dialog, made on first use; the
    // search it starts runs on a copy of the setup, and its best program
    // becomes the start values (the ramps and the end phi, where it moved
    // them, the setup's own, shown beside).
    SearchDialog* search_dialog() const { return search_dialog_; }
    void open_search_dialog();

    // "Tools > Add Measured Run…": the dialog, made on first use and loaded
    // with a copy of the session (its program and predictions) each time.
    MeasuredRunDialog* measured_run_dialog() const { return measured_run_; }
    void open_measured_run();
    // "Add to Runs and Refit" there: the run is appended to the project's
    // runs document (made from the chain and the instrument when the
    // project has none), and the fit window fits the runs again and shows
    // what changed. Throws, changing nothing, when the run does not read.
    void add_measured_run();
    // The fit window of the project's runs, made on first use; its "Use in
    // Setup" goes back to the setup window with the fitted values (and
    // covariances) in the setup document, and its "New Setup from Runs"
    // opens a setup window on the setup the runs make.
    FitWindow* fit_window() const { return fit_window_; }
    void open_fit_window();
    void use_fit();
    void use_new_setup();
    // "Tools > Suggest Next Run…": the dialog, made on first use; it
    // computes on copies of the setup and the project's runs, on the
    // executor. Throws Error ("RunsError") when the project has no runs.
    SuggestRunDialog* suggest_run_dialog() const { return suggest_; }
    void open_suggest_run();

protected:
    // With unsaved changes, asks to save, discard or cancel first (not for
    // "Back to Setup").
    void closeEvent(QCloseEvent* event) override;

private:
    void build_menu();
    // The two fields of the ramps and the end phi, in the output panel
    // below the phis.
    void build_ramp_fields();
    // Under the lock: the setup's ramps and end phi become these, and the
    // setup document's too (where the window has one).
    void set_ramps_locked(const RealVector& ramps);
    void set_end_phi_locked(Real end_phi);
    QAction* ramp_fields_action_ = nullptr;
    bool ramp_fields_shown_ = false;
    // What update_output wrote into the two fields: an unedited field keeps
    // the exact values.
    QString written_ramps_, written_end_phi_;
    // The parts the search in progress moves.
    VariedParts search_parts_;
    // Save to the project's file, or "Save Project As…" without one; each
    // true when the project was written.
    bool save_cb();
    bool save_as_cb();
    // project_text_now(), or none without a setup document.
    std::optional<std::string> project_text_if_any() const;
    QString project_path_;
    std::optional<std::string> saved_text_;  // the project as last saved; none if never
    bool closing_to_setup_ = false;
    // "Min delay" says in its tooltip when the program has too few
    // switching times for it.
    void explain_min_delay();
    // Under the lock: the target label's text (see refresh_ui).
    // What the worker recorded since the last refresh, and which target it
    // belongs to (under the lock); then the label's text for the session.
    void note_target_locked();
    QString target_text_of(const LCSetup& session, const std::optional<Real>& recorded);
    // A value of `target` in words, read with this setup's run time,
    // required resolution and pump limit.
    QString words(const TargetEntry& target, Real value) const;
    TargetScale target_scale() const;
    // The latest target value and the target it belongs to: recorded by the
    // worker, or reported by "Find Best Program".
    struct ShownValue {
        const TargetEntry* target;
        Real value;
    };
    std::optional<ShownValue> shown_value_;
    long long seen_records_ = 0;            // the worker's nrecorded at the last refresh
    const TargetEntry* scoring_ = nullptr;  // the target the optimizers were given last
    const TargetEntry* search_target_ = nullptr;
    // The project as "Save Project As…" writes it: the current program and
    // the selected target.
    std::string project_text_now() const;
    void show_warnings(const std::vector<std::string>& warnings);
    QGroupBox* warnings_ = nullptr;
    QLabel* warnings_text_ = nullptr;
    // Draws the chromatogram of the session, if it is open.
    void draw_chromatogram(const LCSetup& session);
    // Draws the pressure of the session, if its window is open.
    void draw_pressure(const LCSetup& session);
    void chromatogram_slot();
    void refresh_slot();
    void update_slot();
    void stop_worker();
    void show_problem();
    // What the status bar shows about a failure ("" when nothing is wrong).
    QString problem_text() const;

    // The radio buttons of the targets the setup can score, in the table's
    // order.
    std::vector<std::pair<QRadioButton*, const TargetEntry*>> target_buttons_;
    QPointer<ChromatogramWindow> chromatogram_;
    QPointer<PressureWindow> pressure_;
    QPointer<RobustnessWindow> robustness_;
    QPointer<ResolutionMapWindow> map_;
    QPointer<MeasuredRunDialog> measured_run_;
    QPointer<FitWindow> fit_window_;
    QPointer<SuggestRunDialog> suggest_;
    void suggest_now();
    // "Back to Setup" with these documents, saved or not.
    void open_setup_window(const Project& project, bool saved);
    // A copy of the setup, taken under the lock.
    LCSetup setup_copy() const;
    void map_cell_chosen(const MapAxis& x, double x_value, const MapAxis& y, double y_value);
    void start_search();
    void search_progressed(const SearchProgress& progress);
    void search_finished();
    // Ends a search in progress, keeping nothing of it.
    void abandon_search();
    // The target of the selected radio button (null with none selected).
    const TargetEntry* selected_target() const;
    SearchDialog* search_dialog_ = nullptr;
    std::unique_ptr<BackgroundSearch> search_;
    std::string worker_failure_;  // copied from the worker at each refresh
    std::string slot_failure_;    // of the latest signal-driven refresh or update
    QString batch_problem_;       // why "Batch iterations" is not taken, if it is not
    // The first typed phi of the latest "Update start values", where all
    // read as 1 % or less; said while the program's phis stay that low.
    std::optional<Real> phis_in_fractions_;
    // "Run" refuses a batch size that is not a whole number of at least 1.
    void require_batch_size() const;
    QString shown_problem_;
};

}  // namespace mirvane
