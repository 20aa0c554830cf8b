#pragma once
// A parsed HTML page, safe against hostile nesting. Gumbo frees its tree by
// recursion and builds it in time that grows with the square of its depth,
// so a page is scanned first and refused when its elements nest deeper than
// kMaxHtmlDepth; and the tree's memory is held by the document and released
// in one sweep, never by gumbo's recursive free.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/util/result.hpp"

struct GumboInternalNode;
struct GumboInternalOutput;

namespace corvane::tools::html {

// The nesting browsers allow their trees (deeper elements are flattened).
inline constexpr std::size_t kMaxHtmlDepth = 512;

// How deep the page's elements nest, as a scan of its tags estimates the
// tree an HTML parser builds (void, raw-text and self-closing foreign
// elements, implied end tags, end tags closing what they enclose). Counting
// stops once it passes `stop_after`.
std::size_t tag_nesting_depth(std::string_view page, std::size_t stop_after = kMaxHtmlDepth);

class HtmlDocument {
public:
    // The parsed page, or "its elements nest deeper than 512 levels".
    static Result<HtmlDocument, std::string> parse(std::string_view page);

    HtmlDocument(HtmlDocument&&) noexcept;
    HtmlDocument& operator=(HtmlDocument&&) noexcept;
    ~HtmlDocument();

    // The document node (never null).
    const GumboInternalNode* root() const;

    struct Arena;

private:
    HtmlDocument(std::unique_ptr<Arena> arena, GumboInternalOutput* output);
    std::unique_ptr<Arena> arena_;
    GumboInternalOutput* output_ = nullptr;  // lives in the arena
};

}  // namespace corvane::tools::html
