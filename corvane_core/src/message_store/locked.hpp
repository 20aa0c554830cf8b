#pragma once
#include <exception>
#include <string>
#include <type_traits>

#include "corvane/duckdb/shared_connection.hpp"

namespace corvane::message_store {

// Runs `body(conn)` with the store's connection locked; an exception becomes
// an error instead of crossing the store's boundary.
template <class F>
auto locked(duckdb::SharedConnection& db, F&& body) -> std::invoke_result_t<F&, duckdb::Connection&> {
    using R = std::invoke_result_t<F&, duckdb::Connection&>;
    auto conn = db.lock();
    try {
        return body(*conn);
    } catch (const std::exception& e) {
        return R(Err{std::string(e.what())});
    }
}

}  // namespace corvane::message_store
