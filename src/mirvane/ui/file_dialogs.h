#pragma once

#include <QString>
#include <QStringList>

class QCustomPlot;
class QWidget;

namespace mirvane {

enum class FileDialogMode { open, save };

// Asks for a file with Qt's own dialog (not the platform's: it behaves the
// same everywhere and tests can answer it). `filters` as QFileDialog takes
// them; a save dialog adds `default_suffix` to a name without one and asks
// before it replaces a file. Returns the chosen path, or "" when cancelled.
QString choose_file(QWidget* parent, FileDialogMode mode, const QString& title,
                    const QStringList& filters, const QString& default_suffix = {});

// A diagram as the bytes of a PNG image at print quality (three times the
// screen's pixels) or of a PDF document, by `format` ("png" or "pdf").
// Throws Error ("FileError") when it cannot be rendered.
QByteArray diagram_bytes(QCustomPlot& plot, const QString& format);

}  // namespace mirvane
