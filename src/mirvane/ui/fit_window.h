#pragma once

#include <QWidget>
#include <optional>

#include "mirvane/fit/fit.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace mirvane {

// "Fit Retention Parameters": the runs document, "Fit", the fitted values
// with their standard errors and the residuals, and "Use in Setup", which
// hands the fit to whoever listens (the setup window).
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

Q_SIGNALS:
    void use_requested();

private:
    void show_result();

    QPlainTextEdit* runs_area_;
    QPushButton* fit_button_;
    QPushButton* use_button_;
    QTableWidget* values_;
    QTableWidget* residuals_;
    QLabel* rms_;
    QLabel* doubts_;
    std::optional<FitResult> result_;
    Real logk_factor_ = 1.0;
};

}  // namespace mirvane
