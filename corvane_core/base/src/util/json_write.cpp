#include "corvane/util/json_write.hpp"

#include <cmath>

#include "corvane/util/json.hpp"
#include "corvane/util/json_walk.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes each level as the walk reaches it, so that nesting takes heap, never stack.
class ValueWriter {
public:
    explicit ValueWriter(std::string& out) : out_(out) {}

    void scalar(const Json& value) { append_scalar(out_, value); }
    void open(const Json& container) { out_.push_back(container.is_object() ? '{' : '['); }
    void close(const Json& container) { out_.push_back(container.is_object() ? '}' : ']'); }
    void element(bool first) {
        if (!first) out_.push_back(',');
    }
    void member(const std::string& key, bool first) {
        if (!first) out_.push_back(',');
        append_json_string(out_, std::string_view(key));
        out_.push_back(':');
    }

private:
    static void append_scalar(std::string& out, const Json& value) {
        switch (value.type()) {
            case Json::value_t::null: out += "null"; return;
            case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
            case Json::value_t::number_integer: append_json_integer(out, value.get<std::int64_t>()); return;
            case Json::value_t::number_unsigned: append_json_integer(out, value.get<std::uint64_t>()); return;
            case Json::value_t::number_float: append_json_number(out, value.get<double>()); return;
            case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
            case Json::value_t::array:
            case Json::value_t::object:
            case Json::value_t::binary:
            case Json::value_t::discarded: break;
        }
        out += value.dump();  // kinds no record holds: the library's own form
    }

    std::string& out_;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // One look at every byte, in a form the compiler does many bytes at a
    // time: is any written as an escape, is any above 0x7F.
    unsigned char escaped = 0;
    unsigned char high = 0;
    for (unsigned char c : text) {
        escaped |= static_cast<unsigned char>((c < 0x20) | (c == '"') | (c == '\\'));
        high |= c;
    }
    // Bytes above 0x7F stay as they are when they form valid UTF-8; text
    // with invalid bytes takes the general writer, which replaces them.
    if ((high & 0x80) && !is_valid_utf8(text)) {
        out += to_json_text(Json(std::string(text)));
        return;
    }
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    if (!escaped) {
        out.append(text);
        out.push_back('"');
        return;
    }
    std::size_t run = 0;  // start of the bytes not copied yet
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
}

void append_json_string_or_null(std::string& out, const std::optional<std::string>& text) {
    if (text)
        append_json_string(out, std::string_view(*text));
    else
        out += "null";
}

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The JSON library's own float layout, so that both writers agree.
    char buf[64];
    const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(end - buf));
}

void append_json_value(std::string& out, const Json& value, bool sorted) {
    ValueWriter writer(out);
    walk_json(value, writer, sorted);
}

}  // namespace corvane::util
