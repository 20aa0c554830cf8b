// Markup and encoding filters: escape e forceescape safe striptags xmlattr
// tojson urlencode pprint.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "builtin_util.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/util/utf8.hpp"
#include "numbers.hpp"
#include "text_ops.hpp"

namespace corvane::jinja::detail {

namespace {

// --- JSON with the HTML-safe escapes -----------------------------------------

void json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto u4 = [&](unsigned v) {
        out += "\\u";
        out += kHex[(v >> 12) & 0xF];
        out += kHex[(v >> 8) & 0xF];
        out += kHex[(v >> 4) & 0xF];
        out += kHex[v & 0xF];
    };
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        const std::size_t n = util::decode_utf8_at(s, i, c);
        i += n;
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '<':
            case '>':
            case '&':
            case '\'': u4(static_cast<unsigned>(c)); continue;
            default: break;
        }
        if (c < 0x20 || c >= 0x7F) {
            if (c >= 0x10000) {
                const char32_t v = c - 0x10000;
                u4(0xD800 + static_cast<unsigned>(v >> 10));
                u4(0xDC00 + static_cast<unsigned>(v & 0x3FF));
            } else {
                u4(static_cast<unsigned>(c));
            }
            continue;
        }
        out += static_cast<char>(c);
    }
    out += '"';
}

bool json_value(std::string& out, const Value& v, std::optional<int> indent, int level) {
    auto newline = [&](int lvl) {
        out += '\n';
        out.append(static_cast<std::size_t>(*indent) * static_cast<std::size_t>(lvl), ' ');
    };
    switch (v.kind()) {
        case Kind::Undefined:
        case Kind::None: out += "null"; return true;
        case Kind::Bool: out += v.as_bool() ? "true" : "false"; return true;
        case Kind::Int: append_int(out, v.as_int()); return true;
        case Kind::Float: {
            const double d = v.as_float();
            if (std::isnan(d)) out += "NaN";
            else if (std::isinf(d)) out += d < 0 ? "-Infinity" : "Infinity";
            else append_float(out, d);
            return true;
        }
        case Kind::String: json_string(out, v.as_string()); return true;
        case Kind::List: {
            const auto& items = v.as_list().items;
            out += '[';
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i > 0) out += indent ? "," : ", ";
                if (indent) newline(level + 1);
                if (!json_value(out, items[i], indent, level + 1)) return false;
            }
            if (indent && !items.empty()) newline(level);
            out += ']';
            return true;
        }
        case Kind::Map: {
            std::vector<std::pair<std::string, const Value*>> members;
            for (const auto& [k, val] : v.as_map().items) {
                if (!(k.is_string() || k.is_number() || k.is_bool() || k.is_none())) return false;
                members.emplace_back(k.is_none() ? std::string("null") : k.to_display(), &val);
            }
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            out += '{';
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i > 0) out += indent ? "," : ", ";
                if (indent) newline(level + 1);
                json_string(out, members[i].first);
                out += ": ";
                if (!json_value(out, *members[i].second, indent, level + 1)) return false;
            }
            if (indent && !members.empty()) newline(level);
            out += '}';
            return true;
        }
        case Kind::Object: {
            auto j = v.to_json();
            if (!j) return false;
            auto back = Value::from_json(*j);
            if (!back) return false;
            return json_value(out, *back, indent, level);
        }
    }
    return false;
}

Result<Value, Error> do_tojson(State&, const Value& in, Args& args) {
    const Value* a[1];
    if (auto r = bind_args(args, {"indent"}, a, 0, "tojson"); !r) return Err{r.error()};
    std::optional<int> indent;
    if (a[0] && !a[0]->is_none()) {
        auto i = int_arg(a[0], 0, "indent");
        if (!i) return Err{i.error()};
        indent = static_cast<int>(std::clamp<Int>(*i, 0, 64));
    }
    auto text = html_safe_json(in, indent);
    if (!text) return bad_arg("a '" + std::string(in.type_name()) + "' value cannot be written as JSON");
    return Value::safe_string(std::move(*text));
}

// --- escaping ---------------------------------------------------------------

Result<Value, Error> do_escape(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "escape"); !r) return Err{r.error()};
    if (in.is_safe()) return in;
    return Value::safe_string(html_escape(in.to_display()));
}

Result<Value, Error> do_forceescape(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "forceescape"); !r) return Err{r.error()};
    return Value::safe_string(html_escape(in.to_display()));
}

Result<Value, Error> do_safe(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "safe"); !r) return Err{r.error()};
    if (in.is_safe()) return in;
    return Value::safe_string(in.to_display());
}

// Decodes the character references that tag stripping leaves behind.
std::string unescape_entities(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        const std::size_t semi = s.find(';', i);
        if (semi == std::string_view::npos || semi - i > 12) {
            out += s[i++];
            continue;
        }
        const std::string_view name = s.substr(i + 1, semi - i - 1);
        std::optional<char32_t> cp;
        if (name == "amp") cp = '&';
        else if (name == "lt") cp = '<';
        else if (name == "gt") cp = '>';
        else if (name == "quot") cp = '"';
        else if (name == "apos") cp = '\'';
        else if (name == "nbsp") cp = 0xA0;
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            auto v = parse_int(name.substr(hex ? 2 : 1), hex ? 16 : 10);
            if (v && *v > 0 && *v <= 0x10FFFF && !(*v >= 0xD800 && *v <= 0xDFFF)) cp = static_cast<char32_t>(*v);
        }
        if (!cp) {
            out += s[i++];
            continue;
        }
        util::append_utf8(out, *cp);
        i = semi + 1;
    }
    return out;
}

Result<Value, Error> do_striptags(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "striptags"); !r) return Err{r.error()};
    const std::string s = in.to_display();
    std::string no_tags;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 4, "<!--") == 0) {
            const std::size_t end = s.find("-->", i + 4);
            if (end != std::string::npos) {
                i = end + 3;
                continue;
            }
        }
        if (s[i] == '<') {
            const std::size_t end = s.find('>', i + 1);
            if (end != std::string::npos) {
                i = end + 1;
                continue;
            }
        }
        no_tags += s[i++];
    }
    std::string joined;
    for (const auto& word : split_text(no_tags, std::nullopt, -1)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return Value(unescape_entities(joined));
}

Result<Value, Error> do_xmlattr(State&, const Value& in, Args& args) {
    const Value* a[1];
    if (auto r = bind_args(args, {"autospace"}, a, 0, "xmlattr"); !r) return Err{r.error()};
    if (!in.is_map()) return bad_arg("xmlattr needs a map, not " + std::string(in.type_name()));
    std::string out;
    for (const auto& [k, v] : in.as_map().items) {
        if (v.is_none() || v.is_undefined()) continue;
        const std::string key = k.to_display();
        for (char c : key)
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>' || c == '=')
                return bad_arg("invalid character in attribute name: '" + key + "'");
        if (!out.empty()) out += ' ';
        out += html_escape(key);
        out += "=\"";
        out += html_escape(v.to_display());
        out += '"';
    }
    if (flag_arg(a[0], true) && !out.empty()) out = fmt::format(" {}", out);
    return Value::safe_string(std::move(out));
}

// --- URLs -------------------------------------------------------------------

void quote(std::string& out, std::string_view s, bool for_query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || (!for_query && c == '/');
        if (keep) {
            out += ch;
        } else if (for_query && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

Result<Value, Error> do_urlencode(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "urlencode"); !r) return Err{r.error()};
    std::string out;
    auto pairs = [&](const std::vector<std::pair<Value, Value>>& items) {
        bool first = true;
        for (const auto& [k, v] : items) {
            if (!first) out += '&';
            first = false;
            quote(out, k.to_display(), true);
            out += '=';
            quote(out, v.to_display(), true);
        }
    };
    if (in.is_map()) {
        pairs(in.as_map().items);
    } else if (in.is_list()) {
        std::vector<std::pair<Value, Value>> items;
        for (const auto& item : in.as_list().items) {
            if (!item.is_list() || item.as_list().items.size() != 2)
                return bad_arg("urlencode needs a text, a map or a sequence of pairs");
            items.emplace_back(item.as_list().items[0], item.as_list().items[1]);
        }
        pairs(items);
    } else {
        quote(out, in.to_display(), false);
    }
    return Value(std::move(out));
}

Result<Value, Error> do_pprint(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "pprint"); !r) return Err{r.error()};
    if (in.is_string()) {
        std::string out = "'";
        for (char c : in.as_string()) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        out += '\'';
        return Value(std::move(out));
    }
    return Value(in.to_display());
}

}  // namespace

std::optional<std::string> html_safe_json(const Value& v, std::optional<int> indent) {
    std::string out;
    if (!json_value(out, v, indent, 0)) return std::nullopt;
    return out;
}

void register_markup_filters(Registry& r) {
    filter(r, "escape", do_escape);
    filter(r, "e", do_escape);
    filter(r, "forceescape", do_forceescape);
    filter(r, "safe", do_safe);
    filter(r, "striptags", do_striptags);
    filter(r, "xmlattr", do_xmlattr);
    filter(r, "tojson", do_tojson);
    filter(r, "urlencode", do_urlencode);
    filter(r, "pprint", do_pprint);
}

void register_builtin_filters(Registry& r) {
    register_text_filters(r);
    register_sequence_filters(r);
    register_selection_filters(r);
    register_number_filters(r);
    register_markup_filters(r);
}

}  // namespace corvane::jinja::detail
