// CSV text of the JSON that Tabulon prints for a spreadsheet view.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "corvane_tools/tessfold/documents.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"

namespace corvane::tools::tessfold {

namespace {

// The column of a cell reference by its leading ASCII letters (A = 1, AA = 27);
// nothing without letters or past 64 bits.
std::optional<std::uint64_t> column_of(std::string_view reference) {
    std::uint64_t column = 0;
    std::size_t letters = 0;
    for (char c : reference) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        const auto digit = static_cast<std::uint64_t>(c - 'A' + 1);
        if (column > (std::numeric_limits<std::uint64_t>::max() - digit) / 26) return std::nullopt;
        column = column * 26 + digit;
        ++letters;
    }
    if (letters == 0) return std::nullopt;
    return column;
}

const Json* cells_of(const Json& row) {
    if (!row.is_object()) return nullptr;
    auto cells = row.find("cells");
    return cells != row.end() && cells->is_object() ? &*cells : nullptr;
}

const Json* rows_of(const Json& sheet) {
    if (!sheet.is_object()) return nullptr;
    auto rows = sheet.find("rows");
    return rows != sheet.end() && rows->is_array() && !rows->empty() ? &*rows : nullptr;
}

// Far beyond any spreadsheet's last column: a wider sheet would only make
// every line a row of empty fields the size of memory.
constexpr std::uint64_t kMaxColumns = std::uint64_t{1} << 20;

// Appends the sheet's lines while `out` stays within `max_bytes`; false once
// it was cut there.
Result<bool, std::string> append_sheet(std::string& out, const Json& rows, std::uint64_t max_bytes) {
    std::uint64_t width = 0;
    for (const auto& row : rows)
        if (const Json* cells = cells_of(row))
            for (auto it = cells->begin(); it != cells->end(); ++it)
                if (auto column = column_of(it.key())) width = std::max(width, *column);
    if (width > kMaxColumns)
        return Err{"xlsx view json: column " + std::to_string(width) + " is beyond the last column"};
    std::vector<const Json*> fields(width, nullptr);
    std::vector<std::pair<std::string_view, const Json*>> members;
    for (const auto& row : rows) {
        std::fill(fields.begin(), fields.end(), nullptr);
        if (const Json* cells = cells_of(row)) {
            members.clear();
            for (auto it = cells->begin(); it != cells->end(); ++it) members.emplace_back(it.key(), &it.value());
            std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [reference, value] : members)
                if (auto column = column_of(reference)) fields[*column - 1] = value;
        }
        for (std::uint64_t i = 0; i < width; ++i) {
            if (i) out.push_back(',');
            if (fields[i]) out += csv_field(cell_text(*fields[i]));
        }
        out.push_back('\n');
        if (out.size() > max_bytes) {
            out.resize(util::utf8_floor(out, static_cast<std::size_t>(max_bytes)));
            return false;
        }
    }
    return true;
}

}  // namespace

Result<std::string, std::string> read_sheets(std::string_view view_json) {
    auto read = read_sheets(view_json, UINT64_MAX);
    if (!read) return Err{std::move(read.error())};
    return std::move(read->text);
}

Result<SheetsCsv, std::string> read_sheets(std::string_view view_json, std::uint64_t max_bytes) {
    auto read = read_json(view_json);
    if (!read) return Err{"parse xlsx json: " + read.error().message};
    const Json& document = *read;
    const Json* sheets = nullptr;
    if (document.is_object()) {
        auto data = document.find("data");
        if (data != document.end() && data->is_object()) {
            auto found = data->find("sheets");
            if (found != data->end() && found->is_array()) sheets = &*found;
        }
    }
    if (!sheets) return Err{std::string("xlsx view json has no data.sheets")};
    SheetsCsv out;
    for (std::size_t i = 0; i < sheets->size(); ++i) {
        const Json* rows = rows_of((*sheets)[i]);
        if (!rows) continue;
        auto added = append_sheet(out.text, *rows, max_bytes);
        if (!added) return Err{added.error()};
        if (!*added) {
            out.cut = true;
            break;
        }
        if (i + 1 < sheets->size()) {
            out.text.push_back('\n');
            if (out.text.size() > max_bytes) {
                out.text.pop_back();
                out.cut = true;
                break;
            }
        }
    }
    return out;
}

}  // namespace corvane::tools::tessfold
