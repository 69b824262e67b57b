#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "mirvane/io/target_text.h"
#include "mirvane/model/program_variables.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace mirvane {

// "Find Best Program": the budget of evaluations, which parts of the program
// the search moves (the switching times and the phis by default, the ramps
// and the end phi if asked), Start and Cancel, and the progress of the
// search that the optimizer window runs.
class SearchDialog : public QDialog {
    Q_OBJECT
public:
    explicit SearchDialog(QWidget* parent = nullptr);

    // Ready for a search against this target ("Max separation", ...), whose
    // key (target_table) says how its values read.
    void prepare(const QString& target, std::string_view key);
    // The same, the run-length targets' values read with the setup's scale.
    void prepare(const QString& target, std::string_view key, const TargetScale& scale);
    // The pump's limit, if the setup has one: a value over it reads as the
    // excess.
    void set_pressure_limit(std::optional<double> max_pressure) { max_pressure_ = max_pressure; }
    long long budget() const;
    // The parts of the program the search moves, as the check boxes say;
    // the box of each ("Switching times", "Phis", "Ramp durations", "End
    // phi").
    VariedParts varied() const;
    QCheckBox* vary_box(ProgramVariable variable) const;
    void show_progress(long long evaluations, long long budget, double best);
    // The search ended: what it reached, or why it failed. `why` says what
    // no program can do (substances that always co-elute), before the rest.
    void show_result(double value, bool cancelled, const QStringList& why = {});
    void show_failure(const QString& text);

Q_SIGNALS:
    void start_requested();
    void cancel_requested();

protected:
    // Closing the dialog during a search cancels it.
    void reject() override;

private:
    void set_running(bool running);

    QLabel* target_;
    QSpinBox* budget_;
    std::array<QCheckBox*, 4> vary_;  // in the order of program_variables
    QProgressBar* bar_;
    QLabel* best_;
    QLabel* done_;
    QLabel* message_;
    QPushButton* start_;
    QPushButton* cancel_;
    bool running_ = false;
    std::string key_;
    std::optional<double> max_pressure_;
    std::optional<TargetScale> scale_;
    // The words of a value of the target.
    QString words(double value) const;
};

}  // namespace mirvane
