// Cells, CSV fields and the CSV text of a create call's rows.
#include <algorithm>

#include "corvane/util/json.hpp"
#include "corvane_tools/tessfold/documents.hpp"
#include "corvane_tools/util/sorted_json.hpp"

namespace corvane::tools::tessfold {

namespace {

// Every record ends with a line feed, the last one too, so a caller can append lines without
// tracking separators. An empty field list still writes a bare line feed, which keeps an empty row
// as a line of its own.
void append_line(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out.push_back(',');
        out += fields[i];
    }
    out.push_back('\n');
}

// Conversion comes before quoting, so the commas and quotes inside a nested value's JSON are
// escaped as well: the array [1,2] becomes one quoted field, not two fields.
std::string field_of(const Json& value) { return csv_field(cell_text(value)); }

}  // namespace

// Null gives an empty cell and a string gives its bare text, so the string 5 and the number 5 look
// the same in the output. Arrays and objects pass through sorted_json first, so key order does not
// alter the cell.
std::string cell_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return to_json_text(value.is_structured() ? sorted_json(value) : value);
}

// Plain text is returned unchanged; a comma, quote, carriage return or line feed forces quoting,
// with inner quotes doubled. For example, 5" pipe becomes "5"" pipe".
std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Serves object rows when no column list was given. The fields follow the row's own keys in byte
// order, and the keys are not written: {"b":1,"a":2} gives 2 then 1. The members point into row,
// so it must stay unchanged until the fields are built.
std::vector<std::string> object_row_fields(const Json& row) {
    std::vector<std::pair<std::string_view, const Json*>> members;
    if (row.is_object()) {
        members.reserve(row.size());
        for (auto it = row.begin(); it != row.end(); ++it) members.emplace_back(it.key(), &it.value());
    }
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> fields;
    fields.reserve(members.size());
    for (const auto& member : members) fields.push_back(field_of(*member.second));
    return fields;
}

// Items that are not strings are skipped, and a value that is not an array gives an empty list
// instead of an error.
std::vector<std::string> bullet_texts(const Json& bullets) {
    std::vector<std::string> texts;
    if (!bullets.is_array()) return texts;
    for (const auto& item : bullets)
        if (item.is_string()) texts.push_back(item.get<std::string>());
    return texts;
}

Result<CsvText, std::string> rows_to_csv(const Json& args) {
    if (args.is_object()) {
        // A csv string wins over rows and is passed on as it stands. The header flag stays false
        // even if columns was also given, because the text is not inspected.
        if (auto csv = args.find("csv"); csv != args.end() && csv->is_string()) return CsvText{csv->get<std::string>(), false};
    }
    const auto rows = args.is_object() ? args.find("rows") : args.end();
    if (!args.is_object() || rows == args.end()) return Err{std::string("create xlsx requires 'rows' or 'csv'")};
    if (!rows->is_array()) return Err{std::string("'rows' must be an array of arrays/objects")};
    CsvText out;
    // The optional tells an absent list from an empty one. An empty columns array still writes a
    // header line and still makes object rows go by column name.
    std::optional<std::vector<std::string>> columns;
    if (auto listed = args.find("columns"); listed != args.end() && listed->is_array()) {
        columns.emplace();
        for (const auto& name : *listed)
            if (name.is_string()) columns->push_back(name.get<std::string>());
        std::vector<std::string> header;
        header.reserve(columns->size());
        for (const auto& name : *columns) header.push_back(csv_field(name));
        append_line(out.text, header);
        out.header = true;
    }
    for (const auto& row : *rows) {
        std::vector<std::string> fields;
        // Array rows keep their own length; they are neither padded nor cut to match columns.
        if (row.is_array()) {
            fields.reserve(row.size());
            for (const auto& cell : row) fields.push_back(field_of(cell));
        } else if (row.is_object() && columns) {
            fields.reserve(columns->size());
            for (const auto& name : *columns) {
                auto cell = row.find(name);
                // A missing key leaves an empty field so that later values stay under their
                // header, and unlisted keys are dropped. With columns a and b, {"b":2,"c":3} gives
                // ",2".
                fields.push_back(cell == row.end() ? std::string() : field_of(*cell));
            }
        } else if (row.is_object()) {
            fields = object_row_fields(row);
        } else {
            // A bare value, null included, becomes a row of one field.
            fields.push_back(field_of(row));
        }
        append_line(out.text, fields);
    }
    return out;
}

}  // namespace corvane::tools::tessfold
