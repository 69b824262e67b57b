#pragma once

#include <memory>
#include <string>

#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/ui/optimizer_window.h"

namespace mirvane::test {

// The built-in setup document with some members replaced, as text.
inline std::string builtin_with(const nlohmann::ordered_json& changes) {
    auto doc = parse_json(std::string(default_setup), "setup");
    for (const auto& item : changes.items()) doc[item.key()] = item.value();
    return document_text(doc);
}

// An optimizer window on the built-in documents, with some setup members
// replaced, opened the way "Ok" opens it, and shown.
inline std::unique_ptr<OptimizerUI> open_window(
    const nlohmann::ordered_json& changes = nlohmann::ordered_json::object(),
    const std::string& params = std::string(default_optimizer_parameters)) {
    auto doc = parse_json(std::string(default_setup), "setup");
    for (const auto& item : changes.items()) doc[item.key()] = item.value();
    auto setup = std::make_unique<LCSetup>(lcsetup_from_json(doc));
    auto [phi_opt, time_opt] = setup->optimizers(parse_json(params, "params"));
    auto w =
        std::make_unique<OptimizerUI>(std::move(setup), std::move(phi_opt), std::move(time_opt));
    w->show();
    return w;
}

}  // namespace mirvane::test
