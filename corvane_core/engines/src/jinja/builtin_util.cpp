#include "builtin_util.hpp"

#include <cmath>
#include <fmt/format.h>

#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "numbers.hpp"

namespace corvane::jinja::detail {

Result<Int, Error> int_arg(const Value* v, Int fallback, std::string_view what) {
    if (!v || v->is_none() || v->is_undefined()) return fallback;
    if (v->is_int()) return v->as_int();
    if (v->is_bool()) return Int(v->as_bool());
    if (v->is_float() && std::isfinite(v->as_float()) && std::fabs(v->as_float()) < 1e30)
        return static_cast<Int>(std::trunc(v->as_float()));
    if (v->is_string()) {
        if (auto i = parse_int(util::trim_unicode(v->as_string()))) return *i;
    }
    return bad_arg(fmt::format("'{}' must be an integer, not {}", what, v->type_name()));
}

std::optional<std::string> text_arg(const Value* v) {
    if (!v || v->is_none() || v->is_undefined()) return std::nullopt;
    return v->to_display();
}

Result<std::vector<Value>, Error> items_of(const Value& v) {
    auto items = Items::of(v);
    if (!items) return Err{std::move(items.error())};
    return items->get();
}

Value attribute_path(const Value& item, std::string_view path) {
    Value cur = item;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        const std::string_view part = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (cur.is_undefined()) return cur;
        auto index = parse_int(part);
        if (index && cur.is_list()) cur = get_item(cur, Value(*index));
        else cur = get_attr(cur, part);
        if (dot == std::string_view::npos) return cur;
        start = dot + 1;
    }
}

Value sort_key(const Value& v, bool case_sensitive) {
    if (!case_sensitive && v.is_string()) return Value(util::unicode_lower(v.as_string()));
    return v;
}

std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace corvane::jinja::detail
