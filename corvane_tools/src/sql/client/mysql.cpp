// MySQL and MariaDB through MariaDB Connector/C in its non-blocking mode:
// each call starts an operation, and every time the library needs the
// socket the coroutine waits on it and lets the library continue. Multiple
// statements in one text are not enabled, so a text holds one statement.
#include <mysql.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <mutex>

#include "corvane/platform/descriptor.hpp"
#include "corvane/platform/descriptor_wait.hpp"
#include "corvane/platform/timer.hpp"
#include "corvane_tools/sql/sql_client.hpp"

namespace corvane::tools::sql_client {
namespace {

namespace asio = boost::asio;
using platform::Readiness;

constexpr unsigned kBinaryCharset = 63;

void library_init() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Waits for what the library asked for and returns what is ready.
asio::awaitable<int> wait_for(MYSQL* m, int status) {
    using namespace asio::experimental::awaitable_operators;
    const int fd = static_cast<int>(mysql_get_socket(m));
    const bool read = status & MYSQL_WAIT_READ, write = status & MYSQL_WAIT_WRITE;
    const Readiness what = read && write ? Readiness::ReadOrWrite : read ? Readiness::Read : Readiness::Write;
    if (status & MYSQL_WAIT_TIMEOUT) {
        const auto ms = std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
        if (!read && !write) {
            co_await platform::sleep_for(ms);
            co_return MYSQL_WAIT_TIMEOUT;
        }
        auto raced = co_await (platform::wait_descriptor(fd, what) || platform::sleep_for(ms));
        if (raced.index() == 1) co_return MYSQL_WAIT_TIMEOUT;
    } else if (read || write) {
        (void)co_await platform::wait_descriptor(fd, what);
    }
    const auto ready = platform::descriptor_readiness(fd);
    int out = 0;
    if (read && ready.readable) out |= MYSQL_WAIT_READ;
    if (write && ready.writable) out |= MYSQL_WAIT_WRITE;
    if (out == 0) out = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
    co_return out;
}

// Drives a started operation to its end: `cont(ready)` continues it.
template <class Continue>
asio::awaitable<void> drive(MYSQL* m, int status, Continue cont) {
    while (status != 0) status = cont(co_await wait_for(m, status));
}

std::string type_name(const MYSQL_FIELD& f) {
    const bool binary = f.charsetnr == kBinaryCharset;
    switch (f.type) {
        case MYSQL_TYPE_TINY: return f.length == 1 ? "boolean" : "tinyint";
        case MYSQL_TYPE_SHORT: return "smallint";
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG: return "integer";
        case MYSQL_TYPE_LONGLONG: return "bigint";
        case MYSQL_TYPE_FLOAT: return "real";
        case MYSQL_TYPE_DOUBLE: return "double";
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: return "decimal";
        case MYSQL_TYPE_JSON: return "json";
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_STRING: {
            if (binary) return "blob";
            MARIADB_CONST_STRING format{};
            if (mariadb_field_attr(&format, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && format.length == 4 &&
                std::string_view(format.str, format.length) == "json")
                return "json";
            return "text";
        }
        case MYSQL_TYPE_BIT: return "bit";
        case MYSQL_TYPE_YEAR: return "year";
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE: return "date";
        case MYSQL_TYPE_TIME: return "time";
        case MYSQL_TYPE_DATETIME: return "datetime";
        case MYSQL_TYPE_TIMESTAMP: return "timestamp";
        case MYSQL_TYPE_NULL: return "null";
        case MYSQL_TYPE_ENUM: return "enum";
        case MYSQL_TYPE_SET: return "set";
        case MYSQL_TYPE_GEOMETRY: return "geometry";
        default: return "text";
    }
}

class MyConnection final : public Connection {
public:
    explicit MyConnection(MYSQL* m) : m_(m) {}
    ~MyConnection() override { mysql_close(m_); }

    Backend backend() const override { return Backend::Mysql; }
    bool broken() const override { return broken_; }

    asio::awaitable<Result<Rows>> query(std::string_view sql, std::size_t limit) override {
        if (auto sent = co_await send(sql); !sent) co_return Err{sent.error()};
        Rows out;
        MYSQL_RES* res = mysql_use_result(m_);
        if (!res) {
            if (mysql_field_count(m_) != 0) co_return Err{error()};
            co_await drain();
            co_return out;
        }
        const unsigned ncols = mysql_num_fields(res);
        const MYSQL_FIELD* fields = mysql_fetch_fields(res);
        std::vector<Column> columns;
        for (unsigned i = 0; i < ncols; ++i) columns.push_back({fields[i].name, type_name(fields[i])});
        std::optional<std::string> failure;
        for (;;) {
            MYSQL_ROW row = nullptr;
            co_await drive(m_, mysql_fetch_row_start(&row, res),
                           [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); });
            if (!row) {
                if (mysql_errno(m_) != 0) failure = error();
                break;
            }
            if (out.rows.empty() && !out.has_more) out.columns = columns;
            if (out.rows.size() >= limit) {
                out.has_more = true;
                continue;  // the rest is read and dropped
            }
            const unsigned long* lengths = mysql_fetch_lengths(res);
            std::vector<Cell> cells;
            for (unsigned i = 0; i < ncols; ++i)
                cells.push_back(row[i] ? Cell(std::string(row[i], lengths[i])) : Cell());
            out.rows.push_back(std::move(cells));
        }
        co_await drive(m_, mysql_free_result_start(res), [&](int ready) { return mysql_free_result_cont(res, ready); });
        co_await drain();
        if (failure) co_return Err{*failure};
        co_return out;
    }

    asio::awaitable<Result<std::uint64_t>> execute(std::string_view sql) override {
        if (auto sent = co_await send(sql); !sent) co_return Err{sent.error()};
        std::uint64_t affected = 0;
        if (MYSQL_RES* res = mysql_use_result(m_)) {
            co_await discard(res);
        } else if (mysql_field_count(m_) != 0) {
            co_return Err{error()};
        } else {
            const my_ulonglong n = mysql_affected_rows(m_);
            affected = n == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::uint64_t>(n);
        }
        co_await drain();
        co_return affected;
    }

    asio::awaitable<bool> ping() override {
        if (broken_) co_return false;
        int failed = 0;
        co_await drive(m_, mysql_ping_start(&failed, m_), [&](int ready) { return mysql_ping_cont(&failed, m_, ready); });
        if (failed) broken_ = true;
        co_return failed == 0;
    }

private:
    std::string error() {
        const unsigned code = mysql_errno(m_);
        // Lost or unusable connections: CR_SERVER_GONE_ERROR, CR_SERVER_LOST and their kin.
        if (code >= 2000 && code < 2100) broken_ = true;
        const char* text = mysql_error(m_);
        return text && *text ? std::string(text) : "statement failed";
    }

    asio::awaitable<Result<void>> send(std::string_view sql) {
        int failed = 0;
        co_await drive(m_, mysql_real_query_start(&failed, m_, sql.data(), static_cast<unsigned long>(sql.size())),
                       [&](int ready) { return mysql_real_query_cont(&failed, m_, ready); });
        if (failed) co_return Err{error()};
        co_return Result<void>{};
    }

    // The rest of a result set, read and dropped, and the set freed.
    asio::awaitable<void> discard(MYSQL_RES* res) {
        for (;;) {
            MYSQL_ROW row = nullptr;
            co_await drive(m_, mysql_fetch_row_start(&row, res),
                           [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); });
            if (!row) break;
        }
        co_await drive(m_, mysql_free_result_start(res), [&](int ready) { return mysql_free_result_cont(res, ready); });
    }

    // Further results (of a procedure call) are read and dropped.
    asio::awaitable<void> drain() {
        while (mysql_more_results(m_)) {
            int status = 0;
            co_await drive(m_, mysql_next_result_start(&status, m_),
                           [&](int ready) { return mysql_next_result_cont(&status, m_, ready); });
            if (status > 0) {
                (void)error();
                co_return;
            }
            if (MYSQL_RES* res = mysql_use_result(m_)) co_await discard(res);
        }
    }

    MYSQL* m_;
    bool broken_ = false;
};

}  // namespace

namespace detail {

namespace asio = boost::asio;

asio::awaitable<Result<std::unique_ptr<Connection>>> connect_mysql(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) co_return Err{std::string("invalid connection URL")};
    const std::string host = parsed->host().empty() ? std::string("127.0.0.1") : std::string(parsed->host());
    unsigned port = 3306;
    if (parsed->has_port()) port = parsed->port_number();
    const std::string user = parsed->user();
    const std::string password = parsed->password();
    std::string database = parsed->path();
    if (!database.empty() && database.front() == '/') database.erase(0, 1);

    // The name is resolved here, without blocking; the library gets an address.
    std::string address = host;
    boost::system::error_code not_ip;
    (void)asio::ip::make_address(host, not_ip);
    if (not_ip) {
        asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
        boost::system::error_code ec;
        auto found = co_await resolver.async_resolve(host, std::to_string(port),
                                                     asio::redirect_error(asio::use_awaitable, ec));
        if (ec || found.empty()) co_return Err{"cannot resolve host '" + host + "': " + ec.message()};
        address = found.begin()->endpoint().address().to_string();
    }

    library_init();
    MYSQL* m = mysql_init(nullptr);
    if (!m) co_return Err{std::string("out of memory")};
    std::unique_ptr<MyConnection> conn(new MyConnection(m));
    mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
    MYSQL* connected = nullptr;
    co_await drive(m,
                   mysql_real_connect_start(&connected, m, address.c_str(), user.c_str(), password.c_str(),
                                            database.empty() ? nullptr : database.c_str(), port, nullptr, 0),
                   [&](int ready) { return mysql_real_connect_cont(&connected, m, ready); });
    if (!connected) {
        const char* text = mysql_error(m);
        co_return Err{text && *text ? std::string(text) : std::string("connection failed")};
    }
    co_return std::unique_ptr<Connection>(std::move(conn));
}

}  // namespace detail
}  // namespace corvane::tools::sql_client
