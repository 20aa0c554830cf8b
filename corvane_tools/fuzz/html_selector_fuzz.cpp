// libFuzzer target: the first line of an input as a CSS selector, the rest
// as an HTML page. The selector parses or gives its message; a parsed one
// is run over the page, with the text and an attribute of every element it
// picks. Never a crash, whatever the page's nesting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane_tools/html/css_selector.hpp"
#include "corvane_tools/html/html_document.hpp"

using namespace corvane::tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto eol = input.find('\n');
    const std::string_view selector = input.substr(0, eol);
    const std::string_view page = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    auto parsed = html::Selector::parse(selector);
    if (!parsed) return 0;
    auto document = html::HtmlDocument::parse(page);
    if (!document) return 0;
    for (const auto* node : html::select_all(document->root(), *parsed)) {
        (void)html::element_text(node);
        (void)html::attribute_of(node, "href");
    }
    return 0;
}
