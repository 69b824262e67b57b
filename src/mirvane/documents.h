#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mirvane/lcsetup.h"

namespace mirvane {

// The two texts the setup window starts with.
extern const std::string_view default_setup;
extern const std::string_view default_optimizer_parameters;

// Deepest nesting of arrays and objects that parse_json accepts.
constexpr std::size_t max_json_depth = 256;

// The eleven keys of the setup document, in the constructor's order.
extern const std::array<const char*, 11> setup_document_keys;

// "line L, column C (character N)" for the 1-based byte `offset` into
// `text` (one past the end for the end of the text), counted in characters:
// a fault at a line feed stands on the line that the line feed ends.
std::string text_place(const std::string& text, std::size_t offset);

// Parses standard JSON text (a repeated key keeps its first place and takes
// the last value). Throws Error ("JSONSyntaxError") whose message starts
// with `what` and gives line, column and character offset of the fault; a
// number beyond the double range and nesting deeper than max_json_depth are
// faults too.
nlohmann::ordered_json parse_json(const std::string& text, const std::string& what);

// Builds the setup from a parsed setup document: the eleven keys and, if
// present, `plate_numbers`. Throws Error ("SetupError")
// when the document is not an object, at its first key (in document order)
// that is none of these, for all missing keys at once (in constructor
// order), for a value of the wrong JSON form (naming the key), and for a
// listed substance without retention entries (naming it).
LCSetup lcsetup_from_json(const nlohmann::ordered_json& doc);

}  // namespace mirvane
