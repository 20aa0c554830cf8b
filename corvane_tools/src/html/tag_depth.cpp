// The nesting depth of a page's elements, estimated from its tags alone: a
// tokenizer's view of start and end tags, with the tree builder's rules that
// keep sloppy but ordinary pages shallow (an unclosed <p>, <li>, <dd> or
// <option> is closed by its next sibling, table parts nest only inside
// foreign content, an end tag closes what it encloses). Deep nesting a
// parser really builds is counted; ordinary omissions are not.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane_tools/html/html_document.hpp"
#include "html/ascii_case.hpp"

namespace corvane::tools::html {
namespace {

// What the scan needs to know of a tag name.
enum Trait : unsigned {
    kVoid = 1,          // has no end tag and no content
    kRawText = 2,       // its content is text up to its end tag
    kNotNested = 4,     // merged into the one element of the document, or dropped outside a table
    kClosesP = 8,       // closes an open <p> first
    kScopeEnd = 16,     // where the search for an element to close implicitly stops
    kBreaksForeign = 32,  // ends foreign (SVG or MathML) content
};

unsigned traits(std::string_view name) {
    static const std::unordered_map<std::string_view, unsigned> table = [] {
        std::unordered_map<std::string_view, unsigned> t;
        auto mark = [&t](std::initializer_list<std::string_view> names, unsigned trait) {
            for (auto n : names) t[n] |= trait;
        };
        mark({"area", "base", "basefont", "bgsound", "br", "col", "command", "embed", "frame", "hr", "image", "img",
              "input", "keygen", "link", "meta", "menuitem", "param", "source", "track", "wbr"},
             kVoid);
        mark({"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"}, kRawText);
        mark({"html", "head", "body", "tr", "td", "th", "thead", "tbody", "tfoot", "caption", "colgroup"}, kNotNested);
        mark({"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
              "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
              "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form", "table", "hr",
              "xmp", "plaintext"},
             kClosesP);
        mark({"button", "table", "td", "th", "caption", "template", "html", "marquee", "object", "applet", "svg",
              "math", "select"},
             kScopeEnd);
        mark({"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed", "h1",
              "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr", "ol",
              "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u", "ul",
              "var"},
             kBreaksForeign);
        return t;
    }();
    auto it = table.find(name);
    return it == table.end() ? 0u : it->second;
}

bool is_heading(std::string_view name) { return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
class Scan {
public:
    explicit Scan(std::size_t stop_after) : stop_after_(stop_after) {}

    std::size_t depth() const { return max_depth_; }
    bool done() const { return max_depth_ > stop_after_; }

    bool in_foreign() const { return foreign_ > 0; }

    void start(const std::string& name, bool self_closing) {
        const unsigned t = traits(name);
        if (foreign_ > 0) {
            if (!(t & kBreaksForeign)) {
                if (!self_closing) push(name);
                return;
            }
            // Back to HTML: out of the outermost foreign element.
            auto outer = std::find_if(open_.begin(), open_.end(), [](const std::string& n) { return is_foreign(n); });
            pop_to(static_cast<std::size_t>(outer - open_.begin()));
        }
        if (t & kNotNested) return;
        if (t & kClosesP) close_nearest({"p"});
        if (t & kVoid) return;
        if (name == "li") close_nearest({"li"}, {"ul", "ol", "menu", "dir"});
        if (name == "dd" || name == "dt") close_nearest({"dd", "dt"}, {"dl"});
        if (is_heading(name) && !open_.empty() && is_heading(open_.back())) open_.pop_back();
        if (name == "option" || name == "optgroup") {
            if (!open_.empty() && open_.back() == "option") open_.pop_back();
            if (name == "optgroup" && !open_.empty() && open_.back() == "optgroup") open_.pop_back();
        }
        if (name == "rb" || name == "rt" || name == "rtc" || name == "rp") {
            while (!open_.empty() && (open_.back() == "rb" || open_.back() == "rt" || open_.back() == "rp" ||
                                      (open_.back() == "rtc" && name != "rt" && name != "rp")))
                open_.pop_back();
        }
        if (name == "a" || name == "nobr" || name == "button" || name == "select" || name == "form")
            close_nearest({name});
        if (is_foreign(name)) {
            if (self_closing) return;
            push(name);
            ++foreign_;
            return;
        }
        push(name);
    }

    void end(const std::string& name) {
        for (std::size_t i = open_.size(); i-- > 0;) {
            if (open_[i] == name) {
                pop_to(i);
                return;
            }
        }
    }

private:
    static bool is_foreign(const std::string& name) { return name == "svg" || name == "math"; }

    void push(const std::string& name) {
        open_.push_back(name);
        max_depth_ = std::max(max_depth_, open_.size());
    }
    // Closes the element at `index` and everything opened after it.
    void pop_to(std::size_t index) {
        while (open_.size() > index) {
            if (is_foreign(open_.back())) --foreign_;
            open_.pop_back();
        }
    }
    // Closes the nearest open element named in `names`, unless a scope end
    // or one of `also_stop` comes first.
    void close_nearest(std::initializer_list<std::string_view> names,
                       std::initializer_list<std::string_view> also_stop = {}) {
        for (std::size_t i = open_.size(); i-- > 0;) {
            const std::string& n = open_[i];
            if (std::find(names.begin(), names.end(), n) != names.end()) {
                pop_to(i);
                return;
            }
            if ((traits(n) & kScopeEnd) || std::find(also_stop.begin(), also_stop.end(), n) != also_stop.end()) return;
        }
    }

    std::size_t stop_after_;
    std::vector<std::string> open_;
    std::size_t foreign_ = 0;
    std::size_t max_depth_ = 0;
};

// The position after the first `what` at or after `from` (the end when none).
std::size_t after(std::string_view page, std::string_view what, std::size_t from) {
    const std::size_t at = page.find(what, from);
    return at == std::string_view::npos ? page.size() : at + what.size();
}

// The position of the end tag of raw-text element `name`, from `from`.
std::size_t raw_text_end(std::string_view page, const std::string& name, std::size_t from) {
    for (std::size_t at = page.find("</", from); at != std::string_view::npos; at = page.find("</", at + 2)) {
        std::size_t i = at + 2;
        std::size_t k = 0;
        while (k < name.size() && i < page.size() && ascii_lower(page[i]) == name[k]) ++i, ++k;
        if (k == name.size() && (i == page.size() || is_space(page[i]) || page[i] == '/' || page[i] == '>')) return at;
    }
    return page.size();
}

}  // namespace

std::size_t tag_nesting_depth(std::string_view page, std::size_t stop_after) {
    Scan scan(stop_after);
    std::size_t i = 0;
    while (i < page.size() && !scan.done()) {
        const std::size_t lt = page.find('<', i);
        if (lt == std::string_view::npos || lt + 1 >= page.size()) break;
        i = lt + 1;
        const char c = page[i];
        if (c == '!') {
            if (page.substr(i, 3) == "!--") i = std::min(after(page, "-->", i + 3), after(page, "--!>", i + 3));
            else if (page.substr(i, 8) == "![CDATA[") i = after(page, "]]>", i + 8);
            else i = after(page, ">", i);
            continue;
        }
        if (c == '?') {
            i = after(page, ">", i);
            continue;
        }
        const bool closing = c == '/';
        if (closing) ++i;
        if (i >= page.size() || !is_letter(page[i])) {
            if (closing) i = after(page, ">", i);  // a bogus comment
            continue;
        }
        std::string name;
        while (i < page.size() && !is_space(page[i]) && page[i] != '/' && page[i] != '>') name += ascii_lower(page[i++]);
        // The attributes, quoted values included, up to the tag's end.
        bool self_closing = false;
        while (i < page.size() && page[i] != '>') {
            const char a = page[i];
            if (a == '"' || a == '\'') {
                const std::size_t close = page.find(a, i + 1);
                i = close == std::string_view::npos ? page.size() : close + 1;
                continue;
            }
            self_closing = a == '/' && i + 1 < page.size() && page[i + 1] == '>';
            ++i;
        }
        if (i < page.size()) ++i;
        if (closing) {
            scan.end(name);
            continue;
        }
        const bool html_content = !scan.in_foreign();
        scan.start(name, self_closing);
        if (!html_content) continue;
        if (name == "plaintext") break;
        if (traits(name) & kRawText) i = raw_text_end(page, name, i);
    }
    return scan.depth();
}

}  // namespace corvane::tools::html
