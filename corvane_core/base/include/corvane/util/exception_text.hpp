#pragma once
// What a caught failure says, for a log line or an error message.
#include <exception>
#include <string>

namespace corvane::util {

// The failure's what(), or "unknown error" for one that is no std::exception.
// `failure` holds an exception.
inline std::string exception_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace corvane::util
