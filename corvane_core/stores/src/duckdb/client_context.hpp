#pragma once
// The C++ client context behind a C API connection, for the sources of the
// layer that use DuckDB's C++ interface (they are given its headers).
#include <duckdb.h>

#include "duckdb/main/client_context.hpp"

namespace corvane::duckdb::detail {

// The client context of a connection, for as long as the object lives.
class ClientContextOf {
public:
    explicit ClientContextOf(duckdb_connection conn) { duckdb_connection_get_client_context(conn, &handle_); }
    ~ClientContextOf() {
        if (handle_) duckdb_destroy_client_context(&handle_);
    }
    ClientContextOf(const ClientContextOf&) = delete;
    ClientContextOf& operator=(const ClientContextOf&) = delete;
    ::duckdb::ClientContext* get() const {
        return handle_ ? &reinterpret_cast<Ref*>(handle_)->context : nullptr;
    }

private:
    // What DuckDB's C API hands out for a connection's client context.
    struct Ref {
        ::duckdb::ClientContext& context;
    };
    duckdb_client_context handle_ = nullptr;
};

}  // namespace corvane::duckdb::detail
