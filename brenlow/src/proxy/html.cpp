// Rewriting fetched HTML: scripts and handlers out, a base element in, or
// only the body's content.
#include <re2/re2.h>

#include <memory>
#include <vector>

#include "brenlow/proxy/proxy.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::proxy {
namespace {

struct Rule {
    const char* pattern;
    const char* replacement;
};

// Applied in this order by sanitize_html.
constexpr Rule kSanitizeRules[] = {
    {R"((?si)<script[^>]*>.*?</script>)", ""},
    {R"((?si)<script[^>]*/>)", ""},
    {R"((?si)<noscript[^>]*>.*?</noscript>)", ""},
    {R"((?si)<iframe[^>]*>.*?</iframe>)", ""},
    {R"((?i)\s+on\w+\s*=\s*"[^"]*")", ""},
    {R"((?i)href\s*=\s*"javascript:[^"]*")", R"(href="#")"},
};

// Large pages can exhaust the matcher's fast path; it then falls back to a
// slower linear one, which is no error worth a log line.
RE2::Options quiet_options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
}

// Compiled on first use, then shared read-only by every request.
const std::vector<std::unique_ptr<const RE2>>& sanitize_expressions() {
    static const auto compiled = [] {
        std::vector<std::unique_ptr<const RE2>> out;
        for (const auto& rule : kSanitizeRules)
            out.push_back(std::make_unique<const RE2>(rule.pattern, quiet_options()));
        return out;
    }();
    return compiled;
}

const RE2& blank_line_runs() {
    static const RE2 expression("\n{3,}", quiet_options());
    return expression;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of `needle` (lower-case ASCII) in `text` from `from`, ignoring ASCII case.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from = 0) {
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lower_ascii(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::string sanitize_html(std::string_view html) {
    std::string out(html);
    const auto& expressions = sanitize_expressions();
    for (std::size_t i = 0; i < expressions.size(); ++i)
        RE2::GlobalReplace(&out, *expressions[i], kSanitizeRules[i].replacement);
    return out;
}

std::string inject_base(std::string_view html, std::string_view base) {
    const std::string element = "\n<base href=\"" + corvane::util::html_escape(base) + "\">";
    std::string out(html);
    const std::size_t head = find_ignoring_case(html, "<head");
    const std::size_t close = head == std::string_view::npos ? head : html.find('>', head);
    if (close == std::string_view::npos) return element + out;
    out.insert(close + 1, element);
    return out;
}

std::string extract_body(std::string_view html) {
    const std::size_t open = find_ignoring_case(html, "<body");
    if (open == std::string_view::npos) return std::string(html);
    const std::size_t open_end = html.find('>', open);
    const std::size_t close = find_ignoring_case(html, "</body>", open);
    if (open_end == std::string_view::npos || close == std::string_view::npos || open_end + 1 >= close)
        return std::string(html);
    std::string content(corvane::util::trim_unicode(html.substr(open_end + 1, close - open_end - 1)));
    RE2::GlobalReplace(&content, blank_line_runs(), "\n\n");
    return content;
}

}  // namespace brenlow::proxy
