#include "brenlow/channels/cut_text.hpp"

#include <optional>
#include <utility>

namespace brenlow::channels {
namespace {

// One indivisible run of the text: a tag, an entity or a character.
struct Atom {
    enum class Kind { Char, Entity, Open, Close, Tag } kind = Kind::Char;
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view name;  // of an opening or closing tag
};

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t char_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (at + length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i)
        if (!is_continuation(static_cast<unsigned char>(text[at + i]))) return 1;
    return length;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

Atom atom_at(std::string_view text, std::size_t at, bool html) {
    if (html && text[at] == '<') {
        const std::size_t close = text.find('>', at + 1);
        if (close != std::string_view::npos) {
            Atom tag{Atom::Kind::Open, at, close + 1, {}};
            std::size_t name = at + 1;
            if (name < close && text[name] == '/') {
                tag.kind = Atom::Kind::Close;
                ++name;
            }
            std::size_t name_end = name;
            while (name_end < close && is_name_char(text[name_end])) ++name_end;
            tag.name = text.substr(name, name_end - name);
            if (tag.name.empty() || (tag.kind == Atom::Kind::Open && text[close - 1] == '/')) tag.kind = Atom::Kind::Tag;
            return tag;
        }
    }
    if (html && text[at] == '&') {
        std::size_t i = at + 1;
        while (i < text.size() && i - at <= 10 && (is_name_char(text[i]) || text[i] == '#')) ++i;
        if (i < text.size() && text[i] == ';' && i > at + 1) return Atom{Atom::Kind::Entity, at, i + 1, {}};
    }
    return Atom{Atom::Kind::Char, at, at + char_length(text, at), {}};
}

struct OpenTag {
    std::string_view name;
    std::string_view text;  // the whole opening tag, attributes included
};
using Stack = std::vector<OpenTag>;

void apply(Stack& stack, std::string_view text, const Atom& atom) {
    if (atom.kind == Atom::Kind::Open) {
        stack.push_back({atom.name, text.substr(atom.start, atom.end - atom.start)});
    } else if (atom.kind == Atom::Kind::Close) {
        for (std::size_t i = stack.size(); i-- > 0;)
            if (stack[i].name == atom.name) {
                stack.resize(i);
                break;
            }
    }
}

std::size_t atom_measure(const Atom& atom, CutRules::Measure measure) {
    if (measure == CutRules::Measure::Bytes) return atom.end - atom.start;
    if (atom.kind == Atom::Kind::Char) return atom.end - atom.start == 4 ? 2 : 1;
    return atom.kind == Atom::Kind::Entity ? 1 : 0;
}

std::string opening(const Stack& stack) {
    std::string out;
    for (const OpenTag& tag : stack) out.append(tag.text);
    return out;
}

std::string closing(const Stack& stack) {
    std::string out;
    for (std::size_t i = stack.size(); i-- > 0;) out.append("</").append(stack[i].name).append(">");
    return out;
}

std::size_t cost_of(const std::string& tags, CutRules::Measure measure) {
    return measure == CutRules::Measure::Bytes ? tags.size() : 0;
}

// Where a piece may end: its text up to `end`, the next piece from `resume`,
// with the elements open there.
struct Cut {
    std::size_t end = 0;
    std::size_t resume = 0;
    Stack open;
};

bool ends_sentence(std::string_view c) { return c == "." || c == "!" || c == "?" || c == "\u2026"; }
bool closes_quote(std::string_view c) {
    return c == ")" || c == "]" || c == "\"" || c == "'" || c == "\u00BB" || c == "\u201D" || c == "\u2019" ||
           c == "&quot;";
}

}  // namespace

std::size_t measured_length(std::string_view text, CutRules::Measure measure, bool html) {
    std::size_t total = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Atom atom = atom_at(text, at, html);
        total += atom_measure(atom, measure);
        at = atom.end;
    }
    return total;
}

std::vector<std::string> cut_text(std::string_view text, const CutRules& rules) {
    std::vector<std::string> pieces;
    if (measured_length(text, rules.measure, rules.html) <= rules.limit) {
        if (!text.empty()) pieces.emplace_back(text);
        return pieces;
    }
    std::size_t pos = 0;
    Stack stack;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r')) ++pos;
        if (pos >= text.size()) break;
        const std::string reopen = opening(stack);
        std::size_t used = cost_of(reopen, rules.measure);
        Stack open = stack;
        std::optional<Cut> line, sentence, word, fit;
        bool after_end = false;  // the last character shown ends a sentence
        std::size_t i = pos;
        while (i < text.size()) {
            const Atom atom = atom_at(text, i, rules.html);
            Stack next = open;
            apply(next, text, atom);
            const std::size_t cost = used + atom_measure(atom, rules.measure);
            if (cost + cost_of(closing(next), rules.measure) > rules.limit) break;
            used = cost;
            open = std::move(next);
            i = atom.end;
            const std::string_view c = text.substr(atom.start, atom.end - atom.start);
            if (atom.kind == Atom::Kind::Char && c == "\n") {
                line = Cut{atom.start, atom.end, open};
                after_end = false;
            } else if (atom.kind == Atom::Kind::Char && (c == " " || c == "\t")) {
                word = Cut{atom.start, atom.end, open};
                if (after_end) sentence = word;
                after_end = false;
            } else if (atom.kind == Atom::Kind::Char || atom.kind == Atom::Kind::Entity) {
                if (ends_sentence(c)) after_end = true;
                else if (!closes_quote(c)) after_end = false;
            }
            fit = Cut{i, i, open};
        }
        if (i >= text.size()) {
            pieces.push_back(reopen + std::string(text.substr(pos)));
            break;
        }
        if (rules.lines_only && !line) {
            // The line does not fit: it goes whole, up to its line feed.
            while (i < text.size() && text[i] != '\n') {
                const Atom atom = atom_at(text, i, rules.html);
                apply(open, text, atom);
                i = atom.end;
            }
            if (i >= text.size()) {
                pieces.push_back(reopen + std::string(text.substr(pos)));
                break;
            }
            line = Cut{i, i + 1, open};
        }
        // A line feed or white space right after what fits ends the piece
        // there; it is dropped, so it need not fit.
        if (const Atom after = atom_at(text, i, rules.html); after.kind == Atom::Kind::Char) {
            const std::string_view c = text.substr(after.start, after.end - after.start);
            if (c == "\n") line = Cut{i, after.end, open};
            else if (!rules.lines_only && (c == " " || c == "\t")) {
                word = Cut{i, after.end, open};
                if (after_end) sentence = word;
            }
        }
        std::optional<Cut> cut = line ? line : rules.lines_only ? std::nullopt : sentence ? sentence : word ? word : fit;
        if (!cut || cut->end <= pos) {
            // One atom longer than the limit on its own: it goes out whole.
            const Atom atom = atom_at(text, pos, rules.html);
            Stack next = stack;
            apply(next, text, atom);
            cut = Cut{atom.end, atom.end, std::move(next)};
        }
        std::string_view content = text.substr(pos, cut->end - pos);
        while (!content.empty() && (content.back() == ' ' || content.back() == '\t' || content.back() == '\r' ||
                                    content.back() == '\n'))
            content.remove_suffix(1);
        if (!content.empty()) pieces.push_back(reopen + std::string(content) + closing(cut->open));
        pos = cut->resume;
        stack = std::move(cut->open);
    }
    return pieces;
}

}  // namespace brenlow::channels
