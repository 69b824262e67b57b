/*
 * The setup window where the user edits the LC setup and the optimizer parameters as JSON text,
 * opens and saves them as a project file, and hands them on to an optimizer window with Ok. The
 * text areas are parsed again by each action instead of keeping parsed copies, while target_ and
 * runs_ carry the project parts that no text area shows. Unsaved state combines unsaved_, set when
 * the program rewrites a text, with the documents' modified flags, and closeEvent asks before
 * losing it unless the close follows Ok. The column chain dialog is made on first use; it and the
 * fit window write their results back into the setup text.
 */
#include "mirvane/ui/setup_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QVBoxLayout>

#include "mirvane/base/error.h"
#include "mirvane/fit/fit.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/files.h"
#include "mirvane/io/hardware_document.h"
#include "mirvane/io/json_text.h"
#include "mirvane/io/project.h"
#include "mirvane/plan/optimize.h"
#include "mirvane/ui/column_chain_dialog.h"
#include "mirvane/ui/common.h"
#include "mirvane/ui/file_dialogs.h"
#include "mirvane/ui/fit_window.h"
#include "mirvane/ui/optimizer_window.h"

namespace mirvane {

namespace {

const QStringList project_filters = {QStringLiteral("Mirvane projects (*.json)"),
                                     QStringLiteral("All files (*)")};

QString text_of(const std::string& s) { return QString::fromStdString(s); }

// A runs document, which would otherwise read as a setup document with an
// unknown key: an object with a "runs" array and no "setup".
bool is_runs_document(const nlohmann::ordered_json& doc) {
    // {"runs": [...]} counts as a runs document, but an object that also has "setup", as a project
    // may, does not.
    return doc.is_object() && !doc.contains("setup") && doc.contains("runs") &&
           doc["runs"].is_array();
}

}  // namespace

LCSetupUI::LCSetupUI() {
    setup_area = new QPlainTextEdit;
    optimizer_area = new QPlainTextEdit;
    // Both areas start with the built-in default documents.
    setup_area->setPlainText(QString::fromUtf8(default_setup.data(), int(default_setup.size())));
    optimizer_area->setPlainText(QString::fromUtf8(default_optimizer_parameters.data(),
                                                   int(default_optimizer_parameters.size())));
    setup_area->setFont(mono_font());
    optimizer_area->setFont(mono_font());
    ok_button = new QPushButton(QStringLiteral("Ok"));

    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel(QStringLiteral("LC setup")));
    texts->addWidget(setup_area, 3);
    texts->addWidget(new QLabel(QStringLiteral("Optimizer parameters")));
    texts->addWidget(optimizer_area, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_button);
    connect(ok_button, &QPushButton::clicked, this, wrap_exception([this] { ok_cb(); }));

    auto* central = new QWidget;
    auto* box = new QVBoxLayout(central);
    box->addLayout(texts);
    box->addLayout(buttons);
    setCentralWidget(central);
    setWindowTitle(QStringLiteral("Mirvane Setup"));
    resize(1000, 800);
    build_menu();
}

void LCSetupUI::build_menu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    // Each File action gets its text, its shortcut and an action wrapped by wrap_exception.
    auto add = [&](const QString& text, const QKeySequence& keys, std::function<void()> action) {
        QAction* a = file->addAction(text);
        a->setShortcut(keys);
        connect(a, &QAction::triggered, this, wrap_exception(std::move(action)));
    };
    add(QStringLiteral("Open…"), QKeySequence(Qt::CTRL | Qt::Key_O), [this] { open_cb(); });
    add(QStringLiteral("Save"), QKeySequence(Qt::CTRL | Qt::Key_S), [this] { save_cb(); });
    add(QStringLiteral("Save As…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
        [this] { save_as_cb(); });
    file->addSeparator();
    add(QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    connect(tools->addAction(QStringLiteral("Fit Retention Parameters…")), &QAction::triggered,
            this, wrap_exception([this] { open_fit_window(); }));
    connect(tools->addAction(QStringLiteral("Column Chain…")), &QAction::triggered, this,
            wrap_exception([this] { open_column_chain(); }));
}

void LCSetupUI::ok_cb() {
    // The setup is parsed and checked first, so pasted runs are reported before the optimizer
    // parameters are read.
    const auto setup_doc = parse_json(setup_area->toPlainText().toStdString(), "setup document");
    // Measured runs pasted here: said, with where they go.
    if (is_runs_document(setup_doc))
        throw Error("SetupError",
                    "the setup text holds a runs document (measured runs), not a setup "
                    "document: open it in the fit window (Tools > Fit Retention Parameters…, "
                    "File > Open…), where File > New Setup from Runs makes a setup of it");
    const auto params =
        parse_json(optimizer_area->toPlainText().toStdString(), "optimizer parameters");
    auto setup = std::make_unique<LCSetup>(lcsetup_from_json(setup_doc));
    auto [phi_opt, time_opt] = setup->optimizers(params);
    // The optimizer window takes ownership of the setup, and the project carries the target and
    // runs that no text area shows.
    auto* window = new OptimizerUI(std::move(setup), std::move(phi_opt), std::move(time_opt),
                                   Project{setup_doc, params, target_, runs_});
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The path and the saved state go along, so the optimizer window starts out knowing whether
    // its documents are saved.
    window->set_project_file(project_path_, !has_unsaved_changes());
    window->show();
    optimizer_window = window;
    // This flag lets closeEvent skip the unsaved-changes question, because the documents live on
    // in the optimizer window.
    closing_for_ok_ = true;  // the work goes on in the optimizer window
    close();
}

void LCSetupUI::open_file(const QString& path) {
    const std::string file = path.toStdString();
    const std::string text = read_text_file(file);
    const std::string what = "file '" + file + "'";
    // The text is parsed here only to check its kind; parse_project parses it again for a project.
    if (is_runs_document(parse_json(text, what))) {
        open_fit_window();
        fit_window_->open_runs(path);
        statusBar()->showMessage(QFileInfo(path).fileName() +
                                 QStringLiteral(" holds measured runs, not a setup: opened in "
                                                "the fit window (Tools > Fit Retention "
                                                "Parameters…)"));
        return;
    }
    // The texts are replaced first, then the path, and set_saved last. setPlainText clears the
    // modified flags anyway, so it is set_saved that resets unsaved_.
    set_documents(parse_project(text, what));
    set_project_path(path);
    set_saved(true);
}

void LCSetupUI::set_documents(const Project& project) {
    setup_area->setPlainText(text_of(document_text(project.setup)));
    // A project without optimizer parameters leaves the current optimizer text as it is.
    if (project.optimizer_parameters)
        optimizer_area->setPlainText(text_of(document_text(*project.optimizer_parameters)));
    target_ = project.target;
    runs_ = project.runs;
}

void LCSetupUI::save_file(const QString& path) {
    const auto setup_doc = parse_json(setup_area->toPlainText().toStdString(), "setup document");
    const auto params =
        parse_json(optimizer_area->toPlainText().toStdString(), "optimizer parameters");
    // Both texts are parsed first, so invalid JSON throws before anything is written, and the file
    // is then written atomically.
    write_file_atomically(path.toStdString(), project_text(setup_doc, params, target_, runs_));
    set_project_path(path);
    set_saved(true);
}

void LCSetupUI::open_fit_window() {
    show_fit_window(this, fit_window_, &LCSetupUI::use_fit, &LCSetupUI::use_new_setup);
}

void LCSetupUI::use_fit() {
    // Nothing happens until a fit window exists and has a result.
    if (!fit_window_ || !fit_window_->result()) return;
    const auto doc = parse_json(setup_area->toPlainText().toStdString(), "setup document");
    setup_area->setPlainText(text_of(document_text(
        with_fitted_parameters(doc, *fit_window_->result(), fit_window_->runs_logk_factor()))));
    // setPlainText clears the modified flag, so the change is kept in unsaved_ instead.
    unsaved_ = true;
}

void LCSetupUI::use_new_setup() {
    if (!fit_window_) return;
    const auto doc = fit_window_->new_setup_document();
    setup_area->setPlainText(text_of(document_text(doc)));
    // runs_ takes the fit window's runs, so the next save or Ok carries them in the project.
    runs_ = fit_window_->runs_document();
    unsaved_ = true;
}

void LCSetupUI::open_column_chain() {
    // The text is parsed before the dialog is made or shown, so invalid JSON throws and no dialog
    // opens.
    const auto doc = parse_json(setup_area->toPlainText().toStdString(), "setup document");
    if (!column_chain_) {
        column_chain_ = new ColumnChainDialog(this);
        // accepted is connected only when the dialog is made, so opening it again does not connect
        // it twice.
        connect(column_chain_, &ColumnChainDialog::accepted, this,
                wrap_exception([this] { use_column_chain(); }));
    }
    column_chain_->load(doc);
    // open() returns at once; the result comes back later through accepted and use_column_chain.
    column_chain_->open();
}

void LCSetupUI::use_column_chain() {
    if (!column_chain_) return;
    const auto doc = parse_json(setup_area->toPlainText().toStdString(), "setup document");
    setup_area->setPlainText(
        text_of(document_text(with_hardware(doc, hardware_json(column_chain_->hardware())))));
    unsaved_ = true;
}

void LCSetupUI::open_cb() {
    const QString path =
        choose_file(this, FileDialogMode::open, QStringLiteral("Open"), project_filters);
    if (!path.isEmpty()) open_file(path);
}

bool LCSetupUI::save_cb() {
    // Without a path yet, Save behaves as Save As.
    if (project_path_.isEmpty()) return save_as_cb();
    save_file(project_path_);
    return true;
}

bool LCSetupUI::save_as_cb() {
    const QString path = choose_file(this, FileDialogMode::save, QStringLiteral("Save As"),
                                     project_filters, QStringLiteral("json"));
    // A cancelled file dialog gives false, so the caller, such as the save step in closeEvent,
    // learns that nothing was saved.
    if (path.isEmpty()) return false;
    save_file(path);
    return true;
}

void LCSetupUI::set_project_file(const QString& path, bool saved) {
    // An empty path keeps the current path and title; only the saved state changes.
    if (!path.isEmpty()) set_project_path(path);
    set_saved(saved);
}

// setPlainText() clears an area's modified flag, so changes made by the
// program are kept in unsaved_.
void LCSetupUI::set_saved(bool saved) {
    setup_area->document()->setModified(false);
    optimizer_area->document()->setModified(false);
    unsaved_ = !saved;
}

bool LCSetupUI::has_unsaved_changes() const {
    // Changes count when the program rewrote a text (unsaved_) or the user typed into either area.
    return unsaved_ || setup_area->document()->isModified() ||
           optimizer_area->document()->isModified();
}

void LCSetupUI::closeEvent(QCloseEvent* event) {
    const QString what = project_path_.isEmpty() ? QStringLiteral("the setup documents")
                                                 : QFileInfo(project_path_).fileName();
    // The close goes ahead after Ok, with nothing unsaved, or once may_close_unsaved agrees,
    // having been given save_cb to save first. Otherwise the event is ignored and the window
    // stays.
    if (!closing_for_ok_ && has_unsaved_changes() &&
        !may_close_unsaved(this, what, [this] { return save_cb(); })) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void LCSetupUI::set_project_path(const QString& path) {
    project_path_ = path;
    // The title shows only the file's name, not its folder.
    setWindowTitle(QStringLiteral("Mirvane Setup - ") + QFileInfo(path).fileName());
}

}  // namespace mirvane
