/*
 * Keeps the default setup and optimizer parameters as JSON text, parses JSON text, and converts a
 * parsed setup into an LCSetup. parse_json drives a SAX Reader that builds an ordered document in
 * place. The Reader reports syntax faults with a line, column and character place, and refuses
 * nesting beyond max_json_depth. lcsetup_from_json first rejects unknown keys, then lists every
 * missing required key, then converts each field. Its messages name the key path, such as
 * "step_phis[2]", before building the LCSetup.
 */
#include "mirvane/documents.h"

#include <array>
#include <vector>

#include "mirvane/error.h"

namespace mirvane {

const std::string_view default_setup = R"({
    "substances":     ["A", "B", "C"],
    "column_lengths": [5, 5, 5],
    "logkw_values": {
        "A": [36.8, 44.3, 34.3],
        "B": [35.1, 57.5, 46.0],
        "C": [29.4, 43.9, 40.5]
    },
    "s_values": {
        "A": [109.1, 129.4,  96.4],
        "B": [101.3, 163.6, 126.3],
        "C": [ 80.2, 117.1, 105.2]
    },
    "logk_factor": 2.30259,
    "max_logk":    8,
    "step_phis":   [0.300, 0.325, 0.350, 0.375],
    "step_times":  [2,     4,     6,     8],
    "end_phi":     1,
    "run_time":    10,
    "v0":          70.99
})";

const std::string_view default_optimizer_parameters = R"({
    "random_frequency":      0.2,
    "gradient_strength":     0.1,
    "gradient_sample_delta": 1e-3,
    "gradient_iterations":   2,
    "gradient_min_norm":     1e-5
})";

namespace {

using json = nlohmann::ordered_json;

}  // namespace

std::string text_place(const std::string& text, std::size_t offset) {
    std::size_t line = 1, column = 0, characters = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        // Offsets past the end of the text count each missing byte as one more character.
        const auto byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
        if ((byte & 0xC0u) == 0x80u) continue;  // inside a UTF-8 sequence
        ++characters;
        ++column;
        if (byte == '\n' && i + 1 < offset) {
            ++line;
            column = 0;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (character " +
           std::to_string(characters) + ")";
}

namespace {

// The reader's message without its "[json.exception...] " tag and without
// the place, which we give ourselves.
std::string reader_message(const std::string& what) {
    std::string msg = what;
    if (!msg.empty() && msg[0] == '[') {
        auto close = msg.find("] ");
        if (close != std::string::npos) msg.erase(0, close + 2);
    }
    if (msg.rfind("parse error at line ", 0) == 0) {
        auto colon = msg.find(": ");
        if (colon != std::string::npos) msg.erase(0, colon + 2);
    }
    return msg;
}

// Builds the document from the reader's events, reports every fault with
// its place and refuses deep nesting: copying, comparing and printing a
// document recurse, and a deep one would overflow the stack.
class Reader final : public nlohmann::json_sax<json> {
public:
    // The reader keeps references to result, text and what. All three must outlive parsing, and
    // result is filled in place.
    Reader(json& result, const std::string& text, const std::string& what)
        : result_(result), text_(text), what_(what) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(json::object()); }
    // A repeated key finds its first place again and takes the new value.
    bool key(string_t& name) override {
        // operator[] on an object inserts the key, or finds it if already present. member_ points
        // at that slot until the value that follows the key is put there.
        member_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const json::exception& ex) override {
        // Throwing here, rather than returning false, carries the place-bearing message out of
        // parse_json.
        throw Error("JSONSyntaxError", what_ + ": syntax error at " + text_place(text_, position) +
                                           ": " + reader_message(ex.what()));
    }

private:
    // Puts a value where the document stands: the whole document, the next
    // element of the open array, or the member of the latest key.
    json* put(json value) {
        if (open_.empty()) {
            // A value with no open container is the whole document.
            result_ = std::move(value);
            return &result_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            // The array grows by one, and the returned pointer is the new last element.
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool add(json value) {
        put(std::move(value));
        return true;
    }
    bool open(json container) {
        // With max_json_depth containers already open, opening one more throws.
        if (open_.size() >= max_json_depth)
            throw Error("JSONSyntaxError", what_ + ": arrays and objects are nested deeper than " +
                                               std::to_string(max_json_depth) + " levels");
        // The parent does not grow while this container is open, so the
        // pointer stays valid until close().
        open_.push_back(put(std::move(container)));
        return true;
    }
    bool close() {
        // The parser pairs every start event with its end event, so the stack is never popped when
        // empty.
        open_.pop_back();
        return true;
    }

    json& result_;
    const std::string& text_;
    const std::string& what_;
    // This is the stack of containers opened and not yet closed, innermost last.
    std::vector<json*> open_;
    json* member_ = nullptr;
};

}  // namespace

// These eleven keys are required. plate_numbers is accepted separately as an optional key.
const std::array<const char*, 11> setup_document_keys = {
    "substances", "column_lengths", "logkw_values", "s_values", "logk_factor", "max_logk",
    "step_phis",  "step_times",     "v0",           "end_phi",  "run_time"};

namespace {

[[noreturn]] void wrong_form(const std::string& key, const std::string& expected,
                             const json& value) {
    // Example: a string for v0 gives "'v0' must be a number, not string".
    throw Error("SetupError",
                "'" + key + "' must be " + expected + ", not " + std::string(value.type_name()));
}

Real to_real(const json& value, const std::string& key) {
    // Integers, unsigned integers and floats all count as numbers and are converted to Real.
    if (!value.is_number()) wrong_form(key, "a number", value);
    return value.get<Real>();
}

RealVector to_reals(const json& value, const std::string& key) {
    if (!value.is_array()) wrong_form(key, "an array of numbers", value);
    RealVector out;
    out.reserve(value.size());
    // Each element is checked under its own path, so a bad third element is reported as
    // "step_phis[2]".
    for (std::size_t i = 0; i < value.size(); ++i)
        out.push_back(to_real(value[i], key + "[" + std::to_string(i) + "]"));
    return out;
}

std::vector<std::string> to_names(const json& value, const std::string& key) {
    if (!value.is_array()) wrong_form(key, "an array of strings", value);
    std::vector<std::string> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string())
            wrong_form(key + "[" + std::to_string(i) + "]", "a string", value[i]);
        out.push_back(value[i].get<std::string>());
    }
    return out;
}

RetentionMap to_retention(const json& value, const std::string& key) {
    if (!value.is_object())
        wrong_form(key, "an object from substance names to arrays of numbers", value);
    RetentionMap out;
    for (const auto& [name, vec] : value.items())
        out[name] = to_reals(vec, key + "[\"" + name + "\"]");
    return out;
}

}  // namespace

json parse_json(const std::string& text, const std::string& what) {
    json result;
    Reader reader(result, text, what);
    json::sax_parse(text, &reader);
    return result;
}

LCSetup lcsetup_from_json(const json& doc) {
    if (!doc.is_object())
        throw Error("SetupError", "the setup document must be a JSON object, not " +
                                      std::string(doc.type_name()));
    for (const auto& item : doc.items()) {
        bool known = item.key() == "plate_numbers";
        // Unknown keys are reported before missing ones, and the first unknown key in document
        // order is named.
        for (const char* k : setup_document_keys) known = known || item.key() == k;
        if (!known)
            throw Error("SetupError", "unexpected key '" + item.key() + "' in the setup document");
    }
    std::string missing;
    for (const char* k : setup_document_keys) {
        // Every missing key is collected, in setup_document_keys order. Example: "'v0',
        // 'end_phi'".
        if (!doc.contains(k)) missing += (missing.empty() ? "'" : ", '") + std::string(k) + "'";
    }
    if (!missing.empty())
        throw Error("SetupError", "missing keys in the setup document: " + missing);

    // Converted in constructor order, so the first bad value in that order
    // is the one reported.
    auto substances = to_names(doc.at("substances"), "substances");
    auto column_lengths = to_reals(doc.at("column_lengths"), "column_lengths");
    auto logkw_values = to_retention(doc.at("logkw_values"), "logkw_values");
    auto s_values = to_retention(doc.at("s_values"), "s_values");
    const Real logk_factor = to_real(doc.at("logk_factor"), "logk_factor");
    const Real max_logk = to_real(doc.at("max_logk"), "max_logk");
    auto step_phis = to_reals(doc.at("step_phis"), "step_phis");
    auto step_times = to_reals(doc.at("step_times"), "step_times");
    const Real v0 = to_real(doc.at("v0"), "v0");
    const Real end_phi = to_real(doc.at("end_phi"), "end_phi");
    const Real run_time = to_real(doc.at("run_time"), "run_time");
    // Optional: the plate number of each column.
    RealVector plate_numbers;
    if (doc.contains("plate_numbers")) {
        plate_numbers = to_reals(doc.at("plate_numbers"), "plate_numbers");
        // plate_numbers must have one entry per column. For example, 3 columns with 2 plate
        // numbers gives "(3), not 2".
        if (plate_numbers.size() != column_lengths.size())
            throw Error("SetupError", "'plate_numbers' must have one entry per column (" +
                                          std::to_string(column_lengths.size()) + "), not " +
                                          std::to_string(plate_numbers.size()));
    }
    return LCSetup(std::move(substances), std::move(column_lengths), logkw_values, s_values,
                   logk_factor, max_logk, std::move(step_phis), std::move(step_times), v0, end_phi,
                   run_time, std::move(plate_numbers));
}

}  // namespace mirvane
