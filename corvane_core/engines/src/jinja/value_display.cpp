// Display text of values: what `{{ value }}` prints.
#include "corvane/jinja/object.hpp"
#include "corvane/jinja/value.hpp"
#include "numbers.hpp"

namespace corvane::jinja {

namespace {

void append_quoted(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// An item inside a sequence or map: JSON syntax.
void append_item(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Kind::Undefined:
        case Kind::None: out += "null"; return;
        case Kind::String: append_quoted(out, v.as_string()); return;
        case Kind::Object: {
            std::string text;
            v.append_display(text);
            append_quoted(out, text);
            return;
        }
        default: v.append_display(out);
    }
}

}  // namespace

void Value::append_display(std::string& out) const {
    switch (kind_) {
        case Kind::Undefined: return;
        case Kind::None: out += "none"; return;
        case Kind::Bool: out += s_.b ? "true" : "false"; return;
        case Kind::Int: detail::append_int(out, s_.i); return;
        case Kind::Float: detail::append_float(out, s_.f); return;
        case Kind::String: out += as_string(); return;
        case Kind::List: {
            out += '[';
            bool first = true;
            for (const auto& item : as_list().items) {
                if (!first) out += ", ";
                first = false;
                append_item(out, item);
            }
            out += ']';
            return;
        }
        case Kind::Map: {
            out += '{';
            bool first = true;
            for (const auto& [k, v] : as_map().items) {
                if (!first) out += ", ";
                first = false;
                if (k.is_string()) {
                    append_quoted(out, k.as_string());
                } else {
                    append_quoted(out, k.to_display());
                }
                out += ": ";
                append_item(out, v);
            }
            out += '}';
            return;
        }
        case Kind::Object: as_object().append_display(out); return;
    }
}

std::string Value::to_display() const {
    if (kind_ == Kind::String) return as_string();
    std::string out;
    append_display(out);
    return out;
}

}  // namespace corvane::jinja
