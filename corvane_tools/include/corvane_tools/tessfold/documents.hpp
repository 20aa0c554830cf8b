#pragma once
// What the office-documents operations share around Tabulon: input-file
// references, output-name checks, file results, CSV text of rows and of
// Tabulon's spreadsheet view, and result archives.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/tessfold/safe_join.hpp"

namespace corvane::tools::tessfold {

// An input document a call names, opened through the path guard: by
// `temp: { name }` (a file of the session's scratch directory, which wins
// when its name is a text), read only below that directory, or by `path`,
// read only where tools may read (corvane/kernel/tool_reach.hpp). `given` is
// the name or path as the call wrote it (trimmed). Blocking: run it on the
// blocking pool.
struct InputDocument {
    platform::GuardedFile file;
    std::string given;
};
Result<InputDocument, std::string> open_input_ref(const ToolContext* ctx, const Json& value);

// One entry of a merge's `files`: a text is a path, anything else an input
// reference.
Result<InputDocument, std::string> open_file_entry(const Json& entry, const ToolContext* ctx);

// Whether a caller-given output name is a bare file name; the refusal text otherwise.
Result<void, std::string> check_file_name(std::string_view name);

// The extension of the path's last component, ASCII lower-cased; empty when it has none.
std::string extension_lower(const std::filesystem::path& path);

// The stem ("document" for a path without a file name) and the lower-cased extension.
std::pair<std::string, std::string> split_name(const std::filesystem::path& path);

// The trimmed, non-empty text under `key`, or "argument '<key>' is required".
Result<std::string, std::string> required_str(const Json& object, std::string_view key);

// Appends "--prop", "key=value" for each member of the operation's `props` object, keys in byte order.
void prop_arguments(std::vector<std::string>& args, const Json& op);

// The result of a produced document: its name, size and MIME type, and the bytes as a file block.
ToolResult file_result(const std::string& name, std::string_view bytes);

// The text of one CSV cell: empty for null, a text's content, compact JSON otherwise.
std::string cell_text(const Json& value);
// A cell text as a CSV field: quoted, inner quotes doubled, when it holds a comma, a quote or a line break.
std::string csv_field(std::string_view text);
// The fields of an object row without column names: its values in key order.
std::vector<std::string> object_row_fields(const Json& row);
// The text items of a slide's `bullets`, in order.
std::vector<std::string> bullet_texts(const Json& bullets);

struct CsvText {
    std::string text;
    bool header = false;  // the first line holds the names of `columns`
};
// The CSV of a create call's `csv`, or of its `rows` with optional `columns`.
Result<CsvText, std::string> rows_to_csv(const Json& args);

// CSV text of the JSON that Tabulon's spreadsheet view prints: one block of
// lines per sheet with rows, an empty line between sheets.
Result<std::string, std::string> read_sheets(std::string_view view_json);
// The same CSV text held to at most `max_bytes` (cut on a character
// boundary, no line begun past it), and whether it was cut.
struct SheetsCsv {
    std::string text;
    bool cut = false;
};
Result<SheetsCsv, std::string> read_sheets(std::string_view view_json, std::uint64_t max_bytes);

// One file of a result archive: its name inside the archive and its path on disk.
struct ZipEntry {
    std::string name;
    std::filesystem::path source;
};
// Writes the files, stored uncompressed with the time 1980-01-01 00:00, into
// a new archive at `zip_path`. A partly written archive stays on failure.
Result<void, std::string> write_zip(const std::vector<ZipEntry>& entries, const std::filesystem::path& zip_path);

}  // namespace corvane::tools::tessfold
