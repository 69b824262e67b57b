#include "mirvane/io/json_text.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "mirvane/base/error.h"
#include "mirvane/base/types.h"

namespace mirvane {

namespace {

using json = nlohmann::ordered_json;

}  // namespace

std::string text_place(const std::string& text, std::size_t offset) {
    std::size_t line = 1, column = 0, characters = 0;
    for (std::size_t i = 0; i < offset; ++i) {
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
        member_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const json::exception& ex) override {
        throw Error("JSONSyntaxError", what_ + ": syntax error at " + text_place(text_, position) +
                                           ": " + reader_message(ex.what()));
    }

private:
    // Puts a value where the document stands: the whole document, the next
    // element of the open array, or the member of the latest key.
    json* put(json value) {
        if (open_.empty()) {
            result_ = std::move(value);
            return &result_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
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
        if (open_.size() >= max_json_depth)
            throw Error("JSONSyntaxError", what_ + ": arrays and objects are nested deeper than " +
                                               std::to_string(max_json_depth) + " levels");
        // The parent does not grow while this container is open, so the
        // pointer stays valid until close().
        open_.push_back(put(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json& result_;
    const std::string& text_;
    const std::string& what_;
    std::vector<json*> open_;
    json* member_ = nullptr;
};

// The library's own printer is not always shortest; this one is.
std::string shortest(Real x) {
    if (!std::isfinite(x)) return "null";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    std::string out(buf, res.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

void write_document(const json& doc, int depth, std::string& out) {
    const std::string pad(static_cast<std::size_t>(4 * (depth + 1)), ' ');
    const std::string close_pad(static_cast<std::size_t>(4 * depth), ' ');
    switch (doc.type()) {
        case json::value_t::number_float:
            out += shortest(doc.get<Real>());
            return;
        case json::value_t::array: {
            if (doc.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (std::size_t i = 0; i < doc.size(); ++i) {
                out += pad;
                write_document(doc[i], depth + 1, out);
                out += i + 1 < doc.size() ? ",\n" : "\n";
            }
            out += close_pad + "]";
            return;
        }
        case json::value_t::object: {
            if (doc.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            std::size_t i = 0;
            for (const auto& item : doc.items()) {
                out += pad + json(item.key()).dump() + ": ";
                write_document(item.value(), depth + 1, out);
                out += ++i < doc.size() ? ",\n" : "\n";
            }
            out += close_pad + "}";
            return;
        }
        default:
            out += doc.dump();
    }
}

}  // namespace

json parse_json(const std::string& text, const std::string& what) {
    json result;
    Reader reader(result, text, what);
    json::sax_parse(text, &reader);
    return result;
}

std::string document_text(const json& doc) {
    std::string out;
    write_document(doc, 0, out);
    return out;
}

}  // namespace mirvane
