/*
 * Parses Markdown with the GitHub extensions once, in the constructor, and renders the kept tree
 * to HTML on request. The parser is kept beside the tree because rendering needs its list of
 * attached extensions.
 */
#include "brenlow/markdown/gfm.hpp"

#include <cstdlib>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

namespace brenlow::markdown {

void GfmDocument::ParserFree::operator()(cmark_parser* p) const { cmark_parser_free(p); }
void GfmDocument::NodeFree::operator()(cmark_node* n) const { cmark_node_free(n); }

GfmDocument::GfmDocument(std::string_view markdown) {
    // Must come before the lookups below, which find only registered extensions.
    cmark_gfm_core_extensions_ensure_registered();
    parser_.reset(cmark_parser_new(CMARK_OPT_DEFAULT));
    for (const char* name : {"table", "strikethrough", "tasklist", "autolink"}) {
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser_.get(), ext);
    }
    cmark_parser_feed(parser_.get(), markdown.data(), markdown.size());
    root_.reset(cmark_parser_finish(parser_.get()));
}

GfmDocument::~GfmDocument() = default;

std::string GfmDocument::render_html() const {
    char* html = cmark_render_html(root_.get(), CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser_.get()));
    std::string out = html ? html : "";
    // cmark allocates the text with its default malloc-based allocator, so it is released with
    // free after the copy.
    std::free(html);
    return out;
}

}  // namespace brenlow::markdown
