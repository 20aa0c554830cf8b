// The two-step token request and the request signature of a web-fetch call.
#include "corvane/http/web_url.hpp"
#include "corvane/platform/digest.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/base64.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/send.hpp"
#include "corvane_tools/pagedrift/tool.hpp"

namespace corvane::tools::pagedrift {
namespace {

std::string hex_of(const std::array<std::uint8_t, 32>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

// A signature that goes into a query: Base64's "+", "/" and "=" encoded so
// that the server reads back the bytes that were signed.
std::string query_safe(std::string_view signature) {
    std::string out;
    for (char c : signature) {
        if (c == '+') out += "%2B";
        else if (c == '/') out += "%2F";
        else if (c == '=') out += "%3D";
        else out += c;
    }
    return out;
}

}  // namespace

boost::asio::awaitable<Result<std::string, std::string>> request_token(const LoadedPagedrift& tool,
                                                                       const Json& input) {
    const FetchAuthConfig& auth = *tool.fetch.config.auth;
    const jinja::Environment& env = *tool.fetch.env;
    auto url = render_template(env, auth.token_url, input);
    if (!url) co_return Err{"token_url: " + url.error()};
    RequestBody body{RequestBody::None{}};
    if (auth.body) {
        auto text = render_template(env, *auth.body, input);
        if (!text) co_return Err{"auth body template: " + text.error()};
        body.value = RequestBody::Text{std::move(*text)};
    } else if (auth.json) {
        jinja::Context context;
        if (auto set = context.set_json("input", input); !set)
            co_return Err{"auth json body template: " + set.error().to_string()};
        auto value = template_value_to_json(env, *auth.json, context);
        if (!value) co_return Err{"auth json body template: " + value.error()};
        body.value = RequestBody::JsonValue{std::move(*value)};
    } else if (auth.form) {
        RequestBody::Form form;
        for (const auto& [name, tmpl] : *auth.form) {
            auto value = render_template(env, tmpl, input);
            if (!value) co_return Err{"auth form '" + name + "' template: " + value.error()};
            form.pairs.emplace_back(name, std::move(*value));
        }
        body.value = std::move(form);
    }
    HeaderList headers;
    for (const auto& [name, tmpl] : auth.headers) {
        auto value = render_template(env, tmpl, input);
        if (!value) co_return Err{"auth header '" + name + "': " + value.error()};
        headers.emplace_back(name, std::move(*value));
    }
    auto request = co_await build_body(auth.method, std::move(*url), body, headers);
    if (!request) co_return Err{std::move(request.error())};
    const http::Aim aim =
        corvane::http::url_template_fixes_host(auth.token_url) ? http::Aim::operators : http::Aim::chosen;
    auto response = co_await http::send(tool.fetch.client, std::move(*request), aim);
    if (!response) co_return Err{"token request failed: " + response.error().message};
    if (response->status < 200 || response->status > 299)
        co_return Err{"token request HTTP " + std::to_string(response->status) + " " +
                      corvane::http::reason_phrase(response->status)};
    auto text = co_await read_body(*response);
    if (!text) co_return Err{std::move(text.error())};
    auto parsed = read_json(*text);
    if (!parsed) co_return Err{"token response is not JSON: " + parsed.error().message};
    auto token = read_text_at(*parsed, auth.field);
    if (!token) co_return Err{std::string("token field not found in response")};
    co_return std::move(*token);
}

Result<Signature, std::string> sign_request(const LoadedPagedrift& tool, std::string_view method,
                                            const std::string& url, const RequestBody& body, const Json& input) {
    const SignConfig& sign = *tool.fetch.config.sign;
    auto secret = platform::get_env(sign.secret_env);
    if (!secret || !util::is_valid_utf8(*secret)) return Err{"sign: env '" + sign.secret_env + "' is not set"};
    std::string signed_body;
    if (const auto* text = std::get_if<RequestBody::Text>(&body.value)) {
        signed_body = text->text;
    } else if (const auto* json = std::get_if<RequestBody::JsonValue>(&body.value)) {
        signed_body = to_json_text(json->value);
    } else if (const auto* form = std::get_if<RequestBody::Form>(&body.value)) {
        for (const auto& [name, value] : form->pairs) {
            if (!signed_body.empty()) signed_body += '&';
            signed_body += name + "=" + value;
        }
    }
    jinja::Context context;
    context.set("method", jinja::Value(std::string(method)));
    context.set("url", jinja::Value(url));
    context.set("body", jinja::Value(signed_body));
    if (auto set = context.set_json("input", input); !set) return Err{"sign template: " + set.error().to_string()};
    auto text = tool.fetch.env->render(sign.template_text, context, "<string>");
    if (!text) return Err{"sign template: " + text.error().to_string()};
    const auto mac = platform::hmac_sha256(*secret, *text);
    const std::string signature =
        sign.encoding == "base64" ? util::base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()),
                                                                         mac.size()))
                                  : hex_of(mac);
    Signature out;
    if (sign.header) {
        out.header = std::make_pair(*sign.header, signature);
    } else if (sign.query) {
        out.url = url + (url.find('?') != std::string::npos ? "&" : "?") + *sign.query + "=" + query_safe(signature);
    } else {
        return Err{std::string("sign: exactly one of 'header' or 'query' is required")};
    }
    return out;
}

}  // namespace corvane::tools::pagedrift
