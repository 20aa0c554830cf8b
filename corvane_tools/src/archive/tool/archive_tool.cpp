// The archive tool's construction, definition, archive cache, dispatch and
// output text.
#include "corvane_tools/archive/archive_tool.hpp"

#include <array>
#include <map>
#include <shared_mutex>

#include <fmt/format.h>

#include "corvane/jinja/context.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/random_access_file.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/util/sorted_json.hpp"

namespace corvane::tools::archive_tool {
namespace {

using Stamps = std::array<std::optional<platform::FileStamp>, 3>;

// What tells whether the archive's files are still the ones opened.
Stamps stamps_of(const std::string& dir) {
    const std::filesystem::path d(dir);
    return {platform::file_stamp(d / "meta.json"), platform::file_stamp(d / "terms.bin"),
            platform::file_stamp(d / "docs.bin")};
}

// A reader together with the stamps taken before it was opened; it is served only while the files
// still have those stamps.
struct CacheEntry {
    archive::ArchiveReaderPtr reader;
    Stamps stamps;
};

// Opened archives by resolved directory. An archive rebuilt or rewritten
// on disk is opened anew at its next look-up; calls still running keep the
// reader they have.
struct ArchiveCache {
    // Guards `entries`: shared for look-ups, exclusive for storing.
    std::shared_mutex mu;
    std::map<std::string, CacheEntry> entries;
};

ArchiveCache& archive_cache() {
    // Built at the first call, which the language makes safe when several threads arrive together.
    static ArchiveCache cache;
    return cache;
}

}  // namespace

// Gives different spellings of one directory the same text, and so the same cache entry. A path
// that cannot be made canonical is used as given.
std::string resolve_path(const std::string& path) {
    auto canonical = platform::canonical_path(path);
    const std::string text = canonical ? canonical->string() : path;
    return util::to_utf8_lossy(text);
}

Result<archive::ArchiveReaderPtr, std::string> cached_index(const std::string& resolved) {
    const std::string key = resolve_path(resolved);
    // Taken before opening on purpose. If a file changes during the opening, the entry carries the
    // older stamps and the next look-up opens the archive again; stamps taken afterwards could tie
    // old contents to the new files.
    const Stamps now = stamps_of(key);
    auto& cache = archive_cache();
    {
        // The block ends this lock before the exclusive one is taken; asking for that while still
        // holding the shared lock would deadlock.
        std::shared_lock lock(cache.mu);
        if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.stamps == now)
            return it->second.reader;
    }
    // Opened with no lock held, so look-ups of other archives need not wait for the file work. Two
    // callers may therefore open the same archive at once.
    auto opened = archive::open_index(key);
    if (!opened) return Err{opened.error()};
    std::unique_lock lock(cache.mu);
    auto it = cache.entries.find(key);
    // Another caller may have stored the same state in the meantime. Its reader is returned and
    // the one just opened is dropped, so both share one.
    if (it != cache.entries.end() && it->second.stamps == now) return it->second.reader;
    // Has to come before the move below, which empties `*opened`.
    log::info(kLogTarget, fmt::format("Opened archive at {}: {} docs", key, (*opened)->meta.doc_count));
    archive::ArchiveReaderPtr reader = std::move(*opened);
    cache.entries[key] = CacheEntry{reader, now};
    return reader;
}

Result<archive::ArchiveReaderPtr, ToolResult> index_or_error(const std::string& resolved) {
    auto reader = cached_index(resolved);
    if (!reader) return Err{ToolResult::failure("Archive error: " + reader.error())};
    return std::move(*reader);
}

// Has three outcomes: an error, an empty optional for a file of another kind, or a tool ready to
// use. A file that names no kind is read as an archive tool.
Result<std::optional<ArchiveTool>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (parsed->kind && *parsed->kind != "archive_tool") return std::optional<ArchiveTool>();
    auto config = read_archive_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    ArchiveTool tool;
    tool.path = resolve_path(config->archive.path);
    // Opening here makes a missing or broken archive fail when the tool is loaded, not at its
    // first call. The reader stays in the cache and is not stored in the tool.
    if (auto reader = cached_index(tool.path); !reader) return Err{reader.error()};
    tool.config = std::move(*config);
    tool.env = jinja::EnvironmentBuilder().build();
    return std::optional<ArchiveTool>(std::move(tool));
}

Result<std::optional<ArchiveTool>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const ArchiveTool& tool) {
    ToolDefinition def;
    def.name = tool.config.name;
    def.description = tool.config.description;
    def.parameters = tool.config.parameters;
    if (tool.config.ui) def.ui = corvane::config::json_value(*tool.config.ui);
    return def;
}

// Adds a "_display" text to the result when the tool configures an output. A context that cannot
// be converted or a template that fails to render is not reported: the plain sorted result is
// returned.
std::string render_output(const ArchiveTool& tool, const Json& result, const Json& context) {
    const Json sorted = sorted_json(result);
    if (!tool.config.output) return to_json_text(sorted);
    // The template is the JSON text of the configured output, so expressions inside its strings
    // are rendered in place. It sees the variables of `context`, not the result, unless the caller
    // put the result there.
    const std::string source = to_json_text(sorted_json(*tool.config.output));
    auto variables = jinja::Context::from_json(context);
    if (!variables) return to_json_text(sorted);
    auto rendered = tool.env->render(source, *variables);
    if (!rendered) return to_json_text(sorted);
    Json with_display = sorted;
    with_display["_display"] = std::move(*rendered);
    // Sorted again because "_display" was added after the first sort.
    return to_json_text(sorted_json(with_display));
}

// The mode comes from the tool's configuration, not from the arguments of the call. Both search
// modes share one function, and the flag asks for grouping.
ToolResult execute(const ArchiveTool& tool, const Json& args) {
    const std::string& mode = tool.config.mode;
    if (mode == "search") return search(tool, args, false);
    if (mode == "search_grouped") return search(tool, args, true);
    if (mode == "lookup") return lookup(tool, args);
    if (mode == "outline") return outline(tool, args);
    if (mode == "read_chunks") return read_chunks(tool, args);
    return ToolResult::failure("Unknown archive mode: " + mode);
}

boost::asio::awaitable<ToolResult> ArchiveToolHandler::execute(Json args) {
    auto tool = tool_;
    // The work owns the arguments and its own copy of the tool pointer, so it does not reach back
    // into the handler while it runs. The qualified name is needed because plain `execute` would
    // find this member function.
    auto work = [tool, args = std::move(args)] { return archive_tool::execute(*tool, args); };
    co_return co_await platform::run_blocking(std::move(work));
}

}  // namespace corvane::tools::archive_tool
