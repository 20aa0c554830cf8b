#pragma once
// What a caught failure says, for a log line or an error message, and whether
// it only says that a wait was abandoned.
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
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

// Whether the failure is a wait abandoned by cancellation (operation_aborted):
// what a stopped coroutine sees, not a fault of what it waited for.
inline bool is_abandoned(const std::exception& e) {
    const auto* failure = dynamic_cast<const boost::system::system_error*>(&e);
    return failure && failure->code() == boost::asio::error::operation_aborted;
}

}  // namespace corvane::util
