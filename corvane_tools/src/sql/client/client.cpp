// Choosing the driver by the URL's scheme, the connect time limit, and
// keeping the URL's secrets out of every text.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/url/parse.hpp>

#include "corvane/platform/timer.hpp"
#include "corvane_tools/sql/sql_client.hpp"

namespace corvane::tools::sql_client {

namespace asio = boost::asio;

std::optional<Backend> backend_of(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (scheme == "postgres" || scheme == "postgresql") return Backend::Postgres;
    if (scheme == "mysql" || scheme == "mariadb") return Backend::Mysql;
    return std::nullopt;
}

std::string scrub(std::string text, std::string_view url) {
    auto replace_all = [&text](std::string_view secret) {
        if (secret.empty()) return;
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    };
    replace_all(url);
    if (auto parsed = boost::urls::parse_uri(url); parsed && parsed->has_password()) {
        replace_all(parsed->encoded_password());
        replace_all(parsed->password());
    }
    return text;
}

asio::awaitable<Result<std::unique_ptr<Connection>>> connect(const std::string& url, std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    const auto backend = backend_of(url);
    if (!backend) co_return Err{std::string("unsupported connection URL (expected postgres://, postgresql://, mysql:// or mariadb://)")};
    auto attempt = *backend == Backend::Postgres ? detail::connect_postgres(url) : detail::connect_mysql(url);
    auto outcome = co_await (std::move(attempt) || platform::sleep_for(timeout));
    if (outcome.index() == 1) co_return Err{std::string("timed out while connecting to the database")};
    auto& opened = std::get<0>(outcome);
    if (!opened) co_return Err{scrub(std::move(opened.error()), url)};
    co_return std::move(*opened);
}

}  // namespace corvane::tools::sql_client
