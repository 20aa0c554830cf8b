// One call of a web-fetch tool: the request built from the call's input,
// credentials and signature, the cache or the send, the OAuth2 refresh, the
// output stage and the fallback query.
#include "corvane/config/text_file.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane_tools/http/send.hpp"
#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/send.hpp"
#include "corvane_tools/pagedrift/tool.hpp"

namespace corvane::tools::pagedrift {
namespace {

// The largest body the output stage reads on the calling I/O thread: at
// most a few milliseconds of work, whatever the body holds.
constexpr std::size_t kInlineBodyBytes = 32 * 1024;

std::string cache_key(std::string_view method, std::string_view url, std::string_view fingerprint) {
    std::string key(method);
    key += '\x01';
    key += url;
    key += '\x01';
    key += fingerprint;
    return key;
}

bool has_output_shaping(const PagedriftConfig& config) {
    return !config.extract.empty() || (config.output && !config.output->is_null());
}

}  // namespace

void add_cut_note(ToolResult& result) { result.content += "\n(" + http::cut_note() + ")"; }

boost::asio::awaitable<ToolResult> run(const LoadedPagedrift& tool, const Json& input, ProgressSink progress) {
    const PagedriftConfig& config = tool.config;
    const FetchConfig& fetch = tool.fetch.config;
    const jinja::Environment& env = *tool.fetch.env;

    if (std::holds_alternative<SourceConfig::FileJson>(config.source.value))
        co_return co_await extract_output(tool, "", input, std::nullopt);

    auto resolved = resolve_url(fetch, env, input);
    if (!resolved) co_return ToolResult::failure("Error building URL: " + resolved.error());
    std::string url = std::move(*resolved);

    auto body = render_body(fetch, env, input);
    if (!body) co_return ToolResult::failure(std::move(body.error()));

    HeaderList headers;
    for (const auto& [name, tmpl] : fetch.headers) {
        if (is_user_agent(name)) continue;
        auto value = render_template(env, tmpl, input);
        if (!value) co_return ToolResult::failure("header '" + name + "': " + value.error());
        headers.emplace_back(name, std::move(*value));
    }

    if (fetch.auth) {
        auto token = co_await request_token(tool, input);
        if (!token) co_return ToolResult::failure("Auth error: " + token.error());
        headers.emplace_back(fetch.auth->header, fetch.auth->prefix + *token);
    }
    if (fetch.oauth2) {
        auto token = co_await oauth2_token(tool.fetch);
        if (!token) co_return ToolResult::failure("OAuth2 error: " + token.error());
        headers.emplace_back(fetch.oauth2->header, fetch.oauth2->prefix + *token);
    }
    if (fetch.sign) {
        auto signature = sign_request(tool, fetch.method, url, *body, input);
        if (!signature) co_return ToolResult::failure("Sign error: " + signature.error());
        if (signature->header) headers.push_back(std::move(*signature->header));
        if (signature->url) url = std::move(*signature->url);
    }

    const std::string fingerprint = body_fingerprint(*body);
    const std::string key = cache_key(fetch.method, url, fingerprint);
    std::optional<std::string> cached;
    if (fetch.cache_ttl_secs > 0 && !fetch.pagination)
        cached = response_cache_get(*tool.fetch.cache, key, fetch.cache_ttl_secs);
    if (!cached && fetch.pagination && !has_output_shaping(config))
        co_return co_await paginate(tool, input, fetch.method, url, *body, headers, progress);

    std::string first_body;
    std::optional<ResponseFacts> facts;
    bool cut = false;
    if (cached) {
        first_body = std::move(*cached);
    } else {
        auto sent = co_await send_logged(tool.fetch, fetch.method, url, *body, headers, key, progress);
        if (!sent && fetch.oauth2 && reports_status_401(sent.error().content)) {
            tool.fetch.token->clear();
            auto token = co_await oauth2_token(tool.fetch);
            if (!token) co_return ToolResult::failure("OAuth2 refresh error: " + token.error());
            HeaderList refreshed = headers;
            remove_pairs_named(refreshed, fetch.oauth2->header);
            refreshed.emplace_back(fetch.oauth2->header, fetch.oauth2->prefix + *token);
            sent = co_await send_logged(tool.fetch, fetch.method, url, *body, refreshed, key, progress);
        }
        if (!sent) co_return std::move(sent.error());
        facts = sent->facts();
        first_body = std::move(sent->body);
        cut = sent->cut;
    }

    ToolResult first = co_await extract_output(tool, first_body, input, facts);
    if (cut) add_cut_note(first);
    if (fetch.fallback_query.empty() || !reports_zero_count(first.content)) co_return first;

    auto fallback = fallback_url(tool, input);
    if (!fallback || *fallback == url) co_return first;
    const std::string fallback_key = cache_key(fetch.method, *fallback, fingerprint);
    std::optional<ToolResult> second;
    if (fetch.cache_ttl_secs > 0) {
        if (auto hit = response_cache_get(*tool.fetch.cache, fallback_key, fetch.cache_ttl_secs))
            second = co_await extract_output(tool, *hit, input, facts);
    }
    if (!second) {
        auto answer = co_await send_once(tool.fetch, fetch.method, *fallback, *body, headers);
        if (!answer) co_return first;
        if (fetch.cache_ttl_secs > 0 && !answer->cut) response_cache_put(*tool.fetch.cache, fallback_key, answer->body);
        second = co_await extract_output(tool, answer->body, input, answer->facts());
        if (answer->cut) add_cut_note(*second);
    }
    if (reports_zero_count(second->content)) co_return first;
    co_return std::move(*second);
}

boost::asio::awaitable<ToolResult> PagedriftHandler::execute(Json args) {
    co_return co_await run(*tool_, args, [](std::string) {});
}

boost::asio::awaitable<ToolResult> PagedriftHandler::execute_streaming(Json args, ProgressSink progress) {
    co_return co_await run(*tool_, args, std::move(progress));
}

boost::asio::awaitable<ToolResult> PagedriftHandler::execute_in_context(ToolContext, Json args,
                                                                        ProgressSink progress) {
    co_return co_await run(*tool_, args, std::move(progress));
}

boost::asio::awaitable<ToolResult> extract_output(const LoadedPagedrift& tool, std::string_view body,
                                                  const Json& input, const std::optional<ResponseFacts>& facts) {
    // A small body is read here at once. Reading a large one (a page of
    // megabytes takes tens of milliseconds) or a file_json rule's file runs on
    // the blocking pool, never on this I/O thread; the caller's values outlive
    // the wait.
    const bool reads_file = std::holds_alternative<SourceConfig::FileJson>(tool.config.source.value);
    if (!reads_file && body.size() <= kInlineBodyBytes) co_return extract_output_from(tool, body, input, facts);
    auto extract = [&tool, body, &input, &facts] {
        std::optional<std::string> file_text;
        if (const auto* s = std::get_if<SourceConfig::FileJson>(&tool.config.source.value))
            file_text = config::read_utf8_file(s->file);
        return extract_output_from(tool, body, input, facts, file_text);
    };
    co_return co_await platform::run_blocking(std::move(extract));
}

std::optional<std::string> fallback_url(const LoadedPagedrift& tool, const Json& input) {
    const FetchConfig& fetch = tool.fetch.config;
    if (fetch.fallback_query.empty()) return std::nullopt;
    FetchConfig copy = fetch;
    copy.url.reset();
    copy.query = fetch.fallback_query;
    auto url = resolve_url(copy, *tool.fetch.env, input);
    if (!url) return std::nullopt;
    return std::move(*url);
}

}  // namespace corvane::tools::pagedrift
