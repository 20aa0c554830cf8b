#include "corvane_tools/pagedrift/send.hpp"

#include <algorithm>
#include <limits>

#include "corvane/http/web_url.hpp"
#include "corvane/platform/timer.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/http/send.hpp"
#include "corvane/util/text.hpp"

namespace corvane::tools::pagedrift {
namespace {

std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

// The wait before retry `attempt` (0-based), or none when the budget is spent.
std::optional<std::uint64_t> next_wait(std::uint64_t backoff_ms, std::uint64_t attempt, std::uint64_t& waited) {
    const std::uint64_t multiplier = std::uint64_t{1} << std::min<std::uint64_t>(attempt, 10);
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(backoff_ms, multiplier, &product)) product = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t d = product / 1000;
    if (d == 0) d = 1;
    if (waited >= kRetryBudgetSecs) return std::nullopt;
    const std::uint64_t s = std::min(d, kRetryBudgetSecs - waited);
    waited += s;
    return s;
}

ToolResult failure(std::string content) { return ToolResult::failure(std::move(content)); }

// Whether two URLs name one scheme, host and port.
bool same_address(const std::string& a, const std::string& b) {
    auto first = corvane::http::parse_web_url(a);
    auto second = corvane::http::parse_web_url(b);
    if (!first || !second) return false;
    return first->scheme() == second->scheme() && util::ascii_iequals(std::string(first->encoded_host()), std::string(second->encoded_host())) &&
           corvane::http::effective_port(*first) == corvane::http::effective_port(*second);
}

}  // namespace

std::optional<std::string> visible_header(const corvane::http::StreamedResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (!corvane::util::ascii_iequals(key, name)) continue;
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c > 0x7E) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

boost::asio::awaitable<Result<std::string, std::string>> read_body(corvane::http::StreamedResponse& response) {
    auto bytes = co_await read_bytes(response);
    if (!bytes) co_return Err{std::move(bytes.error())};
    co_return util::to_utf8_lossy(*bytes);
}

boost::asio::awaitable<Result<std::string, std::string>> read_bytes(corvane::http::StreamedResponse& response) {
    auto read = co_await http::read_body(response);
    if (!read) co_return Err{std::move(read.error())};
    if (read->cut) co_return Err{http::cut_note()};
    co_return std::move(read->bytes);
}

boost::asio::awaitable<Result<FetchResponse, ToolResult>> send_logged(const PreparedFetch& fetch,
                                                                      std::string_view method,
                                                                      const std::string& url,
                                                                      const RequestBody& body,
                                                                      const HeaderList& headers,
                                                                      const std::string& cache_key,
                                                                      const ProgressSink& progress) {
    const FetchConfig& config = fetch.config;
    const std::uint64_t retries = config.retries;
    const bool own_redirects = config.preserve_method && config.follow_redirects;
    std::uint64_t waited = 0;
    for (std::uint64_t attempt = 0;; ++attempt) {
        std::string current = url;
        std::uint32_t redirects = 0;
        for (;;) {
            auto request = co_await build_body(method, current, body, headers);
            if (!request) co_return Err{failure(std::move(request.error()))};
            // A redirect followed here leads where the operator did not say,
            // unless it leads back to the operator's own address.
            const http::Aim aim = redirects == 0 || same_address(current, url) ? fetch.aim : http::Aim::chosen;
            auto response = co_await http::send(fetch.client, std::move(*request), aim);
            if (!response) {
                const std::string error = "Network error: " + response.error().message;
                if (attempt >= retries || response.error().refused) co_return Err{failure(error)};
                auto s = next_wait(config.backoff_ms, attempt, waited);
                if (!s) co_return Err{failure("Retries exhausted (rate limit / server error / network error)")};
                if (progress)
                    progress("⚠️ Network error, retry " + std::to_string(attempt + 1) + "/" + std::to_string(retries) +
                             " in " + std::to_string(*s) + "s...");
                co_await platform::sleep_for(std::chrono::seconds(*s));
                break;
            }
            const int status = response->status;
            if (own_redirects && status >= 300 && status <= 399 && redirects < kMaxOwnRedirects) {
                if (auto location = visible_header(*response, "location")) {
                    current = resolve_against(current, *location);
                    ++redirects;
                    continue;  // the dropped response ends its transfer
                }
            }
            ResponseFacts facts{static_cast<std::uint16_t>(status), response->final_url,
                                visible_header(*response, "content-type")};
            if ((status == 429 || status >= 500) && attempt < retries) {
                auto s = next_wait(config.backoff_ms, attempt, waited);
                if (!s) co_return Err{failure("Retries exhausted (rate limit / server error / network error)")};
                if (progress)
                    progress("⏳ HTTP " + std::to_string(status) + " " + corvane::http::reason_phrase(status) +
                             ", retry " + std::to_string(attempt + 1) + "/" + std::to_string(retries) + " in " +
                             std::to_string(*s) + "s...");
                response = Err{http::SendError{}};  // let the connection go before waiting
                co_await platform::sleep_for(std::chrono::seconds(*s));
                break;
            }
            auto read = co_await http::read_body(*response);
            auto text = read ? Result<std::string, std::string>(util::to_utf8_lossy(read->bytes))
                             : Result<std::string, std::string>(Err{read.error()});
            if (status >= 200 && status <= 299) {
                if (!text) co_return Err{failure("Error reading response body: " + text.error())};
                // A body cut at the limit is no answer to keep.
                if (config.cache_ttl_secs > 0 && !read->cut) response_cache_put(*fetch.cache, cache_key, *text);
                co_return FetchResponse{facts.status, std::move(facts.final_url), std::move(facts.content_type),
                                        std::move(*text), read->cut};
            }
            const std::string preview = text ? first_chars(*text, kPreviewChars)
                                             : "<error reading body: " + text.error() + ">";
            co_return Err{failure(error_json_with_preview(facts, status_text(status), preview))};
        }
    }
}

boost::asio::awaitable<std::optional<FetchResponse>> send_once(const PreparedFetch& fetch, std::string_view method,
                                                               const std::string& url, const RequestBody& body,
                                                               const HeaderList& headers) {
    auto request = co_await build_body(method, url, body, headers);
    if (!request) co_return std::nullopt;
    auto response = co_await http::send(fetch.client, std::move(*request), fetch.aim);
    if (!response || response->status < 200 || response->status > 299) co_return std::nullopt;
    FetchResponse out{static_cast<std::uint16_t>(response->status), response->final_url,
                      visible_header(*response, "content-type"), {}};
    auto read = co_await http::read_body(*response);
    if (!read) co_return std::nullopt;
    out.body = util::to_utf8_lossy(read->bytes);
    out.cut = read->cut;
    co_return out;
}

}  // namespace corvane::tools::pagedrift
