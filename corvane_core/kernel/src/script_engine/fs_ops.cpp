// File host operations: reads anywhere but the server's own secrets (the
// path guard's secrets: a script's path may come from a call's arguments),
// writes only inside the session's scratch directory.
#include <algorithm>
#include <system_error>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/script_engine/host.hpp"
#include "corvane/util/base64.hpp"
#include "corvane/util/utf8.hpp"
#include "on_pool.hpp"

namespace corvane::script_engine {
namespace fs = std::filesystem;
namespace {

// The rules for a script's reads: where the operator's code likes, but
// never what tools never read.
platform::PathRules script_rules() { return tool_reach()->files.secrets_only(); }

// The refusal, or the system's text (with its number for file reads).
std::string guard_failure(const platform::GuardedReadError& error, bool with_number) {
    // A refusal by the path rules is worded differently from a system error, so a script can tell
    // the two apart.
    if (error.refused) return "not readable by scripts: " + error.message;
    // Code 0 means there is no system number to show. Message "m" with code 2 becomes "m (os error
    // 2)".
    if (with_number && error.code != 0) return error.message + " (os error " + std::to_string(error.code) + ")";
    return error.message;
}

// Common to the text and the base64 read, so both apply the same path rules; each caller adds its
// own operation name to the error.
HostResult<std::string> read_bytes(const std::string& path) {
    auto read = platform::read_permitted_file(path, script_rules());
    if (!read) return Err{guard_failure(read.error(), true)};
    return std::move(*read);
}

std::string outside(std::string_view path) {
    return "fs_write: path '" + std::string(path) + "' is outside the session temp dir";
}

// Compares whole path components, so /tmp/ab is not under /tmp/a, while a path equal to the root
// is. It looks at the spelling only: links must be resolved beforehand for the answer to hold on
// disk.
bool under(const fs::path& path, const fs::path& root) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Turns a script's path into the place to write, or refuses it. The path is first reduced by its
// text alone, then the parent directory is created and resolved on disk and compared with the root
// again. Missing directories are thus created even when only the resolved path is wanted.
HostResult<fs::path> resolve_write_path_now(const ScriptCallContext& ctx, std::string_view path) {
    if (!ctx.temp_dir)
        return Err{std::string(
            "fs_write: no temp dir in this call context (writes are only allowed inside the session scratch)")};
    platform::FsError err;
    // Must come before canonical(), which fails on a path that does not exist.
    if (!platform::create_dir_all(*ctx.temp_dir, &err)) return Err{"fs_write: temp dir unavailable: " + err.message};
    std::error_code ec;
    const fs::path root = fs::canonical(*ctx.temp_dir, ec);
    if (ec) return Err{"fs_write: temp dir unavailable: " + ec.message()};

    const fs::path given{std::string(path)};
    fs::path relative;
    if (given.is_absolute()) {
        // The root is in its resolved form here, so an absolute path has to be spelled that way
        // too; one that goes through a link to the temp dir is refused.
        if (!under(given, root)) return Err{outside(path)};
        relative = given.lexically_relative(root);
    } else {
        relative = given;
    }
    // The components left after "." and ".." are worked out. "a/../b.txt" leaves b.txt, while in
    // "a/../../b.txt" the second ".." finds nothing to remove and the path is refused.
    std::vector<fs::path> names;
    for (const auto& part : relative) {
        const auto& s = part.native();
        // An empty component comes from a trailing slash, so "a/" names the file a.
        if (s.empty() || s == ".") continue;
        if (s == "/") return Err{outside(path)};
        if (s == "..") {
            if (names.empty()) return Err{outside(path)};
            names.pop_back();
            continue;
        }
        names.push_back(part);
    }
    fs::path target = root;
    for (const auto& n : names) target /= n;
    const fs::path parent = target.parent_path();
    if (!platform::create_dir_all(parent, &err))
        return Err{"fs_write: cannot create parent of '" + std::string(path) + "': " + err.message};
    // The reduction above saw only text. A directory inside the scratch may be a link to somewhere
    // else, which shows only once the parent is resolved, hence the second comparison with the
    // root.
    const fs::path canonical_parent = fs::canonical(parent, ec);
    if (ec) return Err{"fs_write: cannot resolve '" + std::string(path) + "': " + ec.message()};
    if (!under(canonical_parent, root)) return Err{outside(path)};
    if (names.empty() || target.filename().empty()) return Err{std::string("fs_write: path has no file name")};
    // The last name is left unresolved on purpose: a link there is dealt with by the no-follow
    // write in write_inside.
    return canonical_parent / target.filename();
}

// The prefix names the calling operation in a failure of the write itself.
HostResult<void> write_inside(const ScriptCallContext& ctx, std::string_view path, std::string_view data,
                              std::string_view prefix) {
    auto resolved = resolve_write_path_now(ctx, path);
    if (!resolved.ok()) return Err{resolved.error()};
    platform::FsError err;
    bool is_link = false;
    if (!platform::write_file_no_follow(*resolved, data, &err, &is_link)) {
        // A link as the last component is reported like any other path that leaves the scratch.
        if (is_link) return Err{outside(path)};
        return Err{std::string(prefix) + "('" + std::string(path) + "'): " + err.message};
    }
    return {};
}

}  // namespace

HostResult<std::string> host_fs_read(std::string_view path) {
    // The job holds its own copy of the path, which the error texts use as well.
    return on_blocking_pool([p = std::string(path)]() -> HostResult<std::string> {
        auto bytes = read_bytes(p);
        if (!bytes.ok()) return Err{"fs_read('" + p + "'): " + bytes.error()};
        // The result becomes script text, so other bytes are refused and not altered;
        // host_fs_read_bytes takes any content.
        if (!util::is_valid_utf8(*bytes)) return Err{"fs_read('" + p + "'): stream did not contain valid UTF-8"};
        return std::move(*bytes);
    });
}

HostResult<std::string> host_fs_read_bytes(std::string_view path) {
    return on_blocking_pool([p = std::string(path)]() -> HostResult<std::string> {
        auto bytes = read_bytes(p);
        if (!bytes.ok()) return Err{"fs_read_bytes('" + p + "'): " + bytes.error()};
        return util::base64_encode(*bytes);
    });
}

HostResult<std::vector<DirEntryName>> host_fs_list(std::string_view path) {
    return on_blocking_pool([p = std::string(path)]() -> HostResult<std::vector<DirEntryName>> {
        auto listed = platform::list_permitted_dir(p, script_rules());
        if (!listed) return Err{"fs_list('" + p + "'): " + guard_failure(listed.error(), false)};
        std::vector<DirEntryName> names;
        names.reserve(listed->size());
        // Names that are not valid UTF-8 are converted with loss, so such a name may not open the
        // file when passed back.
        for (auto& entry : *listed) names.push_back({util::to_utf8_lossy(entry.name), entry.is_dir});
        // Sorted by the bytes of the converted names, so the order does not depend on the file
        // system or locale; "B" comes before "a".
        std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return names;
    });
}

// Gives other code the same resolution that the writes use, including its creation of the parent
// directories.
HostResult<fs::path> resolve_write_path(const ScriptCallContext& ctx, std::string_view path) {
    return on_blocking_pool([&] { return resolve_write_path_now(ctx, path); });
}

HostResult<void> host_fs_write(const ScriptCallContext& ctx, std::string_view path, std::string_view content) {
    return on_blocking_pool([&] { return write_inside(ctx, path, content, "fs_write"); });
}

HostResult<void> host_fs_write_bytes(const ScriptCallContext& ctx, std::string_view path, std::string_view base64) {
    // Decoded before the job starts, so bad base64 fails before any directory is created.
    auto bytes = decode_script_base64(base64);
    if (!bytes.ok()) return Err{"fs_write_bytes('" + std::string(path) + "'): invalid base64: " + bytes.error()};
    return on_blocking_pool([&] { return write_inside(ctx, path, *bytes, "fs_write_bytes"); });
}

}  // namespace corvane::script_engine
