#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "mirvane/base/error.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/setup/lcsetup.h"
#include "random_setup.h"

namespace mirvane::test {

inline nlohmann::ordered_json builtin_document() {
    return parse_json(std::string(default_setup), "setup document");
}

// The built-in setup document with some members replaced.
inline LCSetup setup_with(
    const nlohmann::ordered_json& changes = nlohmann::ordered_json::object()) {
    auto doc = builtin_document();
    for (const auto& item : changes.items()) doc[item.key()] = item.value();
    return lcsetup_from_json(doc);
}

// Runs `f` and returns the message of the mirvane::Error it throws, or
// "<no failure>" / "<other exception>".
template <class F>
std::string failure_of(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.kind() + ": " + e.what();
    } catch (...) {
        return "<other exception>";
    }
    return "<no failure>";
}

}  // namespace mirvane::test
