#include "mirvane/base/error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <typeinfo>

namespace mirvane {

namespace {

std::string class_name(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string described(const std::string& kind, const std::string& message) {
    return kind + "(\"" + message + "\")";
}

}  // namespace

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
        return described(class_name(e), e.what());
    } catch (...) {
        return described("UnknownError", "a failure that is not a standard exception");
    }
}

}  // namespace mirvane
