#pragma once

// The setup document: the built-in texts, its keys, and the setup built
// from it; and the readers of JSON values that every document shares.

#include <array>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mirvane/setup/lcsetup.h"

namespace mirvane {

// The two texts the setup window starts with.
extern const std::string_view default_setup;
extern const std::string_view default_optimizer_parameters;

// The eleven keys of the setup document, in the constructor's order.
extern const std::array<const char*, 11> setup_document_keys;
// The keys it may have besides: plate numbers, what the instrument adds to
// the ideal program, and how uncertain the inputs are.
extern const std::array<const char*, 9> optional_setup_keys;
// And the method's: the resolution every pair must reach and the pump's
// re-equilibration after the run.
extern const std::array<const char*, 2> method_setup_keys;

// Builds the setup from a parsed setup document: the eleven keys and any of
// the optional ones. Throws Error ("SetupError") when the document is not
// an object, at its first key (in document order) that is none of these,
// for all missing keys at once (in constructor order), for a value of the
// wrong JSON form (naming the key), for a listed substance without
// retention entries (naming it), and for an optional value out of its range
// (naming the key and entry). With a "hardware" section the columns, flow
// and volumes come from it instead (see hardware_document.h).
LCSetup lcsetup_from_json(const nlohmann::ordered_json& doc);

// Reads the values of one document, failing with Error (`kind`) whose
// message starts with `where` ("run 2: ", or nothing) and names the key and
// the value found: "'v0' must be a number, not \"fast\"".
class ValueReader {
public:
    using json = nlohmann::ordered_json;

    explicit ValueReader(std::string kind, std::string where = {})
        : kind_(std::move(kind)), where_(std::move(where)) {}

    [[noreturn]] void fail(const std::string& why) const;
    [[noreturn]] void wrong_form(const std::string& key, const std::string& expected,
                                 const json& value) const;

    Real real(const json& value, const std::string& key) const;
    RealVector reals(const json& value, const std::string& key) const;
    std::vector<std::string> names(const json& value, const std::string& key) const;
    // An object from substance names to arrays of numbers.
    RetentionMap retention(const json& value, const std::string& key) const;

    // Fails at the first member of `object` that is none of `keys`, naming
    // it as "unexpected key 'k' in <what>".
    void only_keys(const json& object, std::initializer_list<const char*> keys,
                   const std::string& what) const;
    // Fails once, naming every one of `keys` that `object` lacks, in their
    // order: "missing keys in <what>: 'a', 'b'".
    template <class Keys>
    void require_keys(const json& object, const Keys& keys, const std::string& what) const {
        std::string missing;
        for (const char* k : keys)
            if (!object.contains(k))
                missing += (missing.empty() ? "'" : ", '") + std::string(k) + "'";
        if (!missing.empty()) fail("missing keys in " + what + ": " + missing);
    }

private:
    std::string kind_;
    std::string where_;
};

}  // namespace mirvane
