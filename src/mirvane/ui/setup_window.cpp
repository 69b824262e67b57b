#include "mirvane/ui/setup_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "mirvane/documents.h"
#include "mirvane/optimize.h"
#include "mirvane/ui/common.h"
#include "mirvane/ui/optimizer_window.h"

namespace mirvane {

LCSetupUI::LCSetupUI() {
    setup_area = new QPlainTextEdit;
    optimizer_area = new QPlainTextEdit;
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
}

void LCSetupUI::ok_cb() {
    const auto setup_doc = parse_json(setup_area->toPlainText().toStdString(), "setup document");
    const auto params =
        parse_json(optimizer_area->toPlainText().toStdString(), "optimizer parameters");
    auto setup = std::make_unique<LCSetup>(lcsetup_from_json(setup_doc));
    auto [phi_opt, time_opt] = setup->optimizers(params);
    auto* window = new OptimizerUI(std::move(setup), std::move(phi_opt), std::move(time_opt));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    optimizer_window = window;
    close();
}

}  // namespace mirvane
