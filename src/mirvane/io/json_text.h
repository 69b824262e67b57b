#pragma once

// JSON text in and out: the reader of the documents the user types, with
// the place of every fault, and the writer of documents as files keep them.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace mirvane {

// Deepest nesting of arrays and objects that parse_json accepts.
constexpr std::size_t max_json_depth = 256;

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

// A document as the windows show it and files keep it: 4-space indentation,
// keys in their order, every number the shortest text that reads back as
// the same double (with ".0" when it would look whole; null for what JSON
// cannot hold).
std::string document_text(const nlohmann::ordered_json& doc);

}  // namespace mirvane
