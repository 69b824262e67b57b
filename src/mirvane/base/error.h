#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace mirvane {

// Every failure the program reports is an Error: a short kind name that the
// error dialog shows in front of the message ("SetupError", "WalkError", ...)
// and a message that names the thing at fault.
class Error : public std::runtime_error {
public:
    Error(std::string kind, const std::string& message)
        : std::runtime_error(message), kind_(std::move(kind)) {}

    const std::string& kind() const noexcept { return kind_; }

private:
    std::string kind_;
};

// `Kind("message")` for any failure: our own kinds, "JSONError" for the JSON
// library's, the class name for other standard exceptions and "UnknownError"
// for anything else.
std::string describe_failure(std::exception_ptr failure);

// The same failure as a plain sentence for a person reading a terminal or
// a JSON file: the message after a word of where it arose, where the
// message does not say it itself ("setup: 'v0' must be a number, not
// \"fast\""), with no class names and no quotes around it.
std::string plain_failure(std::exception_ptr failure);

}  // namespace mirvane
