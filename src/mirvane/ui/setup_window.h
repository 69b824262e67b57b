#pragma once

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <optional>
#include <string>

#include "mirvane/io/project.h"

namespace mirvane {

class ColumnChainDialog;
class FitWindow;
class OptimizerUI;

// The first window: the setup document and the optimizer parameters, and
// "Ok", which builds the setup and opens the optimizer window in its place.
// Its "File" menu opens and saves project files.
class LCSetupUI : public QMainWindow {
    Q_OBJECT
public:
    QPlainTextEdit* setup_area;
    QPlainTextEdit* optimizer_area;
    QPushButton* ok_button;
    // The window that the last successful "Ok" opened.
    QPointer<OptimizerUI> optimizer_window;

    LCSetupUI();

    // Parses both documents, builds the setup and its optimizers, shows the
    // optimizer window and closes this one. Throws on the first failure.
    void ok_cb();

    // Fills the text areas from a project file or a bare setup document
    // (which leaves the parameters area). Throws, changing nothing, when
    // the file cannot be read. A runs document opens in the fit window
    // instead, and the status bar says so.
    void open_file(const QString& path);
    // Writes both documents as a project file, atomically, with the target
    // the project came with. Throws, writing nothing, when either text does
    // not parse.
    void save_file(const QString& path);
    // Fills the text areas from a project (a bare setup document leaves the
    // parameters area) and keeps its target and its runs document for the
    // optimizer window and the next save.
    void set_documents(const Project& project);
    // The project's runs document, if it has one.
    const std::optional<nlohmann::ordered_json>& runs() const { return runs_; }

    // The file of the latest open or save (empty for none) and whether the
    // documents are as that file (or the built-in texts) has them; "Back to
    // Setup" hands both over with the documents it sets.
    void set_project_file(const QString& path, bool saved);
    // Whether closing would lose work: the documents were edited (or filled
    // by "Use in Setup", or came back unsaved) since they were opened, saved
    // or built in.
    bool has_unsaved_changes() const;

    // "Tools > Fit Retention Parameters…": the fit window, made on first
    // use. "Use in Setup" there puts the fitted values into the setup text.
    FitWindow* fit_window() const { return fit_window_; }
    void open_fit_window();
    void use_fit();
    // "New Setup from Runs" there: the setup text becomes the setup the
    // runs make, and the runs document the project's.
    void use_new_setup();

    // "Tools > Column Chain…": the dialog, made on first use and filled
    // from the setup text (which must parse; else it throws and shows
    // nothing). "Ok" there writes its "hardware" section into the setup
    // text, in place of column_lengths, v0, dwell_time and
    // extra_column_time.
    ColumnChainDialog* column_chain_dialog() const { return column_chain_; }
    void open_column_chain();
    void use_column_chain();

protected:
    // With unsaved changes, asks to save, discard or cancel; never after a
    // successful "Ok".
    void closeEvent(QCloseEvent* event) override;

private:
    void build_menu();
    void open_cb();
    // Each true when the documents were written.
    bool save_cb();
    bool save_as_cb();
    void set_project_path(const QString& path);
    void set_saved(bool saved);

    QString project_path_;                        // the file of the latest open or save
    std::optional<std::string> target_;           // the project's target, if it named one
    std::optional<nlohmann::ordered_json> runs_;  // the project's runs document, if any
    FitWindow* fit_window_ = nullptr;
    ColumnChainDialog* column_chain_ = nullptr;
    bool unsaved_ = false;  // changed other than by typing (the areas track that)
    bool closing_for_ok_ = false;
};

}  // namespace mirvane
