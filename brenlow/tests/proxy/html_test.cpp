/*
 * Pins down four text functions of the proxy by tables of input and expected result:
 * sanitize_html, inject_base, extract_body and blocks_framing. Each test walks its own table and
 * calls one function directly, with no site, request or coroutine involved. The tests share no
 * state, so a row can be added or moved without touching the others.
 */
#include <gtest/gtest.h>

#include "brenlow/proxy/proxy.hpp"

namespace brenlow::proxy {
namespace {

// Tag and attribute names match in any case and across line breaks, so `</Script>` closes
// `<SCRIPT`. A handler goes together with the white space before it: `<body\n  ONLOAD = "x()">`
// becomes `<body>`. The `on=1` inside a quoted title stays, because it is part of a value and no
// attribute of its own.
TEST(ProxyHtml, SanitizeRemovesScriptsHandlersAndScriptLinks) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"a<script>x()</script>b", "ab"},
        {"a<SCRIPT type=\"t\">\nx()\n</Script>b<script>y</script>c", "abc"},
        {"a<script src=\"x.js\"/>b", "ab"},
        {"a<noscript><img src=x></noscript>b", "ab"},
        {"a<iframe src=\"https://t.test/\">\n</IFRAME>b", "ab"},
        {"<div onclick=\"go()\" class=\"k\">", "<div class=\"k\">"},
        {"<body\n  ONLOAD = \"x()\">", "<body>"},
        {"<a href=\"javascript:void(0)\">", "<a href=\"#\">"},
        {"<a HREF = \"JavaScript:go()\">", "<a href=\"#\">"},
        {"<a href=\"https://t.test/\" title=\"on=1\">", "<a href=\"https://t.test/\" title=\"on=1\">"},
        {"<script>never closed", "<script>never closed"},
        {"<p>kept</p>", "<p>kept</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_html(c.in), c.out) << c.in;
}

// The element lands right behind the `>` of the head tag, after a newline; when no head tag is
// completed it goes in front of the whole text. The address is escaped for a quoted attribute, so
// `&b="<x>"` turns into `&amp;b=&quot;&lt;x&gt;&quot;`.
TEST(ProxyHtml, BaseElementGoesAfterTheHeadTagOrInFront) {
    struct Case {
        std::string html;
        std::string base;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"<html><head><title>t</title></head>", "https://a.test/",
         "<html><head>\n<base href=\"https://a.test/\"><title>t</title></head>"},
        {"<HEAD lang=\"en\" data-x=\"1\">rest", "https://a.test/", "<HEAD lang=\"en\" data-x=\"1\">\n<base href=\"https://a.test/\">rest"},
        {"<p>no head</p>", "https://a.test/", "\n<base href=\"https://a.test/\"><p>no head</p>"},
        {"<header>x</header><head>", "https://a.test/", "<header>\n<base href=\"https://a.test/\">x</header><head>"},
        {"text <head without end", "https://a.test/", "\n<base href=\"https://a.test/\">text <head without end"},
        {"<head>", "https://a.test/?a=1&b=\"<x>\"", "<head>\n<base href=\"https://a.test/?a=1&amp;b=&quot;&lt;x&gt;&quot;\">"},
    };
    for (const auto& c : cases) EXPECT_EQ(inject_base(c.html, c.base), c.out) << c.html;
}

// Runs of newlines shrink to two, so four between `word` and `second` leave one blank line.
// Without an opening tag followed by a closing one the text comes back untouched, outer white
// space included. `<body></body>` also returns the whole document, while a body of two spaces is
// trimmed to an empty string.
TEST(ProxyHtml, BodyContentIsTrimmedWithBlankLinesSqueezed) {
    struct Case {
        std::string html;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"<html><BODY class=\"x\" id=\"y\">\n\n\n\nword\n\n\n\nsecond\n</BODY></html>", "word\n\nsecond"},
        {"<body> \n a\n\nb \n</body>", "a\n\nb"},
        {"<html><body></body></html>", "<html><body></body></html>"},
        {"  <p>no body</p>\n\n\n", "  <p>no body</p>\n\n\n"},
        {"<body>open only", "<body>open only"},
        {"</body><body>", "</body><body>"},
        {"<body attr", "<body attr"},
        {"<body>  </body>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_body(c.html), c.out) << c.html;
}

TEST(ProxyHtml, FramingIsForbiddenByFrameOptionsOrFrameAncestors) {
    struct Case {
        // Names may repeat and their order matters: when a name occurs twice, the rows expect the
        // first value to decide, so `allowall` before `DENY` does not block.
        ResponseHeaders headers;
        bool blocks;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{{"Content-Type", "text/html"}}, false},
        {{{"X-Frame-Options", "SAMEORIGIN"}}, true},
        {{{"x-frame-options", "deny"}}, true},
        {{{"X-Frame-Options", "ALLOW-FROM https://a.test/"}}, false},
        {{{"X-Frame-Options", "allowall"}, {"X-Frame-Options", "DENY"}}, false},
        {{{"X-Frame-Options", "d\xC3\xA9ny DENY"}}, false},
        {{{"Content-Security-Policy", "frame-ancestors *"}}, true},
        {{{"content-security-policy", "default-src 'self'; FRAME-ANCESTORS 'none'"}}, true},
        {{{"Content-Security-Policy", "default-src 'self'"}}, false},
        {{{"Content-Security-Policy", "script-src x"}, {"Content-Security-Policy", "frame-ancestors 'none'"}}, false},
        {{{"X-Frame-Options", "allowall"}, {"Content-Security-Policy", "frame-ancestors 'self'"}}, true},
        {{{"Content-Security-Policy-Report-Only", "frame-ancestors 'none'"}}, false},
    };
    // A row has no single text to print, so its index identifies it in a failure.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(blocks_framing(cases[i].headers), cases[i].blocks) << i;
}

}  // namespace
}  // namespace brenlow::proxy
