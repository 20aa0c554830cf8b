#include "brenlow/server/admin_api.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "brenlow/server/ok_body.hpp"

namespace brenlow::server {
namespace {

struct FailureBody {
    std::string error;
    bool ok = false;
};

}  // namespace
}  // namespace brenlow::server

namespace corvane::config {

template <>
struct Describe<brenlow::server::FailureBody> {
    using T = brenlow::server::FailureBody;
    static constexpr std::string_view name = "FailureBody";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(error), CORVANE_FIELD(ok)};
};

}  // namespace corvane::config

namespace brenlow::server {

std::optional<std::uint64_t> parse_query_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

PageQuery read_page_query(const server::QueryMap& query, std::uint64_t default_limit) {
    PageQuery page;
    page.limit = default_limit;
    if (auto it = query.find("limit"); it != query.end())
        if (auto v = parse_query_unsigned(it->second); v && *v != 0) page.limit = *v;
    page.limit = std::min(page.limit, kMaxPageLimit);
    if (auto it = query.find("offset"); it != query.end())
        if (auto v = parse_query_unsigned(it->second)) page.offset = *v;
    return page;
}

bool permits_template(const server::Principal& principal, std::string_view template_name) {
    if (!principal.templates) return true;
    const auto& list = *principal.templates;
    return std::find(list.begin(), list.end(), template_name) != list.end();
}

std::optional<corvane::Pid> parse_pid(std::string_view text) {
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.size() > kUrn.size()) {
        std::string head(text.substr(0, kUrn.size()));
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == kUrn) text.remove_prefix(kUrn.size());
    }
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
        std::string hyphenated;
        hyphenated.append(text.substr(0, 8)).append("-").append(text.substr(8, 4)).append("-");
        hyphenated.append(text.substr(12, 4)).append("-").append(text.substr(16, 4)).append("-");
        hyphenated.append(text.substr(20));
        return corvane::Pid::parse(hyphenated);
    }
    return corvane::Pid::parse(text);
}

std::string_view template_of_process(std::string_view process_name) {
    return process_name.substr(0, process_name.find('#'));
}

listener::HttpResponse error_body(http::status status, const std::string& message) {
    return server::json_response(status, server::ErrorBody{message});
}

listener::HttpResponse ok_body() { return server::json_response(http::status::ok, OkResponse{}); }

listener::HttpResponse failure_body(http::status status, const std::string& message) {
    return json_response(status, FailureBody{message});
}


}  // namespace brenlow::server
