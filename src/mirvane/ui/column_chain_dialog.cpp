/*
 * Edits the chain of packed columns and the instrument around it, and reads them back as a checked
 * Hardware value. load fills the table and fields from a setup document; hardware() parses every
 * cell and field and runs check_hardware; problem() turns an Error from that into the message
 * shown in red. Every edit, keystroke by keystroke through TypingDelegate, reruns show_hold_up,
 * which recomputes the two read-only columns and the chain line and enables OK only while
 * problem() finds nothing. Changes the code itself makes to the table run under a QSignalBlocker,
 * so show_hold_up never meets a row whose shown cells are not yet set.
 */
#include "mirvane/ui/column_chain_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <string>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/io/hardware_document.h"
#include "mirvane/setup/hardware.h"

namespace mirvane {

namespace {

// The table's columns: the five the user types, then the two the dialog
// shows.
const char* const members[] = {"length", "inner_diameter", "particle_size", "total_porosity",
                               "external_porosity"};
// The first ntyped table columns follow members[] in order, which hardware(), add_row and
// show_hold_up rely on; the two shown columns come after them.
constexpr int ntyped = 5;
constexpr int volume_column = 5, time_column = 6;

// A column the user has not described yet: a common analytical one.
const PackedColumn usual_column{150.0, 4.6, 5.0};

// Edits a cell with a line edit that hands every keystroke to the table,
// so that the hold-up times follow the typing.
class TypingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        auto* edit = new QLineEdit(parent);
        // createEditor is const, but the signal must be emitted from the delegate, hence the cast.
        auto* self = const_cast<TypingDelegate*>(this);
        // commitData on every edit writes the text into the item, which emits cellChanged and so
        // reruns show_hold_up while the user types.
        connect(edit, &QLineEdit::textEdited, self,
                [self, edit] { Q_EMIT self->commitData(edit); });
        return edit;
    }
};

// A number as a document writes it: the shortest text that reads back.
QString shortest(Real v) {
    char buf[64];
    // With no format given, to_chars writes the shortest text that reads back as the same double,
    // which always fits in 64 chars: 0.1 stays "0.1".
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
}

std::optional<Real> number(const QString& text) {
    bool ok = false;
    // The C locale takes a point as the decimal separator whatever the user's locale; blank text
    // fails and gives nullopt.
    const Real v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return v;
}

Real read_member(const QString& text, const std::string& member) {
    if (const std::optional<Real> v = number(text)) return *v;
    // The message names the key and the text, as in 'hardware.columns[1].length' must be a number,
    // not "abc".
    throw Error("SetupError",
                "'" + member + "' must be a number, not \"" + text.trimmed().toStdString() + "\"");
}

QLineEdit* field(const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

QString fixed(Real v, int decimals) { return QString::fromStdString(format_fixed(v, decimals)); }

}  // namespace

ColumnChainDialog::ColumnChainDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Column Chain"));
    columns_ = new QTableWidget(0, 7);
    columns_->setObjectName(QStringLiteral("columns"));
    columns_->setHorizontalHeaderLabels(
        {QStringLiteral("Length\n(mm)"), QStringLiteral("Inner diameter\n(mm)"),
         QStringLiteral("Particle size\n(µm)"), QStringLiteral("Total\nporosity"),
         QStringLiteral("External\nporosity"), QStringLiteral("Hold-up volume\n(mL)"),
         QStringLiteral("Hold-up time\n(min)")});
    columns_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    columns_->setItemDelegate(new TypingDelegate(columns_));
    columns_->setSelectionBehavior(QAbstractItemView::SelectRows);
    add_ = new QPushButton(QStringLiteral("Add Column"));
    add_->setObjectName(QStringLiteral("add_column"));
    remove_ = new QPushButton(QStringLiteral("Remove Column"));
    remove_->setObjectName(QStringLiteral("remove_column"));

    flow_ = field("flow");
    dwell_volume_ = field("dwell_volume");
    extra_column_volume_ = field("extra_column_volume");
    organic_ = new QComboBox;
    organic_->setObjectName(QStringLiteral("organic"));
    organic_->addItems({QStringLiteral("acetonitrile"), QStringLiteral("methanol")});
    temperature_ = field("temperature");
    max_pressure_ = field("max_pressure");
    max_pressure_->setPlaceholderText(QStringLiteral("none"));
    chain_ = new QLabel;
    chain_->setObjectName(QStringLiteral("chain"));
    problem_ = new QLabel;
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setWordWrap(true);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    problem_->setPalette(red);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    auto* row_buttons = new QHBoxLayout;
    row_buttons->addWidget(add_);
    row_buttons->addWidget(remove_);
    row_buttons->addStretch(1);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Flow (mL/min)"), flow_);
    form->addRow(QStringLiteral("Dwell volume (mL)"), dwell_volume_);
    form->addRow(QStringLiteral("Extra-column volume (mL)"), extra_column_volume_);
    form->addRow(QStringLiteral("Organic solvent"), organic_);
    form->addRow(QStringLiteral("Temperature (°C)"), temperature_);
    form->addRow(QStringLiteral("Pressure limit (bar)"), max_pressure_);
    auto* box = new QVBoxLayout(this);
    box->addWidget(new QLabel(QStringLiteral("Columns, inlet first")));
    box->addWidget(columns_, 1);
    box->addLayout(row_buttons);
    box->addLayout(form);
    box->addWidget(chain_);
    box->addWidget(problem_);
    box->addWidget(buttons_);

    connect(columns_, &QTableWidget::cellChanged, this, &ColumnChainDialog::show_hold_up);
    for (QLineEdit* edit :
         {flow_, dwell_volume_, extra_column_volume_, temperature_, max_pressure_})
        connect(edit, &QLineEdit::textChanged, this, &ColumnChainDialog::show_hold_up);
    connect(organic_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ColumnChainDialog::show_hold_up);
    // The new row copies the last column only while the whole dialog reads as valid: hardware()
    // throws for any bad cell or field, and that Error falls back to usual_column.
    connect(add_, &QPushButton::clicked, this, [this] {
        PackedColumn next = usual_column;
        const int last = columns_->rowCount() - 1;
        // A copy of the last column, as chains often repeat one.
        if (last >= 0) try {
                next = hardware().columns.at(static_cast<std::size_t>(last));
            } catch (const Error&) {
            }
        add_row(next);
        show_hold_up();
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        // The chain keeps at least one column; without a current row the last one is removed.
        if (columns_->rowCount() <= 1) return;
        const int row = columns_->currentRow();
        columns_->removeRow(row >= 0 ? row : columns_->rowCount() - 1);
        show_hold_up();
    });
    connect(buttons_, &QDialogButtonBox::accepted, this, &ColumnChainDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &ColumnChainDialog::reject);

    // An empty object gives one usual_column, zero dwell and extra-column volumes, and Hardware's
    // own values for the rest.
    load(nlohmann::ordered_json::object());
    // Room for every column of the table and a few rows.
    columns_->setMinimumHeight(160);
    resize(1000, 600);
}

void ColumnChainDialog::load(const nlohmann::ordered_json& setup) {
    Hardware h;
    if (setup.is_object() && setup.contains("hardware")) {
        h = hardware_from_json(setup.at("hardware"), ValueReader("SetupError"));
    } else {
        // Without a "hardware" object only the number of column_lengths entries is used, not the
        // lengths: three entries give three usual columns.
        std::size_t n = 1;
        if (setup.is_object() && setup.contains("column_lengths") &&
            setup.at("column_lengths").is_array() && !setup.at("column_lengths").empty())
            n = setup.at("column_lengths").size();
        h.columns.assign(n, usual_column);
        // The times stay as they were at the flow the dialog starts from.
        auto time = [&](const char* key) {
            const bool given =
                setup.is_object() && setup.contains(key) && setup.at(key).is_number();
            // A missing or non-numeric key gives 0.
            return given ? setup.at(key).get<Real>() * h.flow : 0.0;
        };
        h.dwell_volume = time("dwell_time");
        h.extra_column_volume = time("extra_column_time");
    }
    {
        const QSignalBlocker quiet(columns_);
        columns_->setRowCount(0);
        for (const PackedColumn& c : h.columns) add_row(c);
    }
    // Otherwise each setText would run show_hold_up on a half-loaded dialog; everything is set
    // first and show_hold_up runs once at the end.
    const QSignalBlocker quiet_flow(flow_), quiet_dwell(dwell_volume_),
        quiet_extra(extra_column_volume_), quiet_organic(organic_), quiet_temperature(temperature_),
        quiet_limit(max_pressure_);
    flow_->setText(shortest(h.flow));
    dwell_volume_->setText(shortest(h.dwell_volume));
    extra_column_volume_->setText(shortest(h.extra_column_volume));
    organic_->setCurrentIndex(h.eluent.organic == Organic::methanol ? 1 : 0);
    temperature_->setText(shortest(h.eluent.temperature));
    // No limit is an empty field, which hardware() reads back as none.
    max_pressure_->setText(h.max_pressure ? shortest(*h.max_pressure) : QString());
    show_hold_up();
}

void ColumnChainDialog::add_row(const PackedColumn& c) {
    // Blocked because show_hold_up sets the shown cells of every row; a cellChanged from the first
    // setItem would reach this row while its columns 5 and 6 are still null.
    const QSignalBlocker quiet(columns_);
    const int row = columns_->rowCount();
    columns_->insertRow(row);
    const Real typed[ntyped] = {c.length, c.inner_diameter, c.particle_size, c.total_porosity,
                                c.external_porosity};
    for (int k = 0; k < ntyped; ++k)
        columns_->setItem(row, k, new QTableWidgetItem(shortest(typed[k])));
    for (int k : {volume_column, time_column}) {
        auto* shown = new QTableWidgetItem;
        // The hold-up cells are read-only and shaded in the window colour.
        shown->setFlags(shown->flags() & ~Qt::ItemIsEditable);
        shown->setBackground(palette().window());  // shown, not typed
        columns_->setItem(row, k, shown);
    }
}

Hardware ColumnChainDialog::hardware() const {
    Hardware h;
    for (int row = 0; row < columns_->rowCount(); ++row) {
        // The prefix that error messages use for this row, as "hardware.columns[0]." for the
        // first.
        const std::string at = "hardware.columns[" + std::to_string(row) + "].";
        Real v[ntyped];
        for (int k = 0; k < ntyped; ++k) {
            const QTableWidgetItem* item = columns_->item(row, k);
            // A missing item reads as empty text and so fails as not a number.
            v[k] = read_member(item ? item->text() : QString(), at + members[k]);
        }
        h.columns.push_back({v[0], v[1], v[2], v[3], v[4]});
    }
    h.flow = read_member(flow_->text(), "hardware.flow");
    h.dwell_volume = read_member(dwell_volume_->text(), "hardware.dwell_volume");
    h.extra_column_volume =
        read_member(extra_column_volume_->text(), "hardware.extra_column_volume");
    h.eluent.organic = organic_->currentIndex() == 1 ? Organic::methanol : Organic::acetonitrile;
    h.eluent.temperature = read_member(temperature_->text(), "hardware.temperature");
    // A blank limit leaves max_pressure unset, meaning no limit.
    if (!max_pressure_->text().trimmed().isEmpty())
        h.max_pressure = read_member(max_pressure_->text(), "hardware.max_pressure");
    // Numbers that parse can still be refused here; the caller gets that Error too.
    check_hardware(h);
    return h;
}

std::optional<QString> ColumnChainDialog::problem() const {
    try {
        // Only Error is caught; anything else thrown by hardware() passes on to the caller.
        hardware();
    } catch (const Error& e) {
        return QString::fromStdString(e.what());
    }
    return std::nullopt;
}

QString ColumnChainDialog::hold_up_text(int row) const {
    const QTableWidgetItem* item = columns_->item(row, time_column);
    const QTableWidgetItem* vol = columns_->item(row, volume_column);
    // Empty while the row has no volume; the time follows only when a flow gave one: "1.500 mL,
    // 3.000 min" at 0.5 mL/min, "1.500 mL" without.
    if (!item || !vol || vol->text().isEmpty()) return {};
    return vol->text() + QStringLiteral(" mL") +
           (item->text().isEmpty() ? QString()
                                   : QStringLiteral(", ") + item->text() + QStringLiteral(" min"));
}

QString ColumnChainDialog::chain_text() const { return chain_->text(); }

void ColumnChainDialog::show_hold_up() {
    const std::optional<Real> flow = number(flow_->text());
    // A zero, negative, infinite or unreadable flow gives volumes only, no times.
    const bool flows = flow && *flow > 0.0 && std::isfinite(*flow);
    Real total = 0.0;
    bool whole = true;
    {
        // Blocked because setting the shown cells emits cellChanged, which would call show_hold_up
        // again from inside itself.
        const QSignalBlocker quiet(columns_);
        for (int row = 0; row < columns_->rowCount(); ++row) {
            // The hold-up volume needs the tube and the total porosity only.
            std::optional<Real> v[ntyped];
            for (int k = 0; k < ntyped; ++k) {
                const QTableWidgetItem* item = columns_->item(row, k);
                v[k] = item ? number(item->text()) : std::nullopt;
            }
            QString volume, time;
            // A row counts when length and inner diameter are positive and the total porosity lies
            // strictly between 0 and 1; a bad particle size still gives a volume, and problem()
            // names it.
            if (v[0] && v[1] && v[3] && *v[0] > 0 && *v[1] > 0 && *v[3] > 0 && *v[3] < 1) {
                PackedColumn c = usual_column;
                c.length = *v[0];
                c.inner_diameter = *v[1];
                c.total_porosity = *v[3];
                const Real hold_up = c.hold_up_volume();
                total += hold_up;
                volume = fixed(hold_up, 3);
                // Volume over flow: 1.500 mL at 0.5 mL/min shows 3.000.
                if (flows) time = fixed(hold_up / *flow, 3);
            } else {
                // One unreadable row blanks its own shown cells and the chain total.
                whole = false;
            }
            columns_->item(row, volume_column)->setText(volume);
            columns_->item(row, time_column)->setText(time);
        }
    }
    QString text = QStringLiteral("Chain: ");
    // The total is shown only when every row gave a volume; an empty table or a bad row shows a
    // dash.
    if (whole && columns_->rowCount() > 0) {
        text += fixed(total, 3) + QStringLiteral(" mL");
        if (flows) {
            text += QStringLiteral(", hold-up time ") + fixed(total / *flow, 3) +
                    QStringLiteral(" min");
            const std::optional<Real> dwell = number(dwell_volume_->text());
            const std::optional<Real> extra = number(extra_column_volume_->text());
            // Dwell and extra-column times appear only for readable, non-negative volumes, each
            // divided by the chain's flow.
            if (dwell && *dwell >= 0)
                text += QStringLiteral("; dwell time ") + fixed(*dwell / *flow, 3) +
                        QStringLiteral(" min");
            if (extra && *extra >= 0)
                text += QStringLiteral("; extra-column time ") + fixed(*extra / *flow, 3) +
                        QStringLiteral(" min");
        }
    } else {
        text += QStringLiteral("—");
    }
    chain_->setText(text);
    // The full check runs on every change, so OK is enabled exactly when hardware() would succeed.
    const std::optional<QString> fault = problem();
    problem_->setText(fault.value_or(QString()));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(!fault);
    // Matches the remove handler's guard, so the last column cannot be removed.
    remove_->setEnabled(columns_->rowCount() > 1);
}

void ColumnChainDialog::accept() {
    // Checked again whatever calls accept: a setup that fails keeps the dialog open with its
    // message shown.
    if (problem()) return;
    QDialog::accept();
}

}  // namespace mirvane
