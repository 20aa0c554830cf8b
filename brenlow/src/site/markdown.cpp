// Site pages from markdown: the conversion with heading anchors added to the
// tree, and the links to other pages' sources rewritten to the pages.
#include <set>
#include <string>
#include <vector>

#include <cmark-gfm.h>

#include "brenlow/markdown/gfm.hpp"
#include "brenlow/site/site.hpp"
#include "corvane/util/regex.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"

namespace brenlow::site {

namespace {

// The heading's text: its text and code pieces, in order.
void collect_text(cmark_node* node, std::string& out) {
    // Walks depth first and goes into emphasis, links and other containers, so a heading with bold
    // and code pieces gives their plain text without the markers.
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        const auto type = cmark_node_get_type(child);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
            if (const char* literal = cmark_node_get_literal(child)) out += literal;
        } else {
            collect_text(child, out);
        }
    }
}

// Lower case; only letters, numbers, marks, connectors, "-" and spaces
// kept; spaces become "-".
std::string heading_slug(std::string_view text) {
    // "What's new, v2?" becomes "whats-new-v2". Dropped characters do not merge the spaces around
    // them, so "A & B" becomes "a--b".
    const std::string lower = corvane::util::unicode_lower(text);
    std::string slug;
    for (std::size_t i = 0; i < lower.size();) {
        char32_t c = 0;
        const std::size_t n = corvane::util::decode_utf8_at(lower, i, c);
        if (c == U' ') {
            slug += '-';
        } else if (c == U'-' || corvane::util::is_unicode_alnum(c) || corvane::util::is_unicode_mark(c) ||
                   corvane::util::is_unicode_connector(c)) {
            // Copies all n bytes of the character, so letters outside ASCII stay whole.
            slug.append(lower, i, n);
        }
        i += n;
    }
    return slug;
}

// Three headings "setup" get "setup", "setup-1" and "setup-2". Numbered results are recorded too,
// so a later heading whose own slug is "setup-1" gets "setup-1-1".
std::string unique_id(std::string base, std::set<std::string>& used) {
    if (used.insert(base).second) return base;
    for (std::size_t n = 1;; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (used.insert(candidate).second) return candidate;
    }
}

void add_heading_anchors(cmark_node* root) {
    // Headings are gathered first and changed after the walk, so the iterator never meets a tree
    // that is being edited.
    std::vector<cmark_node*> headings;
    cmark_iter* iter = cmark_iter_new(root);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter);
        // A heading is visited on entry and again on exit; without the event test it would be
        // listed twice and get two anchors.
        if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_HEADING) headings.push_back(node);
    }
    cmark_iter_free(iter);
    std::set<std::string> used;
    for (cmark_node* heading : headings) {
        std::string text;
        collect_text(heading, text);
        // Uniqueness is settled on the plain slug, and the escaping is for the attribute values
        // built from it below.
        const std::string id = corvane::util::html_escape(unique_id(heading_slug(text), used));
        // A custom node is written as given (raw HTML nodes would be omitted).
        cmark_node* anchor = cmark_node_new(CMARK_NODE_CUSTOM_INLINE);
        const std::string markup =
            "<a href=\"#" + id + "\" aria-hidden=\"true\" class=\"anchor\" id=\"" + id + "\"></a>";
        // cmark keeps its own copy of the string, so the local markup may go out of scope.
        cmark_node_set_on_enter(anchor, markup.c_str());
        cmark_node_set_on_exit(anchor, "");
        // The anchor goes in front of the heading's content; an empty heading has no first child
        // and gets it appended.
        if (cmark_node* first = cmark_node_first_child(heading))
            cmark_node_insert_before(first, anchor);
        else
            cmark_node_append_child(heading, anchor);
    }
}

// Group 1 is the target without ".md", group 2 the optional fragment with its "#". Only
// double-quoted href values match. The pattern is compiled once, on first use.
const corvane::util::Regex& md_link_pattern() {
    static const corvane::util::Regex pattern = *corvane::util::Regex::compile(R"re(href="([^"]+)\.md(#[^"]*)?")re");
    return pattern;
}

}  // namespace

// Anchors are added to the tree before rendering, since render_html writes whatever the tree holds
// at that moment. Without a tree the result is empty.
std::string markdown_to_html(std::string_view markdown) {
    markdown::GfmDocument document(markdown);
    if (!document.root()) return {};
    add_heading_anchors(document.root());
    return document.render_html();
}

// With "setup" mapped to "setup.html", href="pages/setup.md#install" becomes
// href="setup.html#install". A target not in the map keeps its path and just changes its ending,
// so "other.md" becomes "other.html".
std::string rewrite_links_in_html(std::string_view html, const LinkMap& links) {
    const auto matches = md_link_pattern().find_all(html);
    if (matches.empty()) return std::string(html);
    std::string out;
    out.reserve(html.size());
    std::size_t at = 0;
    for (const auto& groups : matches) {
        const std::string_view whole = *groups[0];
        const std::string_view target = *groups[1];
        const std::string_view fragment = groups.size() > 2 && groups[2] ? *groups[2] : std::string_view();
        // The groups are views into html itself, so the distance between the pointers is the
        // match's position.
        const std::size_t start = static_cast<std::size_t>(whole.data() - html.data());
        out.append(html, at, start - at);
        out += "href=\"";
        // The mapped href comes from the configuration as plain text and needs escaping. The
        // target is taken from finished HTML, and escaping it again would double its entities.
        if (auto it = links.find(source_stem(target)); it != links.end())
            out += corvane::util::html_escape(it->second);
        else
            out.append(target).append(".html");
        out.append(fragment);
        out += '"';
        at = start + whole.size();
    }
    out.append(html, at);
    return out;
}

std::string rewrite_md_links(std::string_view markdown, const LinkMap& links) {
    return rewrite_links_in_html(markdown_to_html(markdown), links);
}

}  // namespace brenlow::site
