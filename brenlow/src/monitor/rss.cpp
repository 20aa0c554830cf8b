// RSS feeds as monitor sources: fetch, parse (libxml2, no network, no DTD,
// no entity substitution) and the choice of the new items.
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <memory>

#include "brenlow/monitor/monitor.hpp"
#include "brenlow/text/replace.hpp"
#include "corvane/http/address_guard.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::monitor {

using corvane::Err;

namespace {

std::string node_name(const xmlNode* node) { return node->name ? reinterpret_cast<const char*>(node->name) : ""; }

// The trimmed text of the item's first child named `name`, when its first
// node is character data.
std::string child_text(const xmlNode* item, std::string_view name) {
    // The first child with the name settles the answer: when it is empty or starts with an
    // element, the result is empty and later children of the same name are not tried.
    for (const xmlNode* child = item->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || node_name(child) != name) continue;
        const xmlNode* first = child->children;
        if (!first || (first->type != XML_TEXT_NODE && first->type != XML_CDATA_SECTION_NODE) || !first->content)
            return {};
        return std::string(corvane::util::trim_unicode(reinterpret_cast<const char*>(first->content)));
    }
    return {};
}

// Walks the tree depth first, so the items come out in document order, which read_feed relies on
// to find the newest one. An item counts at any depth, under a channel or directly under the root.
// The pointers belong to the document and are valid only while it lives.
void collect_items(const xmlNode* node, std::vector<const xmlNode*>& out) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (node_name(node) == "item") out.push_back(node);
        collect_items(node->children, out);
    }
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// Whether the text declares a document type (before its first element).
bool has_doctype(std::string_view body) {
    // Steps from one '<' to the next, past the XML declaration and comments, until something else
    // decides. For "<?xml ?><rss>" the first is skipped and "<rss>" ends the scan with false, so a
    // long feed is not searched to its end. read_feed asks the parsed tree the same question
    // again.
    for (std::size_t pos = body.find('<'); pos != std::string_view::npos; pos = body.find('<', pos + 1)) {
        std::string_view rest = body.substr(pos);
        if (rest.starts_with("<!DOCTYPE")) return true;
        if (rest.starts_with("<?") || rest.starts_with("<!--")) continue;
        return false;
    }
    return false;
}

}  // namespace

// Tags go first and entities after them, so that "&lt;b&gt;" ends as the visible text "<b>" and is
// not removed as a tag. The last step joins the words with single spaces.
std::string plain_description(std::string text) {
    // These tags separate words, so they leave a newline behind, while other tags leave nothing:
    // "a<br>b" ends as "a b", but "a<i>b</i>" as "ab".
    text = brenlow::text::replace_all(text, "<br>", "\n");
    text = brenlow::text::replace_all(text, "<br/>", "\n");
    text = brenlow::text::replace_all(text, "</p>", "\n");
    // After an erase the search resumes at the same position, since the following text has moved
    // there. A '<' with no '>' after it ends the loop and stays in the text.
    for (std::size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open)) {
        const std::size_t close = text.find('>', open + 1);
        if (close == std::string::npos) break;
        text.erase(open, close - open + 1);
    }
    text = brenlow::text::replace_all(text, "&nbsp;", " ");
    text = brenlow::text::replace_all(text, "&amp;", "&");
    text = brenlow::text::replace_all(text, "&lt;", "<");
    text = brenlow::text::replace_all(text, "&gt;", ">");
    text = brenlow::text::replace_all(text, "&quot;", "\"");
    std::string out;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t n = corvane::util::decode_utf8_at(text, i, c);
        // A word is added only when a space or the end of the text closes it, and a space goes in
        // only between two words, so runs of spaces fold into one and none is left at either end.
        if (corvane::util::is_unicode_space(c)) {
            if (!word.empty()) {
                if (!out.empty()) out += ' ';
                out += word;
                word.clear();
            }
        } else {
            word.append(text, i, n);
        }
        i += n;
    }
    if (!word.empty()) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// Makes a link absolute by setting it on a handle that already holds the feed's URL, which libcurl
// takes as a relative reference: with a feed at /a/feed.xml, the link "b" becomes /a/b on the same
// host. When any step fails the link comes back as it was.
std::string resolve_link(const std::string& feed_url, const std::string& link) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, feed_url.c_str(), 0) != CURLUE_OK) return link;
    if (curl_url_set(url.get(), CURLUPART_URL, link.c_str(), 0) != CURLUE_OK) return link;
    char* out = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return link;
    std::string resolved(out);
    // The string was allocated by libcurl and must go back through curl_free, after the copy has
    // been made.
    curl_free(out);
    return resolved;
}

// Returns the items that stand before the cursor, taking the feed as newest first. With guids d,
// c, b, a and the cursor "b" it returns d and c, and the new cursor is "d". Without a cursor, or
// when its item is no longer in the feed, every kept item is returned.
corvane::Result<PollResult> read_feed(std::string_view body, const std::string& feed_url,
                                      const std::optional<std::string>& cursor) {
    if (has_doctype(body)) return Err{std::string("parse RSS: document type declarations are not allowed")};
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) return Err{std::string("parse RSS: out of memory")};
    constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;  // the parser's own depth and size limits stay
    // Naming the encoding overrides the one the XML declares, which is right because poll has
    // already converted the body to UTF-8.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlCtxtReadMemory(ctxt.get(), body.data(), static_cast<int>(body.size()), nullptr, "UTF-8", kOptions));
    if (!doc) {
        // The error belongs to the parser context, so its message is copied while the context is
        // still alive.
        const xmlError* e = xmlCtxtGetLastError(ctxt.get());
        std::string message = e && e->message ? std::string(corvane::util::trim_unicode(e->message)) : "not XML";
        return Err{"parse RSS: " + message};
    }
    if (xmlGetIntSubset(doc.get())) return Err{std::string("parse RSS: document type declarations are not allowed")};

    std::vector<const xmlNode*> nodes;
    collect_items(xmlDocGetRootElement(doc.get()), nodes);
    std::vector<FeedItem> kept;
    for (const xmlNode* node : nodes) {
        FeedItem item;
        item.title = child_text(node, "title");
        item.link = child_text(node, "link");
        if (!item.link.empty()) item.link = resolve_link(feed_url, item.link);
        item.guid = child_text(node, "guid");
        // The guid is what later polls compare, so the resolved link stands in for a missing one.
        // An item with neither could not be recognised again and is dropped.
        if (item.guid.empty()) item.guid = item.link;
        if (item.guid.empty()) continue;
        item.description = plain_description(child_text(node, "description"));
        kept.push_back(std::move(item));
    }
    PollResult result;
    // Must come before the loop below, which moves the items out of kept. A feed with no usable
    // item keeps the old cursor, or gives an empty one on the first poll.
    result.cursor = kept.empty() ? cursor.value_or("") : kept.front().guid;
    for (auto& item : kept) {
        if (cursor && item.guid == *cursor) break;
        result.items.push_back(std::move(item));
    }
    return result;
}

corvane::http::Client build_http_client() {
    corvane::http::ClientOptions options;
    options.user_agent = "Mozilla/5.0 (compatible; Corvane/1.0)";
    options.timeout = std::chrono::seconds(30);
    options.max_body_bytes = kMaxFeedBytes;
    return corvane::http::Client(std::move(options));
}

// The cursor is taken by value, so it lives in the coroutine's frame across both waits. The new
// cursor is only returned in the result; nothing is stored here.
boost::asio::awaitable<corvane::Result<PollResult>> RssSource::poll(std::optional<std::string> cursor) {
    corvane::http::Request request;
    request.url = url_;
    // The feed's address passes the server's address gate (tools.allow_hosts admits).
    auto response = co_await corvane::http::send_guarded(client_, std::move(request), corvane::tool_reach()->addresses);
    if (!response) co_return Err{"fetch RSS: " + response.error().text()};
    auto body = co_await response->read_body();
    if (!body) co_return Err{"read RSS: " + body.error()};
    co_return read_feed(corvane::util::to_utf8_lossy(*body), url_, cursor);
}

}  // namespace brenlow::monitor
