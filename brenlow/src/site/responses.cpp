// Validators, header sets and the fixed answers of the site.
#include <cstdio>

#include "brenlow/server/page_policy.hpp"
#include "brenlow/site/endpoints.hpp"
#include "brenlow/site/site.hpp"
#include "site/siphash.hpp"

namespace brenlow::site {

using listener::http::status;

namespace {

constexpr std::string_view kNotFoundPage =
    "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"UTF-8\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1.0\"><title>404 — страница не найдена</title><link "
    "rel=\"stylesheet\" href=\"/site/style.css\"></head><body><a class=\"skip-link\" href=\"#main\">Перейти к "
    "содержимому</a><main id=\"main\"><article style=\"text-align:center;padding:3rem 1.5rem\"><h1 "
    "style=\"font-size:3rem;margin:0\">404</h1><p>Страница не найдена.</p><p><a href=\"/\">На "
    "главную</a></p></article></main></body></html>";

constexpr std::string_view kFavicon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\"><rect width=\"100\" height=\"100\" "
    "rx=\"20\" fill=\"#0f0f23\"/><text x=\"50\" y=\"52\" font-size=\"52\" text-anchor=\"middle\" "
    "dominant-baseline=\"central\">\U0001F916</text></svg>";

constexpr std::string_view kHtml = "text/html; charset=utf-8";

bool visible(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

HttpResponse validated(std::string body, std::string_view content_type, const server::Headers& request, bool full) {
    std::string tag = etag(body);
    if (etag_matches(request, tag)) return not_modified(tag);
    HttpResponse res;
    res.headers.insert("content-type", content_type);
    if (full) {
        page_headers(res.headers, tag);
    } else {
        res.headers.insert("etag", tag);
        res.headers.insert("cache-control", "no-cache");
        res.headers.insert("x-content-type-options", "nosniff");
    }
    res.body = std::move(body);
    return res;
}

}  // namespace

std::string etag(std::string_view body) {
    SipHasher13 hasher(0, 0);
    hasher.write(body);
    hasher.write("\xFF");
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(hasher.finish()));
    return "W/\"" + std::string(hex) + "\"";
}

bool etag_matches(const server::Headers& headers, std::string_view tag) {
    auto it = headers.find("if-none-match");
    if (it == headers.end()) return false;
    const std::string_view value(it->value().data(), it->value().size());
    if (!visible(value)) return false;
    for (std::size_t start = 0;;) {
        const std::size_t comma = value.find(',', start);
        const std::string_view piece =
            trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (piece == tag || piece == "*") return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

HttpResponse not_modified(const std::string& tag) {
    HttpResponse res;
    res.status = status::not_modified;
    res.headers.insert("etag", tag);
    return res;
}

namespace {

// Site pages may run inline scripts and the diagram library from its address.
const server::PageHeaders& site_page_headers() {
    static const server::PageHeaders headers(
        server::PagePolicy{.more_script_sources = "'unsafe-inline' " + url_origin(mermaid_url()),
                           .more_connect_sources = "",
                           .framed_anywhere = false});
    return headers;
}

}  // namespace

const std::string& content_security_policy() { return site_page_headers().content_security_policy(); }

void page_headers(listener::http::fields& headers, const std::string& tag) {
    headers.insert("etag", tag);
    headers.insert("cache-control", "no-cache");
    site_page_headers().add_to(headers);
}

HttpResponse html_response(std::string html, const server::Headers& request) {
    return validated(std::move(html), kHtml, request, true);
}

HttpResponse static_html_response(std::string html, const server::Headers& request) {
    return validated(std::move(html), kHtml, request, false);
}

HttpResponse css_response(std::string css, const server::Headers& request) {
    return validated(std::move(css), "text/css; charset=utf-8", request, true);
}

HttpResponse not_found() {
    HttpResponse res;
    res.status = status::not_found;
    res.headers.insert("content-type", kHtml);
    res.body = std::string(kNotFoundPage);
    page_headers(res.headers, etag(res.body));
    return res;
}

std::string_view favicon_svg() { return kFavicon; }

}  // namespace brenlow::site
