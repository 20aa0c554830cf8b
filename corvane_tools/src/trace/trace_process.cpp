// The trace tool's `process` operation: the per-process JSONL trace files,
// listed, or the filtered events of one of them.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "corvane/config/text_file.hpp"
#include "corvane/jsonl_logger/trace_files.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/trace/trace_process.hpp"

namespace corvane::tools::trace_tool {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "process-";
constexpr std::string_view kSuffix = ".jsonl";

// Splits on newlines and drops one trailing carriage return per line. A final newline yields an
// extra empty line, so "a\r\nb\n" gives "a", "b" and "". The views point into the text, which must
// outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::string file_name_text(const fs::path& path) { return util::to_utf8_lossy(path.filename().string()); }

// Local time with whole seconds and a numeric offset, as 2026-01-01T12:00:00+03:00.
std::string local_rfc3339(fs::file_time_type when) {
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it becomes a time_t.
    const auto system = std::chrono::file_clock::to_sys(when);
    const std::time_t t = std::chrono::system_clock::to_time_t(system);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return "?";
    char buf[64];
    const std::size_t len = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
    // strftime returns 0 when the buffer is too small. The split below takes the last two
    // characters as the minutes of the offset, so it needs at least the five of "+0300".
    if (len < 5) return "?";
    // "+0300" becomes "+03:00".
    std::string out(buf, len - 2);
    out.push_back(':');
    out.push_back(buf[len - 2]);
    out.push_back(buf[len - 1]);
    return out;
}

// Must not be called with the All scope: std::get would throw, as the variant then holds no user.
// Both callers test for All first.
Result<std::set<std::string>, std::string> visible_set(const TraceToolConfig& config, const VisibilityScope& scope) {
    if (const auto* t = std::get_if<VisibilityScope::Templates>(&scope.value)) return sessions_for_templates(config, t->names);
    return sessions_for_user(config, std::get<VisibilityScope::User>(scope.value).id);
}

// Runs a query whose first column is a text and gathers the distinct values. The values fill the
// "?" marks in order, and rows that do not read are left out.
Result<std::set<std::string>, std::string> prefixes(const TraceToolConfig& config, const std::string& sql,
                                                    const std::vector<std::string>& values) {
    auto db = open_event_store(config);
    if (!db) return Err{std::move(db.error())};
    return duckdb::locked(**db, [&](duckdb::Connection& conn) -> Result<std::set<std::string>, std::string> {
        duckdb::Params params;
        for (const auto& v : values) params.emplace_back(v);
        auto result = conn.query(sql, params);
        if (!result) return Err{std::move(result.error())};
        std::set<std::string> out;
        while (result->next()) {
            if (auto p = result->text(0)) out.insert(std::move(*p));
        }
        return out;
    });
}

// One process in the listing, possibly made of several files. The name is that of the first file
// found and serves to recover the pid; the size is the sum over the files whose size could be
// read.
struct Listed {
    std::string name;
    std::uintmax_t size = 0;
    std::optional<fs::file_time_type> written;  // the latest of its files
    std::vector<fs::path> paths;                 // in the order of its lines
};

Result<std::string, std::string> listing(const TraceToolConfig& config, const VisibilityScope& scope) {
    std::error_code ec;
    // Opened just to learn whether the folder can be read, and why not; the files themselves come
    // from all_trace_files.
    fs::directory_iterator probe(config.jsonl_dir, ec);
    if (ec) return Err{read_failure(config.jsonl_dir, ec.message())};
    // A process's files (an old flat one, then one per day folder it wrote
    // in) make one entry.
    std::vector<Listed> entries;
    std::map<std::string, std::size_t> index;
    for (auto& file : jsonl::all_trace_files(config.jsonl_dir)) {
        const std::string name = file_name_text(file.path);
        if (!is_process_trace_file(name)) continue;
        // entries.size() is the position the next entry will get. For a pid seen before,
        // try_emplace keeps the old position and the file joins that entry.
        auto [it, fresh] = index.try_emplace(file.pid, entries.size());
        if (fresh) entries.push_back(Listed{name, 0, std::nullopt, {}});
        // Taken after the push_back, which may move the entries and would leave an earlier
        // reference dangling.
        Listed& l = entries[it->second];
        l.paths.push_back(file.path);
        std::error_code e2;
        const auto size = fs::file_size(file.path, e2);
        // A file whose size or time cannot be read stays in the listing and just adds nothing to
        // that figure.
        if (!e2) l.size += size;
        const auto written = fs::last_write_time(file.path, e2);
        if (!e2 && (!l.written || written > *l.written)) l.written = written;
    }
    // Entries outside the scope are removed before the file contents are read below, and before
    // the count in the heading is made.
    if (!std::holds_alternative<VisibilityScope::All>(scope.value)) {
        auto visible = visible_set(config, scope);
        if (!visible) return Err{std::move(visible.error())};
        std::erase_if(entries, [&](const Listed& l) { return !trace_file_visible(*visible, l.name); });
    }
    // Newest first, with entries of unknown time at the end. Two unknown times compare as equal,
    // which keeps the ordering valid for the sort and leaves them in the order they were found.
    std::stable_sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
        if (a.written && b.written) return *a.written > *b.written;
        return a.written.has_value() && !b.written.has_value();
    });
    std::string text = std::to_string(entries.size()) + " process trace file(s) (newest first):\n";
    for (const auto& l : entries) {
        std::string first;
        std::string last;
        // Paths are in the order of the process's lines, so the first summary met is its earliest
        // and the last one overwritten is its latest. Files that cannot be read and lines without
        // a summary are passed over.
        for (const auto& path : l.paths) {
            if (auto content = config::read_text_file(path)) {
                for (auto line : lines_of(*content)) {
                    if (auto s = trace_line_summary(line)) {
                        if (first.empty()) first = *s;
                        last = *s;
                    }
                }
            }
        }
        text += trace_file_pid(l.name) + "\t" + std::to_string(l.size) + " bytes\t" +
                (l.written ? local_rfc3339(*l.written) : std::string("?")) + "\tfirst: " + first + "\tlast: " + last +
                "\n";
    }
    if (entries.empty()) text += "No process trace files yet.";
    return text;
}

Result<std::string, std::string> one_file(const TraceToolConfig& config, const Json& args, const std::string& pid,
                                          const VisibilityScope& scope) {
    // The pid becomes part of a file name. Dots and slashes could make it point outside the trace
    // folder, so they are refused before a path is built from it.
    if (pid.find_first_of("./\\") != std::string::npos) return Err{"invalid pid: " + pid};
    if (!std::holds_alternative<VisibilityScope::All>(scope.value)) {
        auto visible = visible_set(config, scope);
        if (!visible) return Err{std::move(visible.error())};
        // The set holds the first eight characters of each pid, so the pid asked for must be in
        // that short form to be found.
        if (!visible->count(pid)) {
            return Err{std::string(std::holds_alternative<VisibilityScope::Templates>(scope.value)
                                       ? "access denied: process is outside your visibility scope"
                                       : "access denied: process belongs to a different user")};
        }
    }
    // Used for the error text alone; the files that are read come from trace_files_of.
    const fs::path file = fs::path(config.jsonl_dir) / jsonl::file_name(pid);
    // The old flat file, then the day folders' ones.
    const auto files = jsonl::trace_files_of(config.jsonl_dir, pid);
    if (files.empty()) {
        return Err{"no trace file " + file.string() + " for process " + pid +
                   " \u2014 call trace_process without pid to list available files"};
    }
    const auto event_type = string_arg(args, "event_type");
    const auto search = string_arg(args, "search");
    const Json* tokens = args.is_object() && args.contains("include_tokens") ? &args.at("include_tokens") : nullptr;
    // Just a JSON true switches tokens on; a text "true" or a number does not.
    const bool include_tokens = tokens && tokens->is_boolean() && tokens->get<bool>();
    const std::uint64_t limit = process_limit(args);
    const std::string wanted = search ? util::unicode_lower(*search) : std::string();
    std::string content;
    std::string names;
    for (const auto& path : files) {
        auto read = config::read_text_file(path);
        if (!read) return Err{read_failure(path.string(), read.error().message)};
        // Without this newline, a file that ends in the middle of a line would have its last event
        // glued to the first event of the next file, and neither would parse.
        if (!content.empty() && content.back() != '\n') content.push_back('\n');
        content += *read;
        names += (names.empty() ? "" : ", ") + path.string();
    }
    // Counts every line that passes the filters, while the list below stops at the limit. With 250
    // matches and the default limit of 100 the result shows 100 and reports 150 more.
    std::uint64_t matches = 0;
    std::vector<std::string> taken;
    for (auto raw : lines_of(content)) {
        const std::string_view line = util::trim_unicode(raw);
        if (line.empty()) continue;
        auto read = read_json(line);
        // Lines that are not valid JSON, such as one cut off in writing, are skipped silently.
        // Valid JSON without a text type is kept under the kind "?".
        if (!read) continue;
        const Json& parsed = *read;
        const Json* type = parsed.is_object() && parsed.contains("type") ? &parsed.at("type") : nullptr;
        const std::string kind = type && type->is_string() ? type->get<std::string>() : "?";
        // Tested before the event type, so asking for the type "token" still needs include_tokens.
        if (!include_tokens && kind == "token") continue;
        if (event_type && kind != *event_type) continue;
        // The search runs over the whole raw line in lower case, so it also matches member names
        // and not just values.
        if (search && util::unicode_lower(line).find(wanted) == std::string::npos) continue;
        ++matches;
        if (taken.size() < limit) {
            const Json* ts = parsed.is_object() && parsed.contains("timestamp") ? &parsed.at("timestamp") : nullptr;
            taken.push_back("[" + (ts && ts->is_string() ? ts->get<std::string>() : std::string("?")) + "] " + kind +
                            " " + truncate_chars(line, 400));
        }
    }
    std::string text = std::to_string(matches) + " event(s) in " + names + " (showing " +
                       std::to_string(taken.size()) + "):\n";
    for (const auto& t : taken) text += t + "\n";
    if (matches > taken.size()) {
        text += "\u2026 " + std::to_string(matches - taken.size()) + " more matched. Narrow the search or raise limit.\n";
    }
    return text;
}

}  // namespace

bool is_process_trace_file(std::string_view name) {
    return name.size() > 7 && name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

// Strips the prefix and suffix: "process-1a2b3c4d.jsonl" has 22 characters, and 22 - 8 - 6 leaves
// the eight of "1a2b3c4d". Any other name comes back unchanged. The length test keeps the
// subtraction from wrapping around.
std::string trace_file_pid(std::string_view name) {
    if (name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix)) {
        return std::string(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    }
    return std::string(name);
}

// Compares the whole pid of the file name with the set, so the set must hold pids in the form the
// file names use.
bool trace_file_visible(const std::set<std::string>& visible, std::string_view name) {
    return visible.count(trace_file_pid(name)) > 0;
}

// Gives nothing unless the line is a JSON object whose timestamp and type are both texts. A
// summary is therefore never empty, which listing() relies on when it tests whether it already has
// a first one.
std::optional<std::string> trace_line_summary(std::string_view line) {
    auto read = read_json(util::trim_unicode(line));
    if (!read || !read->is_object()) return std::nullopt;
    const Json& parsed = *read;
    auto ts = parsed.find("timestamp");
    auto type = parsed.find("type");
    if (ts == parsed.end() || type == parsed.end() || !ts->is_string() || !type->is_string()) return std::nullopt;
    return "[" + ts->get<std::string>() + "] " + type->get<std::string>();
}

std::uint64_t process_limit(const Json& args) { return count_arg(args, "limit", 100, 1000); }

std::string read_failure(const std::string& path, const std::string& error) { return "cannot read " + path + ": " + error; }

Result<std::set<std::string>, std::string> sessions_for_user(const TraceToolConfig& config, const std::string& user_id) {
    // The pid is cut to eight characters because the result is compared with the pids in trace
    // file names.
    return prefixes(config, "SELECT DISTINCT substr(pid, 1, 8) FROM session_history WHERE user_id = ?", {user_id});
}

// Needs at least one name, since an empty list would give IN (); derive_scope makes a template
// scope only when it has found a name.
Result<std::set<std::string>, std::string> sessions_for_templates(const TraceToolConfig& config,
                                                                  const std::vector<std::string>& names) {
    std::string marks;
    for (std::size_t i = 0; i < names.size(); ++i) marks += i == 0 ? "?" : ", ?";
    return prefixes(config, "SELECT DISTINCT substr(pid, 1, 8) FROM session_history WHERE template IN (" + marks + ")",
                    names);
}

// Without a pid, or with a blank one, lists the files; otherwise shows the events of that process.
// The result is text alone, with no structured data.
Result<Outcome, std::string> process(const TraceToolConfig& config, const Json& args, const VisibilityScope& scope) {
    std::error_code ec;
    if (!fs::is_directory(config.jsonl_dir, ec)) {
        return Err{"no trace directory at " + config.jsonl_dir + " \u2014 nothing logged yet"};
    }
    const auto pid = string_arg(args, "pid");
    auto text = pid ? one_file(config, args, *pid, scope) : listing(config, scope);
    if (!text) return Err{std::move(text.error())};
    return Outcome{std::move(*text), std::nullopt};
}

}  // namespace corvane::tools::trace_tool
