#include "corvane/util/json_write.hpp"

#include "corvane/util/json.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // Bytes above 0x7F stay as they are when they form valid UTF-8; text
    // with invalid bytes takes the general writer, which replaces them.
    bool plain = true;
    for (unsigned char c : text)
        if (c >= 0x80) {
            plain = false;
            break;
        }
    if (!plain && !is_valid_utf8(text)) {
        out += to_json_text(Json(std::string(text)));
        return;
    }
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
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

}  // namespace corvane::util
