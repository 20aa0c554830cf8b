#pragma once
// The request side of a web-fetch tool (shared with the PDF tool): its
// template environment and the renders done in it, the load-time checks
// and profile merge of a `fetch` section, the tool's HTTP client and the
// URL of one call.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/http/client.hpp"
#include "corvane/jinja/context.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/pagedrift/fetch_config.hpp"
#include "corvane_tools/pagedrift/path_opt.hpp"

namespace corvane::tools::pagedrift {

using Environment = std::shared_ptr<const jinja::Environment>;

// The tool's template environment: the engine's own, env_var, one lookup
// filter per entry of `filters`, then the six filters of the fetch layer.
Environment build_jinja(const std::map<std::string, LookupFilter>& filters);

// `text` rendered with `context`, or the engine's message.
Result<std::string, std::string> render_in(const jinja::Environment& env, std::string_view text,
                                           const jinja::Context& context);
// `template_text` rendered with the single variable `input`.
Result<std::string, std::string> render_template(const jinja::Environment& env, std::string_view template_text,
                                                 const Json& input);
// Every text inside `tmpl` rendered with `input` and `extracted`, each
// rendered text read back as JSON where it is one.
Result<Json, std::string> render_input_template(const jinja::Environment& env, const Json& tmpl, const Json& input,
                                                const Json& extracted);
Result<Json, std::string> template_value_to_json(const jinja::Environment& env, const Json& tmpl,
                                                 const jinja::Context& context);
// Whether a `filter` condition keeps `item`; a template that fails keeps nothing.
bool item_condition_holds(const Json& input, const jinja::Environment& env, std::string_view condition,
                          const Json& item);

// A `path_opt` condition on the call's input.
bool when_holds(const WhenCondition& condition, const Json& input);
// JSON equality of the same kind and content, where a whole number never
// equals a number written with a fraction (1 and 1.0 differ).
bool json_strictly_equal(const Json& a, const Json& b);

// Load-time check of settings that contradict each other.
Result<void, std::string> validate_fetch(const FetchConfig& config);
// Merges a profile named by `extends`: its base when the file names no URL,
// its headers the file does not set; `extends` is cleared.
void apply_profile(FetchConfig& config, const FetchProfile& profile);

// The user agent the tool's client sends: the value of a `headers` entry
// named user-agent in any ASCII letter case ("User-Agent" exactly wins
// over other spellings), else "Corvane-Fetch/0.1".
std::string client_user_agent(const FetchConfig& config);
// The tool's client, shared by all its calls (and its cookie store with them).
Result<corvane::http::Client, std::string> build_client(const FetchConfig& config);

// True when a call's arguments choose the request's host: a `url` template
// whose text does not fix the host itself. Such requests go through the
// address guard; a declarative URL (`base`, a profile's base_url) is the
// operator's.
bool arguments_choose_host(const FetchConfig& config);

// The URL of one call, or the template engine's error.
Result<std::string, std::string> resolve_url(const FetchConfig& config, const jinja::Environment& env,
                                             const Json& input);
Result<void, std::string> append_query(std::string& url, const TextMap& query, const jinja::Environment& env,
                                       const Json& input);
void append_page_token(std::string& url, const FetchConfig& config, const Json& input);

std::string multipart_field_error(std::string_view name, std::string error);
std::string multipart_file_error(std::string_view name, std::string error);

}  // namespace corvane::tools::pagedrift
