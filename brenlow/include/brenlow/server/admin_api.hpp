#pragma once
// Rules shared by the administration handlers: paging parameters, the
// template permission test, the template of a process, and the flat
// {"error": ...} body.
#include <cstdint>
#include <string>
#include <string_view>

#include "brenlow/server/query_params.hpp"
#include "brenlow/server/router.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/write.hpp"
#include "corvane/values/pid.hpp"
#include <optional>

namespace brenlow::server {

inline constexpr std::uint64_t kMaxPageLimit = 1000;

struct PageQuery {
    std::uint64_t limit = 0;
    std::uint64_t offset = 0;
};

// `limit`: a non-empty run of digits, optionally after one "+", that fits in
// 64 bits and is not 0, else `default_limit`; at most 1000 either way.
// `offset`: read the same way, else 0; no cap.
PageQuery read_page_query(const server::QueryMap& query, std::uint64_t default_limit);

// The unsigned reading used by PageQuery; nothing when not accepted.
std::optional<std::uint64_t> parse_query_unsigned(std::string_view text);

// A principal without a template list may see every template; one with a
// list only the exact names on it.
bool permits_template(const server::Principal& principal, std::string_view template_name);

// A process id in any standard UUID text form, hexadecimal digits in either
// case: hyphenated, 32 digits without hyphens, hyphenated in braces, or the
// "urn:uuid:" name. The 8-character short form is not one.
std::optional<corvane::Pid> parse_pid(std::string_view text);

// The template of a process: its name up to the first "#".
std::string_view template_of_process(std::string_view process_name);

// {"error": message} with the status, as application/json.
listener::HttpResponse error_body(http::status status, const std::string& message);
// {"ok": true}
listener::HttpResponse ok_body();
// {"error": message, "ok": false} with the status: a refused request of the
// cron and workflow endpoints.
listener::HttpResponse failure_body(http::status status, const std::string& message);

}  // namespace brenlow::server
