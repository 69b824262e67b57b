/*
 * Opens Qt's file dialog for opening or saving a file, and renders a QCustomPlot diagram to bytes.
 * PNG output goes through an in-memory buffer, and PDF output goes through a file in a temporary
 * directory.
 */
#include "mirvane/ui/file_dialogs.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include "mirvane/base/error.h"

namespace mirvane {

QString choose_file(QWidget* parent, FileDialogMode mode, const QString& title,
                    const QStringList& filters, const QString& default_suffix) {
    QFileDialog dialog(parent, title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(filters);
    if (mode == FileDialogMode::open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(default_suffix);
    }
    // A rejected dialog, or an accepted one with nothing chosen, returns the empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QByteArray diagram_bytes(QCustomPlot& plot, const QString& format) {
    QByteArray bytes;
    if (format == QLatin1String("png")) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // A width and height of 0 keep the plot's own size, and the factor 3.0 triples its pixels
        // in each direction.
        if (!plot.toPixmap(0, 0, 3.0).save(&buffer, "PNG"))
            throw Error("FileError", "the diagram could not be rendered as PNG");
        return bytes;
    }
    // QCustomPlot writes PDF only to a named file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("diagram.pdf"));
    QFile file(path);
    // The checks run in this order, so no PDF is written into a directory that failed to be made.
    // The directory and its file are removed when dir goes out of scope, which happens after
    // readAll.
    if (!dir.isValid() || !plot.savePdf(path) || !file.open(QIODevice::ReadOnly))
        throw Error("FileError", "the diagram could not be rendered as PDF");
    return file.readAll();
}

}  // namespace mirvane
