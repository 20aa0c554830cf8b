/*
 * Turns a parsed feed into JSON records with plain text fields. parse_items gathers the item
 * elements, reads their children by local name, passes descriptions through html_to_text and makes
 * links absolute against the feed's address. Nothing here fails: a missing child gives an empty
 * string, and a link that cannot be resolved is kept as written.
 */
#include <pugixml.hpp>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "corvane/util/text.hpp"
#include "corvane_tools/rss/rss_search.hpp"

namespace corvane::tools::rss_search {
namespace {

// Builds the result in one pass from left to right, so inserted text is not searched again. The
// searched string must not be empty, or the position would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = text.find(from);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (; pos != std::string::npos; pos = text.find(from, done)) {
        out.append(text, done, pos - done).append(to);
        done = pos + from.size();
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
}

// Tests single bytes against ASCII white space only, so the bytes of a multi-byte character are
// left alone.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Drops a namespace prefix: "dc:title" gives "title".
std::string_view local_name(const char* name) {
    std::string_view n(name);
    auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The text of the element's first child when that child is text.
std::string child_text(const pugi::xml_node& item, std::string_view name) {
    // Looks at direct children only, and the first one with the name decides, even when it holds
    // no text.
    for (auto child = item.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element || local_name(child.name()) != name) continue;
        auto first = child.first_child();
        if (first && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata)) return first.value();
        return {};
    }
    return {};
}

// A link such as "/a/1" takes its scheme and host from the feed's address.
std::string resolve_link(std::string_view feed_url, const std::string& link) {
    auto base = boost::urls::parse_uri(feed_url);
    auto ref = boost::urls::parse_uri_reference(link);
    if (!base || !ref) return link;
    boost::urls::url resolved;
    if (!boost::urls::resolve(*base, *ref, resolved)) return link;
    resolved.normalize_scheme();
    if (resolved.has_authority()) resolved.normalize_authority();
    return std::string(resolved.buffer());
}

}  // namespace

// The order of the steps matters. Line-ending tags become line feeds before the other tags are
// removed, and entities are decoded after that, so "&lt;b&gt;" survives as the visible text "<b>"
// and is not stripped as a tag.
std::string html_to_text(std::string_view html) {
    std::string text(html);
    for (std::string_view tag : {"<br>", "<br/>", "<br />", "<BR>", "<BR/>", "</p>", "</div>", "</li>"})
        replace_all(text, tag, "\n");
    std::string stripped;
    stripped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            const auto close = text.find('>', i + 1);
            // A '<' with no '>' after it is ordinary text and is kept, as in "a < b".
            if (close != std::string::npos) {
                i = close;
                continue;
            }
        }
        stripped += text[i];
    }
    for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"&nbsp;", " "}, {"&amp;", "&"},
                            {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}})
        replace_all(stripped, from, to);
    std::string out;
    std::size_t pos = 0;
    // Rebuilds the text line by line, with runs of white space as one space and blank lines
    // dropped: "  a \t b", an empty line and " c" become "a b" and "c".
    while (pos <= stripped.size()) {
        std::size_t eol = stripped.find('\n', pos);
        if (eol == std::string::npos) eol = stripped.size();
        std::string line;
        bool gap = false;
        for (std::size_t i = pos; i < eol; ++i) {
            if (is_space(stripped[i])) {
                // A gap is only remembered here and written before the next visible character, so
                // no line starts or ends with a space.
                gap = !line.empty();
            } else {
                if (gap) line += ' ';
                gap = false;
                line += stripped[i];
            }
        }
        std::string_view trimmed = util::trim_unicode(line);
        if (!trimmed.empty()) {
            if (!out.empty()) out += '\n';
            out += trimmed;
        }
        if (eol == stripped.size()) break;
        pos = eol + 1;
    }
    return out;
}

// Collects item elements at any depth, so items beside the channel are found as well as those
// inside it, then converts them in document order until the limit is reached.
std::vector<Json> parse_items(const pugi::xml_document& document, std::string_view feed_url, std::uint64_t limit) {
    std::vector<Json> records;
    struct Walker : pugi::xml_tree_walker {
        std::vector<pugi::xml_node> items;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element && local_name(node.name()) == "item") items.push_back(node);
            return true;
        }
    } walker;
    const_cast<pugi::xml_document&>(document).traverse(walker);
    for (const auto& item : walker.items) {
        // The trimmed view points into a temporary string, so it must be copied within the same
        // statement. An empty link is later left empty, because resolving it would give the
        // address of the feed itself.
        const std::string link(util::trim_unicode(child_text(item, "link")));
        records.push_back(Json{{"author", std::string(util::trim_unicode(child_text(item, "author")))},
                               {"description", html_to_text(child_text(item, "description"))},
                               {"pub_date", std::string(util::trim_unicode(child_text(item, "pubDate")))},
                               {"title", std::string(util::trim_unicode(child_text(item, "title")))},
                               {"url", link.empty() ? link : resolve_link(feed_url, link)}});
        if (records.size() >= limit) break;
    }
    return records;
}

}  // namespace corvane::tools::rss_search
