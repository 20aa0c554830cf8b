// Block and inline rendering of a Markdown tree into Telegram HTML.
#include "telegram/tg_markdown.hpp"

#include <cstring>
#include <string_view>

#include <cmark-gfm-core-extensions.h>

#include "brenlow/telegram/markdown.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::telegram {
namespace {

// Node kinds of the GFM extensions have no fixed enum value; they are known by name.
bool is_kind(cmark_node* node, const char* name) {
    const char* type = cmark_node_get_type_string(node);
    return type != nullptr && std::strcmp(type, name) == 0;
}

// The node's own text, or an empty view when it has none. The view points into the tree and must
// not outlive it.
std::string_view literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text ? std::string_view(text) : std::string_view();
}

// Appends one node's HTML to `out`. Elements with children open their tag, go through
// render_inlines and close it, so nested markup comes out properly nested.
void render_inline(cmark_node* node, std::string& out) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
            out += escape_text(literal(node));
            return;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            // A soft break also becomes a new line, so the line ends of the source show in the
            // chat.
            out += '\n';
            return;
        case CMARK_NODE_CODE:
            out.append("<code>").append(escape_text(literal(node))).append("</code>");
            return;
        case CMARK_NODE_HTML_INLINE:
            // Raw HTML from the Markdown is dropped, since Telegram refuses a message with tags it
            // does not know. The text between two such tags is a node of its own and stays.
            return;
        case CMARK_NODE_EMPH:
            out += "<i>";
            render_inlines(node, out);
            out += "</i>";
            return;
        case CMARK_NODE_STRONG:
            out += "<b>";
            render_inlines(node, out);
            out += "</b>";
            return;
        case CMARK_NODE_LINK: {
            const char* url = cmark_node_get_url(node);
            out.append("<a href=\"").append(escape_attr(url ? url : "")).append("\">");
            render_inlines(node, out);
            out += "</a>";
            return;
        }
        case CMARK_NODE_IMAGE: {
            const char* url = cmark_node_get_url(node);
            // Rendered apart from `out` so that an empty description can be noticed. It is escaped
            // already and must not be escaped again. An image becomes a link: ![cat](u) gives <a
            // href="u">🖼 cat</a>.
            std::string alt;
            render_inlines(node, alt);
            if (alt.empty()) alt = "🖼";
            out.append("<a href=\"").append(escape_attr(url ? url : "")).append("\">🖼 ").append(alt).append("</a>");
            return;
        }
        default:
            break;
    }
    // An extension node, so it cannot be a case label above.
    if (is_kind(node, "strikethrough")) {
        out += "<s>";
        render_inlines(node, out);
        out += "</s>";
        return;
    }
    // Other nodes add no markup of their own, only their children. The paragraph inside a list
    // item comes this way.
    render_inlines(node, out);
}

// Renders the quoted blocks first and then marks each line that is not blank. Paragraphs a and b
// give "a\nb\n" and then "&gt; a\n&gt; b\n" plus an empty line, which markdown_to_telegram_html
// trims. A quote within a quote passes through here twice and so gets two marks.
void render_quote(cmark_node* quote, std::string& out) {
    std::string inner;
    for (cmark_node* child = cmark_node_first_child(quote); child; child = cmark_node_next(child)) {
        if (auto block = markdown_to_telegram_html(child)) inner.append(*block).append("\n");
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = inner.find('\n', start);
        const std::string_view piece =
            std::string_view(inner).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Written as an entity because `out` is HTML already; escaping it later would show "&gt;"
        // to the user.
        if (!corvane::util::is_blank(piece)) out += "&gt; ";
        out.append(piece).append("\n");
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void render_list(cmark_node* list, std::string& out) {
    const bool ordered = cmark_node_get_list_type(list) == CMARK_ORDERED_LIST;
    long counter = cmark_node_get_list_start(list);
    // An ordered list written from 0 is numbered from 1; one that starts at 3 goes on as 3, 4, 5.
    if (counter == 0) counter = 1;
    for (cmark_node* item = cmark_node_first_child(list); item; item = cmark_node_next(item)) {
        // Tested before the list type, so a task in an ordered list shows its box instead of a
        // number and does not advance the counter.
        if (is_kind(item, "tasklist")) {
            out += cmark_gfm_extensions_get_tasklist_item_checked(item) ? "☑ " : "☐ ";
        } else if (ordered) {
            out.append(std::to_string(counter)).append(". ");
            ++counter;
        } else {
            out += "• ";
        }
        render_inlines(item, out);
        out += '\n';
    }
}

// Telegram HTML has no table element, so each row becomes one line with " | " between its cells.
// The header row is treated like the others.
void render_table(cmark_node* table, std::string& out) {
    for (cmark_node* row = cmark_node_first_child(table); row; row = cmark_node_next(row)) {
        bool first = true;
        for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
            std::string text;
            render_inlines(cell, text);
            if (!first) out += " | ";
            // Trimmed so that the separators keep one space on each side.
            out += corvane::util::trim_unicode(text);
            first = false;
        }
        out += '\n';
    }
}

// The literal of a code block ends with a line feed, which would show as an empty line before the
// closing tag.
std::string_view without_trailing_line_feeds(std::string_view code) {
    while (!code.empty() && code.back() == '\n') code.remove_suffix(1);
    return code;
}

}  // namespace

std::string escape_text(std::string_view text) { return corvane::util::html_escape_text(text); }

// Escapes a value for use between double quotes. Line breaks are removed first, which keeps the
// whole tag on one line.
std::string escape_attr(std::string_view text) {
    std::string one_line;
    one_line.reserve(text.size());
    for (char c : text)
        if (c != '\n' && c != '\r') one_line += c;
    return corvane::util::html_escape(one_line);
}

// Calls render_inline for each child and is called back by it, so the recursion is as deep as the
// nesting of the markup.
void render_inlines(cmark_node* node, std::string& out) {
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        render_inline(child, out);
}

// Renders by block kind and trims the result once at the end, so the branches may leave trailing
// line feeds. Block quotes call it again for their children.
std::optional<std::string> markdown_to_telegram_html(cmark_node* block) {
    std::string out;
    switch (cmark_node_get_type(block)) {
        case CMARK_NODE_PARAGRAPH:
            render_inlines(block, out);
            out += '\n';
            break;
        case CMARK_NODE_HEADING:
            out += "<b>";
            render_inlines(block, out);
            // Telegram HTML has no headings, so every level becomes bold text. An empty heading
            // still gives "<b></b>", which split_html_message leaves out.
            out += "</b>\n";
            break;
        case CMARK_NODE_THEMATIC_BREAK:
            out += "──────────\n";
            break;
        case CMARK_NODE_CODE_BLOCK:
            out.append("<pre>").append(escape_text(without_trailing_line_feeds(literal(block)))).append("</pre>\n");
            break;
        case CMARK_NODE_BLOCK_QUOTE:
            render_quote(block, out);
            break;
        case CMARK_NODE_LIST:
            render_list(block, out);
            break;
        case CMARK_NODE_HTML_BLOCK:
            return std::nullopt;
        // Tables are extension nodes and are recognised by name; another unknown block is reduced
        // to the text of its children.
        default:
            if (is_kind(block, "table"))
                render_table(block, out);
            else
                render_inlines(block, out);
    }
    out.resize(corvane::util::trim_end_unicode(out).size());
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace brenlow::telegram
