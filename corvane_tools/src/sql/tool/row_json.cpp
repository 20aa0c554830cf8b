// Result rows as JSON: each value read the way its column's type asks, and
// read as text when that fails.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "corvane/util/json_parse.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/sql/sql_tool.hpp"

namespace corvane::tools::sql_tool {
namespace {

enum class Reading { Boolean, Integer, Float, Json, Bytes, Text };

Reading reading_of(const std::string& type) {
    std::string t = type;
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (t == "bool" || t == "boolean") return Reading::Boolean;
    if (t == "int2" || t == "int4" || t == "int8" || t == "integer" || t == "tinyint" || t == "smallint" ||
        t == "bigint" || t == "serial")
        return Reading::Integer;
    if (t == "real" || t == "float4" || t == "float8" || t == "double" || t == "numeric" || t == "decimal")
        return Reading::Float;
    if (t == "json") return Reading::Json;
    if (t == "blob" || t == "binary" || t == "tinyblob" || t == "longblob") return Reading::Bytes;
    return Reading::Text;
}

Json as_text(const std::string& text) { return util::to_utf8_lossy(text); }

Json value_of(Reading reading, const std::string& text) {
    switch (reading) {
        case Reading::Boolean:
            if (text == "t" || text == "true" || text == "1") return true;
            if (text == "f" || text == "false" || text == "0") return false;
            return as_text(text);
        case Reading::Integer: {
            std::int64_t v = 0;
            auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec == std::errc() && ptr == text.data() + text.size() && !text.empty()) return v;
            return as_text(text);
        }
        case Reading::Float: {
            if (text.empty()) return as_text(text);
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (end != text.c_str() + text.size()) return as_text(text);
            return std::isfinite(v) ? Json(v) : Json(nullptr);
        }
        case Reading::Json: {
            if (auto value = read_json(text)) return std::move(*value);
            return as_text(text);
        }
        case Reading::Bytes: {
            Json list = Json::array();
            for (unsigned char b : text) list.push_back(b);
            return list;
        }
        case Reading::Text: break;
    }
    return as_text(text);
}

}  // namespace

Json row_to_json(const std::vector<sql_client::Column>& columns, const std::vector<sql_client::Cell>& cells) {
    std::map<std::string, Json> members;
    for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i) {
        std::string key = columns[i].name;
        if (members.contains(key)) key = fmt::format("{}_{}", key, i);
        members[key] = cells[i] ? value_of(reading_of(columns[i].type), *cells[i]) : Json(nullptr);
    }
    Json row = Json::object();
    for (auto& [k, v] : members) row[k] = std::move(v);
    return row;
}

}  // namespace corvane::tools::sql_tool
