// Display text of values: what `{{ value }}` prints.
#include "corvane/jinja/object.hpp"
#include "corvane/jinja/value.hpp"
#include "corvane/util/json_write.hpp"
#include "numbers.hpp"

namespace corvane::jinja {

namespace {

// An item inside a sequence or map: JSON syntax.
void append_item(std::string& out, const Value& v) {
    switch (v.kind()) {
        // Inside a container undefined must print something to keep the syntax valid. At the top
        // level it prints nothing, and none prints "none".
        case Kind::Undefined:
        case Kind::None: out += "null"; return;
        case Kind::String: util::append_json_string(out, v.as_string()); return;
        case Kind::Object: {
            // The object's text is collected first so that it can be quoted and escaped as one
            // JSON string.
            std::string text;
            v.append_display(text);
            util::append_json_string(out, text);
            return;
        }
        // Numbers, booleans and nested containers look the same at both levels, so this recurses
        // into append_display.
        default: v.append_display(out);
    }
}

}  // namespace

// Appends to out without clearing it, which lets nested values share one buffer. A string prints
// bare here but quoted inside a container: "a" gives a, while a list of "a" and none gives ["a",
// null].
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
                    util::append_json_string(out, k.as_string());
                } else {
                    // JSON keys must be strings, so the key 1 prints as "1".
                    util::append_json_string(out, k.to_display());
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
    // Returns a copy directly, as the text needs no formatting.
    if (kind_ == Kind::String) return as_string();
    std::string out;
    append_display(out);
    return out;
}

}  // namespace corvane::jinja
