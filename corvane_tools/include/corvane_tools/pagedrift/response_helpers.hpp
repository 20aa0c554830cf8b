#pragma once
// Small pure functions the web-fetch tool's senders, pipeline and output
// stage share: reading texts and paths out of a JSON response, URLs, the
// texts of failed calls and tests on a call's result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/pagedrift/fetch_config.hpp"

namespace corvane::tools::pagedrift {

// What the senders know of one response.
struct ResponseFacts {
    std::uint16_t status = 0;
    std::string final_url;
    std::optional<std::string> content_type;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value at a "/"-separated path: leading and empty segments skipped,
// "*" and "~first" the first element or member, array indexes in decimal
// (an optional "+", leading zeros allowed), member names exactly.
std::optional<Json> select_pointer(const Json& value, std::string_view path);
const Json* find_at_path(const Json& value, std::string_view path);

// A text, or a number in decimal, at a path ("/..." as select_pointer, else
// "."-separated member names); none for anything else.
std::optional<std::string> read_text_at(const Json& document, std::string_view path);

// `url` resolved against `base` (an absolute URL stands alone), normalised.
std::string resolve_against(std::string_view base, std::string_view url);
// The URL with its query rebuilt from its pairs without `name`, then
// (name, value), all form-encoded; a URL that does not parse is returned as is.
std::string set_query_param(std::string_view url, std::string_view name, std::string_view value);

// application/x-www-form-urlencoded form of a name or value: A-Z a-z 0-9
// * - . _ stay, a space is "+", every other byte %XX.
std::string form_encode(std::string_view text);

std::string status_text(int status);
std::string error_json(const std::optional<ResponseFacts>& facts, std::string_view message);
std::string error_json_with_preview(const ResponseFacts& facts, std::string_view message, std::string_view preview);
bool reports_status_401(std::string_view content);
bool reports_zero_count(std::string_view content);
std::optional<Json> page_info(const FetchConfig& config, const Json& document);
void remove_pairs_named(HeaderList& pairs, std::string_view name);

// A copy whose objects list their members in ascending key order, at every depth.
Json sort_keys(const Json& value);
// Two-space indented JSON with sorted keys (the text of a successful call).
std::string pretty_json(const Json& value);

}  // namespace corvane::tools::pagedrift
