// HTTP host operations: one request per call on a client of its own; every
// outcome is a {"body", "error", "status"} object.
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

#include "corvane/http/client.hpp"
#include "corvane/script_engine/host.hpp"
#include "corvane/script_engine/run_io.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane/util/text.hpp"

namespace corvane::script_engine {
namespace {

// The longest response body a script is given: as much as a script's memory
// holds by default (scripts.js_memory_limit_bytes). A longer one is the body
// error, and the rest of it is not read.
constexpr std::uint64_t kMaxBodyBytes = std::uint64_t{64} << 20;

bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header(const std::string& name, const std::string& value) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!is_token_char(c)) return false;
    for (unsigned char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// "builder error" with the address when it parsed, or nothing when it is usable.
std::optional<std::string> url_problem(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return std::string("builder error");
    const auto scheme = parsed->scheme();
    using corvane::util::ascii_iequals;
    if ((!ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https")) || !parsed->has_authority() ||
        parsed->host().empty())
        return "builder error for url (" + url + ")";
    return std::nullopt;
}

}  // namespace

Json http_result_value(std::int64_t status, std::string_view body, std::string_view error) {
    Json j = Json::object();
    j["body"] = std::string(body);
    j["error"] = std::string(error);
    j["status"] = status;
    return j;
}

boost::asio::awaitable<Json> http_request(HttpRequestArgs args) {
    const std::uint64_t t = std::max<std::uint64_t>(args.timeout_secs, 1);
    std::string method = args.method;
    for (auto& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
    if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods))
        co_return http_result_value(0, "", "unsupported HTTP method: " + method);
    if (auto problem = url_problem(args.url)) co_return http_result_value(0, "", *problem);

    http::ClientOptions options;
    options.timeout = std::chrono::seconds(t);
    options.connect_timeout = options.timeout;
    options.follow_redirects = true;
    options.max_redirects = 10;
    options.max_body_bytes = kMaxBodyBytes;
    http::Request request;
    request.method = method;
    request.url = args.url;
    if (args.body) request.body = *args.body;
    bool has_content_type = false;
    if (args.content_type) {
        request.headers.emplace_back("content-type", *args.content_type);
        has_content_type = true;
    }
    for (auto& [name, value] : args.headers) {
        if (!valid_header(name, value)) co_return http_result_value(0, "", "builder error");
        if (corvane::util::ascii_iequals(name, "content-type")) has_content_type = true;
        request.headers.emplace_back(name, value);
    }
    // No content type of the client's own for a body sent without one.
    if (!has_content_type) request.omit_headers.emplace_back("Content-Type");
    // Neither a user agent nor compression: the client adds none. Its default
    // "Accept: */*" gives way to a header of that name in the list.

    http::Client client(options);
    auto sent = co_await client.send(std::move(request));
    if (!sent.ok()) {
        const bool redirects = sent.error().find("redirects followed") != std::string::npos;
        co_return http_result_value(0, "", std::string(redirects ? "error following redirect" : "error sending request") +
                                               " for url (" + args.url + ")");
    }
    std::string body;
    bool failed = false;
    for (;;) {
        auto item = co_await sent->body.recv();
        if (!item) {
            failed = true;
            break;
        }
        if (auto* bytes = std::get_if<http::BodyBytes>(&*item)) {
            body += bytes->data;
            continue;
        }
        failed = std::holds_alternative<http::BodyError>(*item);
        break;
    }
    if (failed) co_return http_result_value(sent->status, "", "error decoding response body");
    co_return http_result_value(sent->status, util::to_utf8_lossy(body), "");
}

boost::asio::awaitable<Json> http_get(std::string url, std::vector<std::pair<std::string, std::string>> headers,
                                      std::uint64_t timeout_secs) {
    HttpRequestArgs args{"GET", std::move(url), std::nullopt, std::nullopt, std::move(headers), timeout_secs};
    Json result = co_await http_request(std::move(args));
    co_return result;
}

boost::asio::awaitable<Json> http_post(std::string url, std::string body, std::optional<std::string> content_type,
                                       std::vector<std::pair<std::string, std::string>> headers,
                                       std::uint64_t timeout_secs) {
    HttpRequestArgs args{"POST", std::move(url), std::move(body), std::move(content_type), std::move(headers),
                         timeout_secs};
    Json result = co_await http_request(std::move(args));
    co_return result;
}

Json host_http_request(HttpRequestArgs args) {
    auto result = run_io<Json>([&]() -> boost::asio::awaitable<Result<Json, std::string>> {
        Json result = co_await http_request(std::move(args));
        co_return Result<Json, std::string>(std::move(result));
    });
    if (!result.ok()) return http_result_value(0, "", result.error());
    return std::move(*result);
}

}  // namespace corvane::script_engine
