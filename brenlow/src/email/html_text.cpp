/*
 * Turns an HTML mail part into plain text by walking the gumbo tree once and feeding a TextWriter.
 * write_node sorts nodes by kind, element decides what a tag asks of the writer, and
 * write_children leads back to write_node, all three sharing one writer. Spaces and line breaks
 * are only noted there and come out with the next visible character, so neighbouring blocks do not
 * pile up empty lines and requests still pending at the end are dropped. html_text runs the walk
 * and takes the finished text last.
 */
#include "html_text.hpp"

#include <gumbo.h>

#include "corvane_tools/html/html_document.hpp"

namespace brenlow::email {
namespace {

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Lines built as the tree is walked: white space collapsed, line breaks
// asked for by blocks merged, each line started with the quote markers of
// its depth.
class TextWriter {
public:
    void text(std::string_view words) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const char c = words[i];
            // A no-break space (U+00A0) reads as a space.
            const bool nbsp = c == '\xC2' && i + 1 < words.size() && words[i + 1] == '\xA0';
            if (is_html_space(c) || nbsp) {
                // Steps over the second byte of the pair; left behind, it would be a stray 0xA0
                // and make the output invalid UTF-8.
                if (nbsp) ++i;
                gap_ = true;
                continue;
            }
            put(c);
        }
    }
    // Pre-formatted text: kept as written.
    void preformatted(std::string_view words) {
        for (char c : words) {
            if (c == '\r') continue;
            if (c == '\n') line_break();
            else put(c, true);
        }
    }
    // Each call adds a break, so two <br> in a row leave an empty line, whereas block() only
    // raises the count to a minimum. Nothing is counted before the first output, so the text does
    // not begin with empty lines.
    void line_break() {
        if (!out_.empty()) ++breaks_;
        gap_ = false;
    }
    // At least `lines` line breaks (2: a blank line) before what follows.
    void block(int lines) {
        // A </p> followed by a <p> asks for 2 and then 2 again; the count stays 2, which is one
        // empty line.
        if (!out_.empty() && breaks_ < lines) breaks_ = lines;
        gap_ = false;
    }
    // The break is requested before the depth changes, so text on either side of a quote's edge
    // lands on separate lines. Markers follow the depth in force when the next character is
    // written, not when the break was asked for.
    void quote(int change) {
        block(1);
        depth_ += change;
    }
    std::string take() { return std::move(out_); }

private:
    // Writes pending breaks, then the quote markers or one pending space, then the character. With
    // depth 1 and 2 breaks pending, x comes out as "\n>\n> x": the empty line is marked too. A
    // space pending at a line start is swallowed.
    void put(char c, bool keep_spaces = false) {
        if (breaks_ > 0) {
            for (int i = 0; i < breaks_; ++i) {
                out_ += '\n';
                if (i + 1 < breaks_ && depth_ > 0) out_.append(static_cast<std::size_t>(depth_), '>');
            }
            breaks_ = 0;
            at_line_start_ = true;
        }
        if (at_line_start_) {
            if (depth_ > 0) out_.append(static_cast<std::size_t>(depth_), '>').append(" ");
            at_line_start_ = false;
        } else if (gap_ && !keep_spaces) {
            out_ += ' ';
        }
        gap_ = false;
        out_ += c;
    }

    std::string out_;
    int breaks_ = 0;
    int depth_ = 0;
    bool gap_ = false;
    bool at_line_start_ = true;
};

// Bounds the recursion, which spends several stack frames on each tree level. Nodes at depth 600
// are still written; deeper ones are left out silently.
constexpr int kMaxWalkDepth = 600;

const char* attribute(const GumboElement& e, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
    return a ? a->value : nullptr;
}

void write_node(const GumboNode* node, TextWriter& w, bool pre, int depth);

void write_children(const GumboElement& e, TextWriter& w, bool pre, int depth) {
    for (unsigned i = 0; i < e.children.length; ++i)
        write_node(static_cast<const GumboNode*>(e.children.data[i]), w, pre, depth + 1);
}

void element(const GumboElement& e, TextWriter& w, bool pre, int depth) {
    switch (e.tag) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_TITLE:
            return;
        case GUMBO_TAG_BR:
            w.line_break();
            return;
        case GUMBO_TAG_IMG:
            // The outer spaces are only gaps, so an image between two words reads "a [alt] b"
            // without doubled spaces.
            if (const char* alt = attribute(e, "alt"); alt && *alt) {
                w.text(" [");
                w.text(alt);
                w.text("] ");
            }
            return;
        case GUMBO_TAG_HR:
            w.block(1);
            w.text("----");
            w.block(1);
            return;
        case GUMBO_TAG_BLOCKQUOTE:
            w.quote(1);
            write_children(e, w, pre, depth);
            w.quote(-1);
            return;
        case GUMBO_TAG_PRE:
            w.block(1);
            // The flag is handed down, so text inside a <b> or <span> within the <pre> keeps its
            // spacing as well.
            write_children(e, w, true, depth);
            w.block(1);
            return;
        case GUMBO_TAG_LI:
            w.block(1);
            w.text("- ");
            write_children(e, w, pre, depth);
            w.block(1);
            return;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            // Keeps the words of neighbouring cells apart on the row's line; the gaps on both
            // sides merge into one space.
            w.text(" ");
            write_children(e, w, pre, depth);
            w.text(" ");
            return;
        case GUMBO_TAG_A: {
            write_children(e, w, pre, depth);
            const char* href = attribute(e, "href");
            // Relative links, fragments and mailto: leave only their words. The scheme is compared
            // case-sensitively.
            if (href && (std::string_view(href).starts_with("http://") || std::string_view(href).starts_with("https://"))) {
                w.text(" (");
                w.text(href);
                w.text(")");
            }
            return;
        }
        case GUMBO_TAG_P:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_TABLE:
            w.block(2);
            write_children(e, w, pre, depth);
            w.block(2);
            return;
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_CAPTION:
            w.block(1);
            write_children(e, w, pre, depth);
            w.block(1);
            return;
        // Inline and unlisted tags add nothing of their own, but their words still come through.
        default:
            write_children(e, w, pre, depth);
    }
}

void write_node(const GumboNode* node, TextWriter& w, bool pre, int depth) {
    if (!node || depth > kMaxWalkDepth) return;
    switch (node->type) {
        case GUMBO_NODE_DOCUMENT:
            for (unsigned i = 0; i < node->v.document.children.length; ++i)
                write_node(static_cast<const GumboNode*>(node->v.document.children.data[i]), w, pre, depth + 1);
            return;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            element(node->v.element, w, pre, depth);
            return;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            if (pre) w.preformatted(node->v.text.text);
            else w.text(node->v.text.text);
            return;
        case GUMBO_NODE_COMMENT:
            return;
    }
}

}  // namespace

std::string html_text(std::string_view html) {
    auto document = corvane::tools::html::HtmlDocument::parse(html);
    if (!document) return {};
    TextWriter writer;
    write_node(document->root(), writer, false, 0);
    return writer.take();
}

}  // namespace brenlow::email
