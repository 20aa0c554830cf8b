#pragma once
// The SQL client behind the SQL tool: one interface over PostgreSQL
// (libpq) and MySQL/MariaDB (MariaDB Connector/C), the server chosen by
// the connection URL's scheme ("postgres://", "postgresql://"; "mysql://",
// "mariadb://"). Connections speak to their server without blocking a
// thread: every exchange waits on the socket from the caller's coroutine.
// Statements go as text without bound arguments.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/result.hpp"

namespace corvane::tools::sql_client {

enum class Backend : std::uint8_t { Postgres, Mysql };

// The server a URL names by its scheme; nothing for another scheme.
std::optional<Backend> backend_of(std::string_view url);

struct Column {
    std::string name;
    // In lower case: "boolean", "smallint", "integer", "bigint", "real",
    // "double", "numeric", "decimal", "json", "blob", "text", or the
    // server's own name of any other type (read as text).
    std::string type;
};

// A value as the server sent it (bytes for "blob", text otherwise); nothing for NULL.
using Cell = std::optional<std::string>;

struct Rows {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;  // the first `limit`
    bool has_more = false;                // the statement gave more rows than that
};

// One open connection, used by one caller at a time.
class Connection {
public:
    virtual ~Connection() = default;
    virtual Backend backend() const = 0;
    // One statement; at most `limit` rows are kept.
    virtual boost::asio::awaitable<Result<Rows>> query(std::string_view sql, std::size_t limit) = 0;
    // One statement for its count of affected rows.
    virtual boost::asio::awaitable<Result<std::uint64_t>> execute(std::string_view sql) = 0;
    // Whether the connection still answers.
    virtual boost::asio::awaitable<bool> ping() = 0;
    // True once the connection can no longer be used.
    virtual bool broken() const = 0;
};

// Opens a connection to the server of `url`, giving up after `timeout`.
// Errors never quote the URL or its password.
boost::asio::awaitable<Result<std::unique_ptr<Connection>>> connect(const std::string& url,
                                                                    std::chrono::milliseconds timeout);

// The text with every copy of the URL and of its password replaced by "***".
std::string scrub(std::string text, std::string_view url);

namespace detail {
boost::asio::awaitable<Result<std::unique_ptr<Connection>>> connect_postgres(const std::string& url);
boost::asio::awaitable<Result<std::unique_ptr<Connection>>> connect_mysql(const std::string& url);
}  // namespace detail

}  // namespace corvane::tools::sql_client
