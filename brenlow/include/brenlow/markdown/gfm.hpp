#pragma once
// The one Markdown reader of the server: GitHub Flavored Markdown with
// exactly the table, strikethrough, task-list and extended-autolink
// extensions, every other option off.
#include <memory>
#include <string>
#include <string_view>

struct cmark_node;
struct cmark_parser;

namespace brenlow::markdown {

class GfmDocument {
public:
    explicit GfmDocument(std::string_view markdown);
    ~GfmDocument();
    GfmDocument(const GfmDocument&) = delete;
    GfmDocument& operator=(const GfmDocument&) = delete;

    cmark_node* root() const { return root_.get(); }
    // HTML of the tree as it stands now; raw HTML written in the text comes
    // out as "<!-- raw HTML omitted -->".
    std::string render_html() const;

private:
    struct ParserFree {
        void operator()(cmark_parser* p) const;
    };
    struct NodeFree {
        void operator()(cmark_node* n) const;
    };
    std::unique_ptr<cmark_parser, ParserFree> parser_;
    std::unique_ptr<cmark_node, NodeFree> root_;
};

}  // namespace brenlow::markdown
