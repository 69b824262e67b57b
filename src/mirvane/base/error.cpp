/*
 * Turns a failure held in a std::exception_ptr into text in two forms. describe_failure gives a
 * Kind("message") form, and plain_failure gives a sentence for a person. Both rethrow the pointer
 * and let the first matching catch pick the case. Error and the JSON library's exceptions must be
 * caught before std::exception, because both derive from it. An Error's kind chooses its label,
 * and other exceptions get fixed names or their demangled class name.
 */
#include "mirvane/base/error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <typeinfo>
#include <utility>

namespace mirvane {

namespace {

// Demangles the dynamic type's name and frees the buffer with std::free. It falls back to the
// mangled name when demangling fails. It keeps only the part after the last "::", so
// "std::out_of_range" becomes "out_of_range".
std::string class_name(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The message is wrapped in double quotes as it stands, for example SetupError("missing keys
// ...").
std::string described(const std::string& kind, const std::string& message) {
    return kind + "(\"" + message + "\")";
}

// Where each kind of failure arose, as a person says it; kinds whose
// messages name their place themselves (a file, a substance's walk, a
// value the user typed in a window) have none.
std::string plain_kind(const std::string& kind) {
    // This is a linear search over six kinds. Any kind not listed, including WalkError or
    // JSONSyntaxError, returns an empty string, which means no prefix is added.
    static const std::pair<const char*, const char*> words[] = {
        {"SetupError", "setup"},   {"RunsError", "runs document"},
        {"FitError", "fit"},       {"ParameterError", "optimizer parameters"},
        {"TargetError", "target"}, {"SearchError", "search"}};
    for (const auto& [k, word] : words)
        if (kind == k) return word;
    return {};
}

// The JSON library's message without its "[json.exception.type_error.302] ".
std::string without_tag(std::string message) {
    // The tag is only removed when the message starts with '[' and a "] " follows. Otherwise the
    // message is kept whole.
    if (!message.empty() && message[0] == '[') {
        const auto close = message.find("] ");
        if (close != std::string::npos) message.erase(0, close + 2);
    }
    return message;
}

}  // namespace

std::string plain_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        const std::string where = plain_kind(e.kind());
        // Example: kind "SetupError" with message "'v0' must be a number, not string" gives
        // "setup: 'v0' must be a number, not string".
        return where.empty() ? e.what() : where + ": " + e.what();
    } catch (const nlohmann::json::exception& e) {
        return "JSON: " + without_tag(e.what());
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "a failure that is not a standard exception";
    }
}

std::string describe_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return described(e.kind(), e.what());
    } catch (const nlohmann::json::exception& e) {
        return described("JSONError", e.what());
    } catch (const std::bad_alloc&) {
        return described("MemoryError", "out of memory");
    } catch (const std::exception& e) {
        // Standard exceptions that are not ours are labelled with their own class name, for
        // example out_of_range("...").
        return described(class_name(e), e.what());
    } catch (...) {
        return described("UnknownError", "a failure that is not a standard exception");
    }
}

}  // namespace mirvane
