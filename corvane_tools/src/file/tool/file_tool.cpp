/*
 * Sends the user a file whose bytes come from one of several places named in the call: inline
 * text, JSON data, a path, the session's scratch folder, the state store or an earlier tool
 * result. execute checks the name, has gather fetch the bytes, applies the size limit and wraps
 * them as one base64 file block. Files on disk are read through the path guard. FileTool hands
 * this blocking work to run_blocking; without a caller context only content, data and path can
 * supply the bytes.
 */
#include "corvane_tools/file/file_tool.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "corvane/api/block.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/state_store/state_backend.hpp"
#include "corvane/util/base64.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tessfold/safe_join.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/util/sorted_json.hpp"
#include "util/json_member.hpp"

namespace corvane::tools::file_tool {
namespace {

// Keys are sorted, so equal values give equal text. Invalid UTF-8 is replaced, where the default
// handler of dump would throw.
std::string pretty(const Json& value) { return sorted_json(value).dump(2, ' ', false, Json::error_handler_t::replace); }

// A missing member, a value that is no string and a blank string all give the same empty result.
std::optional<std::string> trimmed_text(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    std::string_view t = util::trim_unicode(value->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// What a read of a file on disk gives: its bytes, or the failure text (the
// size limit checked before the bytes are held).
struct Bytes {
    std::string data;
    // The file's size when it exceeded the limit; data is then empty.
    std::optional<std::uint64_t> too_large;
};
using BytesResult = Result<Bytes, std::string>;

// What the guard gave for a file the call names: its bytes, or the failure
// text naming `what` and `shown`.
BytesResult guarded_bytes(Result<std::string, platform::GuardedReadError> read, const std::string& what,
                          const std::string& shown) {
    // A file that is too large is passed on as a value, not as an error, so that execute words the
    // refusal the same way as for inline content.
    if (read) return Bytes{std::move(*read), std::nullopt};
    if (read.error().too_large) return Bytes{{}, read.error().too_large};
    if (read.error().refused)
        return Err{"cannot read " + what + " '" + shown + "': not readable by tools: " + read.error().message};
    return Err{"cannot read " + what + " '" + shown + "': " + read.error().message};
}

// A file the call names: only what the rules let tools read.
BytesResult read_permitted(const FileToolConfig& config, const std::string& path) {
    const auto reach = tool_reach();
    // Directories from the record are applied on top of the reach's file rules; a record without
    // the key uses those rules as they are.
    const platform::PathRules rules = config.allowed_directories
                                          ? reach->files.with_allowed(*config.allowed_directories)
                                          : reach->files;
    return guarded_bytes(platform::read_permitted_file(path, rules, config.max_bytes), "file", path);
}

// A file of the session's scratch folder the call names: only below it,
// opened by the same guard.
BytesResult read_scratch(const std::filesystem::path& temp_dir, const std::filesystem::path& joined,
                         std::uint64_t max_bytes, const std::string& name) {
    // The rules are made for the scratch folder alone, so the record's allowed_directories play no
    // part here.
    const platform::PathRules rules = tool_reach()->files.scratch(temp_dir);
    return guarded_bytes(platform::read_permitted_file(joined.string(), rules, max_bytes), "temp file", name);
}

// The first usable member wins, in the order content, data, path, temp, state, source, and the
// others are ignored: a call with both content and path sends the content. A content or path that
// is no string is passed over, as is a null data, temp or state.
BytesResult gather(const FileToolConfig& config, const ToolContext* ctx, const Json& input) {
    // An empty string is valid content and gives a file of 0 bytes.
    if (const Json* content = json_member(input, "content"); content && content->is_string())
        return Bytes{content->get<std::string>(), std::nullopt};
    // The value is written as JSON even when it is a string, so "a" arrives with its quotes. To
    // send plain text a call uses content.
    if (const Json* data = json_member(input, "data"); data && !data->is_null()) return Bytes{pretty(*data), std::nullopt};
    if (const Json* path = json_member(input, "path"); path && path->is_string()) {
        const std::string trimmed(util::trim_unicode(path->get_ref<const std::string&>()));
        // A blank path is an error and does not fall through to the members below.
        if (trimmed.empty()) return Err{std::string("argument 'path' must not be empty")};
        return read_permitted(config, trimmed);
    }
    if (const Json* temp = json_member(input, "temp"); temp && !temp->is_null()) {
        // The context is null when the call came through FileTool::execute.
        if (!ctx) return Err{std::string("'temp' requires caller context (not in a session)")};
        if (!temp->is_object()) return Err{std::string("temp must be an object { name }")};
        auto name = trimmed_text(json_member(*temp, "name"));
        if (!name) return Err{std::string("temp.name is required")};
        if (!ctx->temp_dir) return Err{std::string("temp storage is not configured on this kernel")};
        auto joined = tessfold::safe_join(*ctx->temp_dir, *name);
        if (!joined) return Err{joined.error()};
        // The guard opens the joined path, while the failure text quotes the name the call gave.
        return read_scratch(*ctx->temp_dir, *joined, config.max_bytes, *name);
    }
    if (const Json* state = json_member(input, "state"); state && !state->is_null()) {
        if (!ctx) return Err{std::string("'state' requires caller context (not in a session)")};
        auto text = read_state(*ctx, *state);
        if (!text) return Err{text.error()};
        return Bytes{std::move(*text), std::nullopt};
    }
    if (const Json* source = json_member(input, "source")) {
        if (!ctx) return Err{std::string("'source' requires caller context (not in a session)")};
        auto text = read_source(*ctx, *source);
        if (!text) return Err{text.error()};
        return Bytes{std::move(*text), std::nullopt};
    }
    return Err{std::string("no file content — pass one of `content`, `data`, `path`, `state` or `source`")};
}

// A non-negative whole number; 0 for anything else.
std::uint64_t history_index(const Json* value) {
    // A missing index means 0, the most recent result.
    if (!value) return 0;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // Negative numbers become 0, so -3 selects the most recent result.
    if (value->is_number_integer()) return std::max<std::int64_t>(value->get<std::int64_t>(), 0);
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // The range test must come before the cast, because converting a double outside the
        // target's range is undefined; NaN fails it too. 2.0 gives 2, while 2.5 does not survive
        // the round trip and gives 0.
        if (d >= 0 && d < 1e18 && d == static_cast<double>(static_cast<std::uint64_t>(d))) return static_cast<std::uint64_t>(d);
    }
    return 0;
}

}  // namespace

// Follows a dotted path through nested objects and returns null when a step is missing. Pieces are
// trimmed and empty ones skipped, so "a. b..c" finds the same as "a.b.c", and an empty path gives
// the value itself. Arrays are not entered: "rows.0" finds nothing when rows is an array. The
// result points into the given value and is valid only as long as that value is.
const Json* lookup_path(const Json& value, std::string_view path) {
    const Json* at = &value;
    std::size_t start = 0;
    for (;;) {
        const auto dot = path.find('.', start);
        const std::string_view piece =
            util::trim_unicode(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (!piece.empty()) {
            if (!at->is_object()) return nullptr;
            auto it = at->find(piece);
            if (it == at->end()) return nullptr;
            at = &*it;
        }
        if (dot == std::string_view::npos) return at;
        start = dot + 1;
    }
}

// Strings go out as they are, without quotes; everything else becomes pretty JSON.
std::string value_text(const Json& value) { return value.is_string() ? value.get<std::string>() : pretty(value); }

// Reads one value from the state store as text. A scope given as a string is the only one
// searched; without one, each scope the context has an id for is a candidate.
Result<std::string, std::string> read_state(const ToolContext& ctx, const Json& state) {
    if (!state.is_object()) return Err{std::string("state must be an object { key, scope?, path? }")};
    auto key = trimmed_text(json_member(state, "key"));
    if (!key) return Err{std::string("state.key is required")};
    if (!ctx.state_store) return Err{std::string("state store is not configured on this kernel")};
    Json value;
    if (const Json* scope = json_member(state, "scope"); scope && scope->is_string()) {
        const std::string& name = scope->get_ref<const std::string&>();
        std::optional<StateScope> chosen;
        // A named scope needs its id in the context; a missing id is an error and does not lead to
        // another scope.
        if (name == "session") {
            if (!ctx.session_id) return Err{std::string("scope 'session' needs a session id")};
            chosen = StateScope{StateScope::Kind::Session, *ctx.session_id};
        } else if (name == "user") {
            if (!ctx.user_id) return Err{std::string("scope 'user' needs a user id")};
            chosen = StateScope{StateScope::Kind::User, *ctx.user_id};
        } else if (name == "agent") {
            if (!ctx.template_name) return Err{std::string("scope 'agent' needs an agent template")};
            chosen = StateScope{StateScope::Kind::Agent, *ctx.template_name};
        } else {
            return Err{"unknown scope '" + name + "' (user | session | agent)"};
        }
        auto got = ctx.state_store->get(*chosen, *key);
        if (!got) return Err{got.error()};
        // The store's answer has two layers: the outer one tells whether the lookup worked, the
        // inner one whether the key exists.
        if (!*got) return Err{"state key '" + *key + "' not found"};
        value = std::move(**got);
    } else {
        // The order user, session, agent is the one parameter_schema promises to the model, so the
        // two must change together. Scopes without an id are left out.
        std::vector<StateScope> candidates;
        if (ctx.user_id) candidates.push_back({StateScope::Kind::User, *ctx.user_id});
        if (ctx.session_id) candidates.push_back({StateScope::Kind::Session, *ctx.session_id});
        if (ctx.template_name) candidates.push_back({StateScope::Kind::Agent, *ctx.template_name});
        auto got = ctx.state_store->get_many(candidates, *key);
        if (!got) return Err{got.error()};
        if (!*got) return Err{"state key '" + *key + "' not found"};
        // The scope that held the key is dropped; only the value is used.
        value = std::move((*got)->second);
    }
    if (const Json* path = json_member(state, "path"); path && path->is_string()) {
        // The part points into the local value, so its text is made before the function returns.
        const Json* part = lookup_path(value, path->get_ref<const std::string&>());
        if (!part) return Err{"state path '" + path->get<std::string>() + "' not found"};
        return value_text(*part);
    }
    return value_text(value);
}

// Takes a value out of an earlier result of a named tool in the same session. Index 0 is the most
// recent result.
Result<std::string, std::string> read_source(const ToolContext& ctx, const Json& source) {
    if (!source.is_object()) return Err{std::string("source must be an object { tool, index?, field?, path? }")};
    const Json* tool = json_member(source, "tool");
    if (!tool || !tool->is_string()) return Err{std::string("source.tool is required")};
    if (!ctx.tool_history) return Err{std::string("tool composition is not available in this context")};
    if (!ctx.session_id) return Err{std::string("source requires a session context")};
    const std::uint64_t index = history_index(json_member(source, "index"));
    const std::string& name = tool->get_ref<const std::string&>();
    // Reaching a given index takes index + 1 records: index 2 asks for 3. An index at or beyond
    // kPerSession asks for kPerSession + 1 instead, which keeps the count bounded and the addition
    // from overflowing for a huge index.
    const std::size_t wanted = index >= ToolResultHistory::kPerSession ? ToolResultHistory::kPerSession + 1
                                                                       : static_cast<std::size_t>(index) + 1;
    auto records = ctx.tool_history->query(*ctx.session_id, name, wanted);
    // Covers both a tool without any result and an index past the oldest one, and guards the
    // element access below.
    if (index >= records.size())
        return Err{fmt::format("no result #{} for tool '{}' in session '{}'", index, name, *ctx.session_id)};
    // A reference into records, which must stay alive until the value has been copied out.
    const ToolResult& result = records[static_cast<std::size_t>(index)].result;
    Json value;
    const Json* field = json_member(source, "field");
    if (!field || !field->is_string()) {
        // With no field named, the structured data is preferred, then the visual, then the plain
        // content.
        value = result.data ? *result.data : result.visual ? *result.visual : Json(result.content);
    } else {
        const std::string& f = field->get_ref<const std::string&>();
        if (f == "content") {
            value = result.content;
        } else if (f == "data") {
            // A field asked for by name must be present; there is no fallback to another one as in
            // the case without a field.
            if (!result.data) return Err{std::string("source tool returned no data")};
            value = *result.data;
        } else if (f == "visual") {
            if (!result.visual) return Err{std::string("source tool returned no visual")};
            value = *result.visual;
        } else {
            return Err{"unknown source.field '" + f + "' (use \"content\", \"data\" or \"visual\")"};
        }
    }
    if (const Json* path = json_member(source, "path"); path && path->is_string()) {
        const Json* part = lookup_path(value, path->get_ref<const std::string&>());
        if (!part) return Err{"source path '" + path->get<std::string>() + "' not found"};
        return value_text(*part);
    }
    return value_text(value);
}

// Gives an error, an empty optional for a file of another kind, or the record. The kind is checked
// first so that foreign files do not reach the record reader.
Result<std::optional<FileToolConfig>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (parsed->kind != std::optional<std::string>("file_tool")) return std::optional<FileToolConfig>();
    auto config = read_file_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->name)) return Err{std::string("file_tool requires a non-empty 'name'")};
    return std::optional<FileToolConfig>(std::move(*config));
}

Result<std::optional<FileToolConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

Json parameter_schema() {
    auto prop = [](const char* type, const char* description) {
        Json p{{"description", description}};
        // Without a type the property accepts any JSON value, which is what data needs.
        if (type) p["type"] = type;
        return p;
    };
    Json properties{
        {"content", prop("string", "File content as a plain string (markdown, HTML, CSV, JSON text, ...).")},
        {"data", prop(nullptr, "Any JSON value — serialized into the file (pretty JSON). Alternative to `content`.")},
        {"mime", prop("string", "MIME type (optional; inferred from the filename extension).")},
        {"name", prop("string", "Download filename, e.g. report.html or export.csv.")},
        {"path", prop("string", "Read bytes from a local file path (optional, when you can write files).")},
        {"source", prop("object", "Reference a prior tool result in this session: { tool, index, field, path }. "
                                  "field: content (default) / data / visual; index: 0 = most recent; path: optional "
                                  "dot-path into the extracted data.")},
        {"state", prop("object", "Read a value from the kernel state store: { key, scope?, path? }. scope: "
                                 "session/user/agent (default: resolve user -> session -> agent); path: optional "
                                 "dot-path into the value.")},
        {"temp", prop("object", "Read a file another tool wrote into this session's scratch dir: { name }. name must "
                                "be a bare file name.")},
    };
    // Only name is required, because the content members are alternatives. That one of them is
    // present is checked by gather when the call runs.
    return sorted_json(Json{{"properties", properties}, {"required", Json::array({"name"})}, {"type", "object"}});
}

ToolDefinition definition(const FileToolConfig& config) {
    ToolDefinition def;
    def.name = config.name;
    def.description = config.description;
    // A schema in the record replaces the built-in one as a whole, and only when it is an object.
    def.parameters = config.parameters.is_object() ? config.parameters : parameter_schema();
    def.ui = config.ui;
    return def;
}

ToolResult execute(const FileToolConfig& config, const ToolContext* ctx, const Json& input) {
    auto fail = [](const std::string& message) { return ToolResult::failure("Error: " + message); };
    // The name is checked before anything is read, so a call without one touches no file or store.
    auto name = trimmed_text(json_member(input, "name"));
    if (!name) return fail("argument 'name' (download filename) is required");
    // The extension is consulted when the call gives no MIME type or a blank one.
    const std::string mime = trimmed_text(json_member(input, "mime")).value_or(mime_for_extension(*name));
    auto bytes = gather(config, ctx, input);
    if (!bytes) return fail(bytes.error());
    // One check serves both cases: the size the guard reported for a file it did not hand over,
    // and the length of bytes already held. With max_bytes 1000, 1000 bytes pass and 1001 are
    // refused.
    const std::uint64_t size = bytes->too_large ? *bytes->too_large : bytes->data.size();
    if (size > config.max_bytes)
        return fail(fmt::format("file is too large ({} bytes > {} max_bytes)", size, config.max_bytes));
    ToolResult result = ToolResult::ok(fmt::format("File '{}' ({} bytes, {}) sent to the user.", *name, size, mime));
    // The limit and the reported size count raw bytes; base64 turns every 3 bytes into 4
    // characters, so the block is about a third larger.
    api::Block block{api::Block::File{*name, mime, util::base64_encode(bytes->data)}};
    // The visual is an array even though it holds a single block.
    result.visual = Json::array({block.serialize()});
    return result;
}

boost::asio::awaitable<ToolResult> FileTool::execute(Json args) {
    auto config = config_;
    // The work owns its copies of config and arguments, so it does not refer back to the handler.
    // The qualified name is needed because the member execute hides the free function.
    auto work = [config, args = std::move(args)] { return file_tool::execute(*config, nullptr, args); };
    co_return co_await platform::run_blocking(std::move(work));
}

boost::asio::awaitable<ToolResult> FileTool::execute_in_context(ToolContext ctx, Json args, ProgressSink) {
    auto config = config_;
    // The context is moved into the closure and the pointer refers to that copy, so it stays valid
    // while the work runs.
    auto work = [config, ctx = std::move(ctx), args = std::move(args)] { return file_tool::execute(*config, &ctx, args); };
    co_return co_await platform::run_blocking(std::move(work));
}

}  // namespace corvane::tools::file_tool
