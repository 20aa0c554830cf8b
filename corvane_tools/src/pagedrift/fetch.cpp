#include "corvane_tools/pagedrift/fetch.hpp"

#include <algorithm>
#include <chrono>

#include "corvane/http/web_url.hpp"
#include "corvane/jinja/retype.hpp"
#include "corvane/jinja/template.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/http/client_builder.hpp"
#include "corvane_tools/pagedrift/response_helpers.hpp"
#include "corvane_tools/pagedrift/template_additions.hpp"

namespace corvane::tools::pagedrift {
namespace {

constexpr std::string_view kDefaultUserAgent = "Corvane-Fetch/0.1";
constexpr std::uint64_t kDefaultTimeoutSecs = 15;
// Longer time-outs than this are held here (curl takes milliseconds in a long).
constexpr std::uint64_t kMaxTimeoutSecs = 365ULL * 24 * 3600;

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// The variables of a declarative path segment: the input's top-level
// scalars by name; null, lists and objects stay undefined.
jinja::Context segment_context(const Json& input) {
    jinja::Context context;
    if (!input.is_object()) return context;
    for (const auto& [name, value] : input.items()) {
        if (value.is_boolean() || value.is_number() || value.is_string()) {
            auto converted = jinja::Value::from_json(value);
            if (converted) context.set(name, std::move(*converted));
        }
    }
    return context;
}

}  // namespace

Result<void, std::string> validate_fetch(const FetchConfig& config) {
    std::vector<std::string_view> set;
    if (config.body) set.push_back("body");
    if (config.json) set.push_back("json");
    if (config.form) set.push_back("form");
    if (config.multipart) set.push_back("multipart");
    if (set.size() >= 2) {
        std::string got;
        for (auto name : set) got += (got.empty() ? "" : ", ") + std::string(name);
        return Err{"fetch: request body is ambiguous — set at most one of body, json, form, multipart (got " + got +
                   ")"};
    }
    if (config.auth && config.oauth2)
        return Err{std::string("fetch: `auth` (two-step) and `oauth2` are mutually exclusive")};
    if (config.sign && config.sign->header.has_value() == config.sign->query.has_value())
        return Err{std::string("fetch.sign: set exactly one of `header` or `query`")};
    return {};
}

void apply_profile(FetchConfig& config, const FetchProfile& profile) {
    if (!config.url && !config.base && profile.base_url) config.base = profile.base_url;
    for (const auto& [name, value] : profile.headers)
        if (!config.headers.contains(name)) config.headers.set(name, value);
    config.extends.reset();
}

std::string client_user_agent(const FetchConfig& config) {
    if (const auto* exact = config.headers.find("User-Agent")) return *exact;
    for (const auto& [name, value] : config.headers)
        if (ascii_iequals(name, "user-agent")) return value;
    return std::string(kDefaultUserAgent);
}

Result<corvane::http::Client, std::string> build_client(const FetchConfig& config) {
    auto options = http::client_builder();
    const std::uint64_t secs = std::min(config.timeout_secs.value_or(kDefaultTimeoutSecs), kMaxTimeoutSecs);
    options.timeout = std::chrono::seconds(secs);
    options.connect_timeout = std::min(options.connect_timeout, options.timeout);
    options.user_agent = client_user_agent(config);
    options.follow_redirects = config.follow_redirects && !config.preserve_method;
    if (config.cookies) options.cookies = corvane::http::CookieStore::create();
    return corvane::http::Client(std::move(options));
}

bool arguments_choose_host(const FetchConfig& config) {
    return config.url && !corvane::http::url_template_fixes_host(*config.url);
}

Result<void, std::string> append_query(std::string& url, const TextMap& query, const jinja::Environment& env,
                                       const Json& input) {
    jinja::Context context;
    if (input.is_object()) {
        for (const auto& [name, value] : input.items())
            if (auto set = context.set_json(name, value); !set) return Err{set.error().to_string()};
    }
    if (auto set = context.set_json("input", input); !set) return Err{set.error().to_string()};
    char separator = url.find('?') != std::string::npos ? '&' : '?';
    for (const auto& [name, tmpl] : query) {
        auto rendered = render_in(env, tmpl, context);
        if (!rendered) return Err{std::move(rendered.error())};
        const std::string_view value = util::trim_unicode(*rendered);
        if (value.empty() || value == "0") continue;
        url += separator;
        url += form_encode(name);
        url += '=';
        url += form_encode(value);
        separator = '&';
    }
    return {};
}

void append_page_token(std::string& url, const FetchConfig& config, const Json& input) {
    if (!config.pagination || !input.is_object()) return;
    auto it = input.find(config.pagination->token_param);
    if (it == input.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return;
    url += url.find('?') != std::string::npos ? '&' : '?';
    url += form_encode(config.pagination->token_param);
    url += '=';
    url += form_encode(it->get_ref<const std::string&>());
}

Result<std::string, std::string> resolve_url(const FetchConfig& config, const jinja::Environment& env,
                                             const Json& input) {
    std::string url;
    if (config.url) {
        auto rendered = render_template(env, *config.url, input);
        if (!rendered) return Err{std::move(rendered.error())};
        url = std::move(*rendered);
        if (config.base || !config.path.empty() || !config.path_opt.empty())
            log::warn(kFetchLogTarget,
                      "pagedrift fetch: `url` is set together with `base`/`path`/`path_opt` — the declarative "
                      "fields are ignored");
    } else {
        if (config.base) {
            std::string_view base = *config.base;
            while (!base.empty() && base.back() == '/') base.remove_suffix(1);
            url = base;
        }
        const jinja::Context context = segment_context(input);
        for (const auto& opt : config.path_opt) {
            if (!when_holds(opt.when, input)) continue;
            auto rendered = render_in(env, opt.value, context);
            if (!rendered) return Err{std::move(rendered.error())};
            url += '/';
            url += trim_slashes(*rendered);
        }
        for (const auto& segment : config.path) {
            auto rendered = render_in(env, segment, context);
            if (!rendered) return Err{std::move(rendered.error())};
            const std::string_view text = util::trim_unicode(trim_slashes(*rendered));
            if (text.empty()) continue;
            url += '/';
            url += text;
        }
    }
    if (!config.query.empty()) {
        if (auto appended = append_query(url, config.query, env, input); !appended)
            return Err{std::move(appended.error())};
    }
    append_page_token(url, config, input);
    return url;
}

std::string multipart_field_error(std::string_view name, std::string error) {
    return "multipart field '" + std::string(name) + "' template: " + std::move(error);
}

std::string multipart_file_error(std::string_view name, std::string error) {
    return "multipart file '" + std::string(name) + "' template: " + std::move(error);
}

}  // namespace corvane::tools::pagedrift
