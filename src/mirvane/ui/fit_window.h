#pragma once

#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <optional>

#include "mirvane/fit/fit.h"
#include "mirvane/ui/common.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace mirvane {

// "Fit Retention Parameters": the runs document, "Fit", the fitted values
// with their standard errors and the residuals, and "Use in Setup", which
// hands the fit to whoever listens (the setup window). Its "File" menu
// opens and saves runs documents and makes a new setup from the runs.
class FitWindow : public QWidget {
    Q_OBJECT
public:
    explicit FitWindow(QWidget* parent = nullptr);

    // Reads the runs document and fits it; throws, showing nothing new, on
    // the first failure.
    void fit();
    // The latest fit and the logk_factor of its runs document, if any.
    const std::optional<FitResult>& result() const { return result_; }
    // The failures and warnings of the latest fit, as the window shows them.
    QString doubts() const;
    Real runs_logk_factor() const { return logk_factor_; }
    // What moved since the fit before (empty after the first fit): each
    // substance and column whose values changed, old to new.
    QString changes() const;

    // The runs document as the window holds it: its text, or parsed
    // (throws Error "JSONSyntaxError" naming the runs document).
    QString runs_text() const;
    nlohmann::ordered_json runs_document() const;
    // Shows `doc` in the runs area (the fit so far stays on show until the
    // next "Fit").
    void set_runs_document(const nlohmann::ordered_json& doc);
    // "File > Open…" and "Save…" with the path chosen. Open reads a runs
    // document (refused, naming the file, when it is not JSON or not a runs
    // document) and shows its text as the file has it; Save writes the text
    // on show, byte for byte, once it reads as a runs document. Both throw
    // Error ("FileError", "RunsError", "JSONSyntaxError"), changing nothing.
    void open_runs(const QString& path);
    void save_runs(const QString& path);
    // The file of the latest open or save (empty for none).
    const QString& runs_path() const { return runs_path_; }
    // "File > New Setup from Runs": fits the runs on show, then the setup
    // document setup_from_runs makes of them; throws as fit() does, or
    // Error ("FitError").
    nlohmann::ordered_json new_setup_document();

Q_SIGNALS:
    void use_requested();
    // "New Setup from Runs": new_setup_document() is ready for the owner.
    void new_setup_requested();

private:
    void show_result();
    void build_menu(QVBoxLayout* box);

    QPlainTextEdit* runs_area_;
    QPushButton* fit_button_;
    QPushButton* use_button_;
    QTableWidget* values_;
    QTableWidget* residuals_;
    QLabel* rms_;
    QLabel* doubts_;
    QLabel* changes_;
    QString runs_path_;
    std::optional<FitResult> result_;
    std::optional<FitResult> previous_;
    Real logk_factor_ = 1.0;
};

// The fit window `window` of `owner` (a pointer to one, or QPointer), made
// at the first call as its child
// with "Use in Setup" and "New Setup from Runs" calling `use` and
// `new_setup` (failures said in a dialog); shown and raised. Whether it
// was made now.
template <class Owner, class Pointer>
bool show_fit_window(Owner* owner, Pointer& window, void (Owner::*use)(),
                     void (Owner::*new_setup)()) {
    const bool made = !window;
    if (made) {
        window = new FitWindow(owner);
        QObject::connect(window, &FitWindow::use_requested, owner,
                         wrap_exception([owner, use] { (owner->*use)(); }));
        QObject::connect(window, &FitWindow::new_setup_requested, owner,
                         wrap_exception([owner, new_setup] { (owner->*new_setup)(); }));
    }
    window->show();
    window->raise();
    return made;
}

}  // namespace mirvane
