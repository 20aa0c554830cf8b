#include "corvane_tools/html/css_selector.hpp"

#include <gumbo.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "html/ascii_case.hpp"

namespace corvane::tools::html {
// The parsed form and the matching, named (the selector's group holds them).
namespace css {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = ascii_lower(c);
    return out;
}

bool is_element(const GumboNode* node) {
    return node && (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE);
}

std::string tag_name(const GumboNode* node) {
    const GumboElement& e = node->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    return lowered(std::string_view(piece.data, piece.length));
}

const GumboVector* children_of(const GumboNode* node) {
    if (!node) return nullptr;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    return nullptr;
}

const GumboNode* parent_element(const GumboNode* node) {
    const GumboNode* p = node->parent;
    return is_element(p) ? p : nullptr;
}

// Element siblings of a node, itself included, in order.
std::vector<const GumboNode*> element_siblings(const GumboNode* node) {
    std::vector<const GumboNode*> out;
    const GumboVector* list = children_of(node->parent);
    if (!list) return {node};
    for (unsigned i = 0; i < list->length; ++i) {
        auto* child = static_cast<const GumboNode*>(list->data[i]);
        if (is_element(child)) out.push_back(child);
    }
    return out;
}

bool nth_matches(long a, long b, long position) {
    // position = a*n + b for some n >= 0
    if (a == 0) return position == b;
    const long diff = position - b;
    if (diff % a != 0) return false;
    return diff / a >= 0;
}

struct Nth {
    long a = 0;
    long b = 0;
};

struct AttrTest {
    std::string name;
    char op = 0;  // 0: present; '=', '~', '|', '^', '$', '*'
    std::string value;
};

struct Compound;

struct Pseudo {
    enum Kind { FirstChild, LastChild, OnlyChild, FirstOfType, LastOfType, OnlyOfType, NthChild, NthLastChild,
                NthOfType, NthLastOfType, Not, Empty, Root } kind;
    Nth nth;
    std::shared_ptr<Compound> inner;
};

struct Compound {
    std::optional<std::string> tag;  // none: any element
    std::vector<std::string> ids;
    std::vector<std::string> classes;
    std::vector<AttrTest> attrs;
    std::vector<Pseudo> pseudos;
};

struct Complex {
    std::vector<Compound> parts;      // left to right
    std::vector<char> combinators;    // between parts: ' ', '>', '+', '~'
};

bool has_word(std::string_view list, std::string_view word) {
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n' || list[i] == '\r' ||
                                   list[i] == '\f'))
            ++i;
        std::size_t j = i;
        while (j < list.size() && !(list[j] == ' ' || list[j] == '\t' || list[j] == '\n' || list[j] == '\r' ||
                                    list[j] == '\f'))
            ++j;
        if (j > i && list.substr(i, j - i) == word) return true;
        i = j;
    }
    return false;
}

bool attr_matches(const GumboNode* node, const AttrTest& test) {
    const char* value = attribute_of(node, test.name);
    if (!value) return false;
    const std::string_view v(value);
    const std::string_view w(test.value);
    switch (test.op) {
        case 0: return true;
        case '=': return v == w;
        case '~': return !w.empty() && w.find_first_of(" \t\n\r\f") == std::string_view::npos && has_word(v, w);
        case '|': return v == w || (v.size() > w.size() && v.starts_with(w) && v[w.size()] == '-');
        case '^': return !w.empty() && v.starts_with(w);
        case '$': return !w.empty() && v.ends_with(w);
        case '*': return !w.empty() && v.find(w) != std::string_view::npos;
    }
    return false;
}

bool compound_matches(const GumboNode* node, const Compound& c);

bool pseudo_matches(const GumboNode* node, const Pseudo& p) {
    if (p.kind == Pseudo::Not) return !compound_matches(node, *p.inner);
    if (p.kind == Pseudo::Root) return node->parent && node->parent->type == GUMBO_NODE_DOCUMENT;
    if (p.kind == Pseudo::Empty) {
        const GumboVector* list = children_of(node);
        for (unsigned i = 0; list && i < list->length; ++i) {
            auto* child = static_cast<const GumboNode*>(list->data[i]);
            if (child->type != GUMBO_NODE_COMMENT) return false;
        }
        return true;
    }
    const auto siblings = element_siblings(node);
    const bool of_type = p.kind == Pseudo::FirstOfType || p.kind == Pseudo::LastOfType ||
                         p.kind == Pseudo::OnlyOfType || p.kind == Pseudo::NthOfType ||
                         p.kind == Pseudo::NthLastOfType;
    std::vector<const GumboNode*> pool;
    if (of_type) {
        const std::string name = tag_name(node);
        for (auto* s : siblings)
            if (tag_name(s) == name) pool.push_back(s);
    } else {
        pool = siblings;
    }
    long index = 0;
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (pool[i] == node) index = static_cast<long>(i);
    const long from_start = index + 1;
    const long from_end = static_cast<long>(pool.size()) - index;
    switch (p.kind) {
        case Pseudo::FirstChild:
        case Pseudo::FirstOfType: return from_start == 1;
        case Pseudo::LastChild:
        case Pseudo::LastOfType: return from_end == 1;
        case Pseudo::OnlyChild:
        case Pseudo::OnlyOfType: return pool.size() == 1;
        case Pseudo::NthChild:
        case Pseudo::NthOfType: return nth_matches(p.nth.a, p.nth.b, from_start);
        case Pseudo::NthLastChild:
        case Pseudo::NthLastOfType: return nth_matches(p.nth.a, p.nth.b, from_end);
        default: return false;
    }
}

bool compound_matches(const GumboNode* node, const Compound& c) {
    if (!is_element(node)) return false;
    if (c.tag && tag_name(node) != *c.tag) return false;
    for (const auto& id : c.ids) {
        const char* v = attribute_of(node, "id");
        if (!v || id != v) return false;
    }
    for (const auto& cls : c.classes) {
        const char* v = attribute_of(node, "class");
        if (!v || !has_word(v, cls)) return false;
    }
    for (const auto& a : c.attrs)
        if (!attr_matches(node, a)) return false;
    for (const auto& p : c.pseudos)
        if (!pseudo_matches(node, p)) return false;
    return true;
}

// Whether parts[0..=i] match with parts[i] at `node`.
bool complex_matches(const GumboNode* node, const Complex& sel, std::size_t i) {
    if (!compound_matches(node, sel.parts[i])) return false;
    if (i == 0) return true;
    const char comb = sel.combinators[i - 1];
    if (comb == '>') {
        const GumboNode* p = parent_element(node);
        return p && complex_matches(p, sel, i - 1);
    }
    if (comb == ' ') {
        for (const GumboNode* p = parent_element(node); p; p = parent_element(p))
            if (complex_matches(p, sel, i - 1)) return true;
        return false;
    }
    const auto siblings = element_siblings(node);
    std::size_t index = 0;
    while (index < siblings.size() && siblings[index] != node) ++index;
    if (comb == '+') return index > 0 && complex_matches(siblings[index - 1], sel, i - 1);
    for (std::size_t k = 0; k < index; ++k)
        if (complex_matches(siblings[k], sel, i - 1)) return true;
    return false;
}

// ---- parsing ----

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<std::vector<Complex>, std::string> group() {
        std::vector<Complex> out;
        for (;;) {
            skip_ws();
            auto c = complex();
            if (!c) return Err{std::move(c.error())};
            out.push_back(std::move(*c));
            skip_ws();
            if (at_end()) break;
            if (peek() != ',') return fail("unexpected character");
            ++pos_;
        }
        return out;
    }

private:
    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[pos_]; }
    static bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
    bool skip_ws() {
        const std::size_t start = pos_;
        while (!at_end() && ws(peek())) ++pos_;
        return pos_ > start;
    }
    Err<std::string> fail(std::string_view what) const {
        if (at_end()) return Err{std::string(what) + " at end of selector (position " + std::to_string(pos_) + ")"};
        return Err{std::string(what) + " '" + std::string(1, peek()) + "' at position " + std::to_string(pos_)};
    }
    static bool ident_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    }
    std::optional<std::string> ident() {
        const std::size_t start = pos_;
        while (!at_end()) {
            if (peek() == '\\' && pos_ + 1 < s_.size()) {
                pos_ += 2;
                continue;
            }
            if (!ident_char(peek())) break;
            ++pos_;
        }
        if (pos_ == start) return std::nullopt;
        std::string out;
        for (std::size_t i = start; i < pos_; ++i) {
            if (s_[i] == '\\' && i + 1 < pos_) ++i;
            out += s_[i];
        }
        if (out.size() >= 1 && out[0] >= '0' && out[0] <= '9') return std::nullopt;
        return out;
    }

    Result<Complex, std::string> complex() {
        Complex out;
        auto first = compound();
        if (!first) return Err{std::move(first.error())};
        out.parts.push_back(std::move(*first));
        for (;;) {
            const bool spaced = skip_ws();
            if (at_end() || peek() == ',' || peek() == ')') break;
            char comb = ' ';
            if (peek() == '>' || peek() == '+' || peek() == '~') {
                comb = peek();
                ++pos_;
                skip_ws();
            } else if (!spaced) {
                return fail("unexpected character");
            }
            auto next = compound();
            if (!next) return Err{std::move(next.error())};
            out.combinators.push_back(comb);
            out.parts.push_back(std::move(*next));
        }
        return out;
    }

    Result<Compound, std::string> compound() {
        Compound c;
        bool any = false;
        if (peek() == '*') {
            ++pos_;
            any = true;
        } else if (auto name = ident()) {
            c.tag = lowered(*name);
            any = true;
        }
        for (;;) {
            const char ch = peek();
            if (ch == '#') {
                ++pos_;
                auto name = ident();
                if (!name) return fail("expected an id after '#':");
                c.ids.push_back(*name);
            } else if (ch == '.') {
                ++pos_;
                auto name = ident();
                if (!name) return fail("expected a class name after '.':");
                c.classes.push_back(*name);
            } else if (ch == '[') {
                ++pos_;
                auto attr = attribute();
                if (!attr) return Err{std::move(attr.error())};
                c.attrs.push_back(std::move(*attr));
            } else if (ch == ':') {
                ++pos_;
                auto p = pseudo();
                if (!p) return Err{std::move(p.error())};
                c.pseudos.push_back(std::move(*p));
            } else {
                break;
            }
            any = true;
        }
        if (!any) return fail("expected a selector");
        return c;
    }

    Result<AttrTest, std::string> attribute() {
        skip_ws();
        AttrTest t;
        auto name = ident();
        if (!name) return fail("expected an attribute name");
        t.name = lowered(*name);
        skip_ws();
        if (peek() == ']') {
            ++pos_;
            return t;
        }
        if (peek() == '=') {
            t.op = '=';
            ++pos_;
        } else if (std::string_view("~|^$*").find(peek()) != std::string_view::npos && !at_end() &&
                   pos_ + 1 < s_.size() && s_[pos_ + 1] == '=') {
            t.op = peek();
            pos_ += 2;
        } else {
            return fail("unexpected character");
        }
        skip_ws();
        if (peek() == '"' || peek() == '\'') {
            const char quote = peek();
            ++pos_;
            std::string value;
            while (!at_end() && peek() != quote) {
                if (peek() == '\\' && pos_ + 1 < s_.size()) ++pos_;
                value += peek();
                ++pos_;
            }
            if (at_end()) return fail("unterminated string");
            ++pos_;
            t.value = std::move(value);
        } else {
            auto value = ident();
            if (!value) return fail("expected an attribute value");
            t.value = std::move(*value);
        }
        skip_ws();
        if (peek() != ']') return fail("expected ']'");
        ++pos_;
        return t;
    }

    Result<Nth, std::string> nth() {
        skip_ws();
        const std::size_t start = pos_;
        while (!at_end() && peek() != ')') ++pos_;
        std::string text;
        for (std::size_t i = start; i < pos_; ++i)
            if (!ws(s_[i])) text += ascii_lower(s_[i]);
        if (text == "odd") return Nth{2, 1};
        if (text == "even") return Nth{2, 0};
        auto number = [](std::string_view digits, long& out) {
            if (digits.empty() || digits.size() > 9) return false;
            out = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') return false;
                out = out * 10 + (c - '0');
            }
            return true;
        };
        Nth n;
        const auto npos = text.find('n');
        if (npos == std::string::npos) {
            std::string_view t = text;
            long sign = 1;
            if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
                sign = t[0] == '-' ? -1 : 1;
                t.remove_prefix(1);
            }
            long b = 0;
            if (!number(t, b)) {
                pos_ = start;
                return fail("invalid nth expression");
            }
            n.b = sign * b;
            return n;
        }
        std::string_view a = std::string_view(text).substr(0, npos);
        std::string_view b = std::string_view(text).substr(npos + 1);
        if (a.empty() || a == "+") n.a = 1;
        else if (a == "-") n.a = -1;
        else {
            long sign = 1;
            if (a[0] == '+' || a[0] == '-') {
                sign = a[0] == '-' ? -1 : 1;
                a.remove_prefix(1);
            }
            long v = 0;
            if (!number(a, v)) {
                pos_ = start;
                return fail("invalid nth expression");
            }
            n.a = sign * v;
        }
        if (!b.empty()) {
            long sign = 1;
            if (b[0] == '+' || b[0] == '-') {
                sign = b[0] == '-' ? -1 : 1;
                b.remove_prefix(1);
            } else {
                pos_ = start;
                return fail("invalid nth expression");
            }
            long v = 0;
            if (!number(b, v)) {
                pos_ = start;
                return fail("invalid nth expression");
            }
            n.b = sign * v;
        }
        return n;
    }

    Result<Pseudo, std::string> pseudo() {
        const std::size_t start = pos_;
        auto name = ident();
        if (!name) return fail("expected a pseudo-class name");
        const std::string n = lowered(*name);
        static const std::pair<const char*, Pseudo::Kind> plain[] = {
            {"first-child", Pseudo::FirstChild}, {"last-child", Pseudo::LastChild},
            {"only-child", Pseudo::OnlyChild},   {"first-of-type", Pseudo::FirstOfType},
            {"last-of-type", Pseudo::LastOfType}, {"only-of-type", Pseudo::OnlyOfType},
            {"empty", Pseudo::Empty},            {"root", Pseudo::Root},
        };
        for (const auto& [text, kind] : plain)
            if (n == text) return Pseudo{kind, {}, nullptr};
        static const std::pair<const char*, Pseudo::Kind> functional[] = {
            {"nth-child", Pseudo::NthChild},     {"nth-last-child", Pseudo::NthLastChild},
            {"nth-of-type", Pseudo::NthOfType}, {"nth-last-of-type", Pseudo::NthLastOfType},
            {"not", Pseudo::Not},
        };
        for (const auto& [text, kind] : functional) {
            if (n != text) continue;
            if (peek() != '(') return fail("expected '('");
            ++pos_;
            Pseudo p{kind, {}, nullptr};
            if (kind == Pseudo::Not) {
                skip_ws();
                auto inner = compound();
                if (!inner) return Err{std::move(inner.error())};
                p.inner = std::make_shared<Compound>(std::move(*inner));
                skip_ws();
            } else {
                auto nth_value = nth();
                if (!nth_value) return Err{std::move(nth_value.error())};
                p.nth = *nth_value;
            }
            if (peek() != ')') return fail("expected ')'");
            ++pos_;
            return p;
        }
        pos_ = start;
        return Err{"unsupported pseudo-class ':" + *name + "' at position " + std::to_string(start - 1)};
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace css

struct Selector::Group {
    std::vector<css::Complex> alternatives;
};

Selector::Selector(std::unique_ptr<Group> group) : group_(std::move(group)) {}
Selector::Selector(Selector&&) noexcept = default;
Selector& Selector::operator=(Selector&&) noexcept = default;
Selector::~Selector() = default;

Result<Selector, std::string> Selector::parse(std::string_view text) {
    css::Parser parser(text);
    auto alternatives = parser.group();
    if (!alternatives) return Err{std::move(alternatives.error())};
    return Selector(std::make_unique<Group>(Group{std::move(*alternatives)}));
}

bool Selector::matches(const GumboInternalNode* element) const {
    for (const auto& alt : group_->alternatives)
        if (css::complex_matches(element, alt, alt.parts.size() - 1)) return true;
    return false;
}

std::vector<const GumboInternalNode*> select_all(const GumboInternalNode* root, const Selector& selector) {
    std::vector<const GumboNode*> out;
    // Document order without recursion: a stack of (node, next child index).
    std::vector<std::pair<const GumboNode*, unsigned>> stack{{root, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        const GumboVector* list = css::children_of(node);
        if (!list || next >= list->length) {
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(list->data[next++]);
        if (css::is_element(child)) {
            if (selector.matches(child)) out.push_back(child);
            stack.emplace_back(child, 0);
        }
    }
    return out;
}

std::string element_text(const GumboInternalNode* element) {
    std::string out;
    std::vector<std::pair<const GumboNode*, unsigned>> stack{{element, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        const GumboVector* list = css::children_of(node);
        if (!list || next >= list->length) {
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(list->data[next++]);
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                out += child->v.text.text;
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                stack.emplace_back(child, 0);
                break;
            default:
                break;
        }
    }
    return out;
}

const char* attribute_of(const GumboInternalNode* element, std::string_view name) {
    if (!css::is_element(element)) return nullptr;
    const GumboVector& attrs = element->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
        if (std::string_view(attr->name).size() == name.size()) {
            bool same = true;
            for (std::size_t k = 0; k < name.size(); ++k)
                if (ascii_lower(attr->name[k]) != ascii_lower(name[k])) same = false;
            if (same) return attr->value;
        }
    }
    return nullptr;
}

}  // namespace corvane::tools::html
