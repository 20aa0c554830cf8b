#include "corvane/duckdb/clean_close.hpp"

#include <filesystem>

#include "corvane/config/text_file.hpp"
#include "corvane/platform/file_identity.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/json.hpp"

namespace corvane::duckdb {
namespace {

// Bytes a mark holds at most: a longer file is not one.
constexpr std::uintmax_t kMarkMaxBytes = 1024;

Json identity_json(const platform::FileIdentity& id) {
    return Json{{"size", id.size}, {"mtime_ns", id.mtime_ns}, {"inode", id.inode}, {"device", id.device}};
}

std::optional<platform::FileIdentity> identity_of(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    for (const char* key : {"size", "mtime_ns", "inode", "device"})
        if (!json.contains(key) || !json.at(key).is_number_integer()) return std::nullopt;
    platform::FileIdentity id;
    id.size = json.at("size").get<std::uint64_t>();
    id.mtime_ns = json.at("mtime_ns").get<std::int64_t>();
    id.inode = json.at("inode").get<std::uint64_t>();
    id.device = json.at("device").get<std::uint64_t>();
    return id;
}

}  // namespace

namespace detail {
std::string clean_mark_path(const std::string& file) { return file + ".clean"; }
}  // namespace detail

void mark_closed_cleanly(const std::string& file) {
    if (platform::path_exists(file + ".wal")) return;
    const auto id = platform::file_identity(file);
    if (!id) return;
    (void)platform::write_file_atomically(detail::clean_mark_path(file), to_json_text(identity_json(*id)) + "\n");
}

bool take_clean_mark(const std::string& file) {
    const std::string mark = detail::clean_mark_path(file);
    if (!platform::path_exists(mark)) return false;
    const auto id = platform::file_identity(mark);
    std::optional<std::string> text;
    if (id && id->size <= kMarkMaxBytes)
        if (auto read = config::read_text_file(mark)) text = std::move(*read);
    std::error_code ec;
    std::filesystem::remove(mark, ec);
    if (ec) return false;  // a mark that stays could vouch for a later state
    if (!text) return false;
    auto parsed = read_json(*text);
    if (!parsed) return false;
    const auto marked = identity_of(*parsed);
    if (!marked || platform::path_exists(file + ".wal")) return false;
    const auto now = platform::file_identity(file);
    return now && *now == *marked;
}

}  // namespace corvane::duckdb
