#pragma once

#include <QDialog>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "mirvane/setup/lcsetup.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace mirvane {

// "Tools > Column Chain…" in the setup window: the columns as a laboratory
// knows them (a row each, inlet first: length and inner diameter in mm,
// particle size in um, the two porosities), the flow, the dwell and
// extra-column volumes, the organic solvent, the temperature and the
// pump's limit. As the user types it shows each column's hold-up volume and
// time and the chain's, or the first value that does not read. "Ok" is
// refused while a value does not read; once accepted, hardware() is what
// the setup window writes as the document's "hardware" section.
//
// Child widgets carry object names for scripts and tests: "columns",
// "flow", "dwell_volume", "extra_column_volume", "organic", "temperature",
// "max_pressure", "add_column", "remove_column", "chain", "problem".
class ColumnChainDialog : public QDialog {
    Q_OBJECT
public:
    explicit ColumnChainDialog(QWidget* parent = nullptr);

    // Fills the fields from a setup document: its "hardware" section, or
    // without one a column of 150 x 4.6 mm with 5 um particles for each
    // entry of column_lengths, at 1 mL/min, with the document's dwell and
    // extra-column times as volumes at that flow. Throws Error
    // ("SetupError") naming the member of a section that does not read.
    void load(const nlohmann::ordered_json& setup);

    // The fields as hardware. Throws Error ("SetupError") naming the member
    // ("hardware.columns[1].inner_diameter") of the first value that does
    // not read as a number or is out of its range.
    Hardware hardware() const;
    // The first fault of the fields, or none.
    std::optional<QString> problem() const;

    // What the dialog shows of column `row` ("0.222 mL, 0.443 min"; empty
    // where its values or the flow do not read) and of the whole chain.
    QString hold_up_text(int row) const;
    QString chain_text() const;

public Q_SLOTS:
    // Refused while a value does not read (the fault stays shown).
    void accept() override;

private:
    void add_row(const PackedColumn& column);
    void show_hold_up();

    QTableWidget* columns_;
    QLineEdit* flow_;
    QLineEdit* dwell_volume_;
    QLineEdit* extra_column_volume_;
    QComboBox* organic_;
    QLineEdit* temperature_;
    QLineEdit* max_pressure_;
    QPushButton* add_;
    QPushButton* remove_;
    QLabel* chain_;
    QLabel* problem_;
    QDialogButtonBox* buttons_;
};

}  // namespace mirvane
