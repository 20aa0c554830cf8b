// The pages of the operator's guide say what the code does: a copy of an
// example file in a page is that file, and a table of keys (marked with
// "<!-- keys: Name -->") names exactly the keys of that structure, each with
// the default the structure gives it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "brenlow/bench/bench_file.hpp"
#include "brenlow/email/settings.hpp"
#include "brenlow/monitor/monitors_file.hpp"
#include "brenlow/outbound/sink_records.hpp"
#include "brenlow/pages/demo_config.hpp"
#include "brenlow/site/site_config.hpp"
#include "brenlow/startup/server_sections.hpp"
#include "brenlow/telegram/settings.hpp"
#include "brenlow/vk/settings.hpp"
#include "brenlow/workflow/definition.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/config/budget_config.hpp"
#include "corvane/config/write.hpp"
#include "corvane/hooks/escalate_config.hpp"
#include "corvane/hooks/faq_cache_config.hpp"
#include "corvane/hooks/inject_config.hpp"
#include "corvane/hooks/memory_config.hpp"
#include "corvane/hooks/script_hook_config.hpp"
#include "corvane/route/route_config.hpp"
#include "corvane/server_config/cron_job.hpp"
#include "corvane/server_config/server_config.hpp"
#include "corvane_tools/archive/archive_tool_config.hpp"
#include "corvane_tools/browser/browser_tool_config.hpp"
#include "corvane_tools/dll/dll_tool_config.hpp"
#include "corvane_tools/duckdb/duckdb_tool_config.hpp"
#include "corvane_tools/email/email_tool_config.hpp"
#include "corvane_tools/file/file_tool_config.hpp"
#include "corvane_tools/geo/geo_config.hpp"
#include "corvane_tools/json_tool/json_tool_config.hpp"
#include "corvane_tools/mailer/smtp_config.hpp"
#include "corvane_tools/pagedrift/pagedrift_config.hpp"
#include "corvane_tools/pdf/pdf_tool_config.hpp"
#include "corvane_tools/rss/rss_tool_config.hpp"
#include "corvane_tools/script/script_tool_config.hpp"
#include "corvane_tools/shell/shell_tool_config.hpp"
#include "corvane_tools/sql/sql_tool_config.hpp"
#include "corvane_tools/state/state_tool_config.hpp"
#include "corvane_tools/subagent/subagent_tool_config.hpp"
#include "corvane_tools/tessfold/tessfold_config.hpp"
#include "corvane_tools/trace/trace_tool_config.hpp"
#include "corvane_tools/visual/chart_tool_config.hpp"
#include "corvane_tools/visual/table_tool_config.hpp"
#include "corvane_tools/visual/visualize_tool_config.hpp"
#include "corvane_tools/vk/vk_tool_config.hpp"
#include "corvane_tools/workflow/workflow_tool_config.hpp"
#include "docs/docs_support.hpp"

using namespace brenlow::testkit::docs;
namespace fs = std::filesystem;
using corvane::Json;

namespace {

// Gathers the Markdown files that both tests below walk. The filter looks at the whole path
// string, so a page in an "examples" folder at any depth is left out; both tests therefore see the
// same set of pages.
std::vector<fs::path> guide_pages() {
    std::vector<fs::path> out;
    for (const auto& p : files_below(docs_dir()))
        if (p.extension() == ".md" && p.string().find("/examples/") == std::string::npos) out.push_back(p);
    return out;
}

// Makes a default-constructed T and serialises it, so the keys and values a table is held to come
// from the structure itself and follow it when a member or its default changes. T must be
// default-constructible and known to to_json.
template <class T>
Json defaults() {
    return corvane::config::to_json(T{});
}

// The structures a table may describe, by the name its marker gives.
const std::map<std::string, std::function<Json()>>& registry() {
    namespace c = corvane::config;
    namespace t = corvane::tools;
    namespace mon = brenlow::monitor;
    namespace site = brenlow::site;
    namespace ui = brenlow::pages;
    namespace wf = brenlow::workflow;
    // Built on the first call and kept for the rest of the run, so an iterator from one registry()
    // call may be compared with end() from another. The values are functions: a structure is
    // constructed only when a table asks for it. The key is the marker's spelling, which need not
    // be the type's name, as "CronSink::Webhook" shows for WebhookSink. A table with a new name
    // needs an entry here first.
    static const std::map<std::string, std::function<Json()>> all = {
        {"ServerConfig", defaults<c::ServerConfig>},
        {"ProviderConfig", defaults<c::ProviderConfig>},
        {"Pricing", defaults<corvane::Pricing>},
        {"KernelConfig", defaults<c::KernelConfig>},
        {"LoggingConfig", defaults<c::LoggingConfig>},
        {"AuthConfig", defaults<brenlow::identity::AuthConfig>},
        {"AdminTokenValue::Scoped", defaults<brenlow::identity::AdminTokenValue::Scoped>},
        {"AdminUserValue::Scoped", defaults<brenlow::identity::AdminUserValue::Scoped>},
        {"ProxyConfig", defaults<brenlow::proxy::ProxyConfig>},
        {"ToolsConfig", defaults<c::ToolsConfig>},
        {"InboundConfig", defaults<brenlow::plugin::InboundConfig>},
        {"WidgetConfig", defaults<brenlow::pages::WidgetConfig>},
        {"ChatConfig", defaults<brenlow::chat::ChatConfig>},
        {"FeedbackConfig", defaults<brenlow::admin::FeedbackConfig>},
        {"ListenerConfig", defaults<brenlow::listener::ListenerConfig>},
        {"RoutesConfig", defaults<brenlow::routes::RoutesConfig>},
        {"ScriptsConfig", defaults<brenlow::startup::ScriptsConfig>},
        {"CronConfig", defaults<brenlow::cron::CronConfig>},
        {"AgentConfig", defaults<c::AgentConfig>},
        {"BudgetConfig", defaults<c::BudgetConfig>},
        {"BudgetMessagesConfig", defaults<c::BudgetMessagesConfig>},
        {"BudgetGroupConfig", defaults<c::BudgetGroupConfig>},
        {"AgentBudgetOverride", defaults<c::AgentBudgetOverride>},
        {"BudgetsFile", defaults<c::BudgetsFile>},
        {"CronJobSpec", defaults<c::CronJobSpec>},
        {"CronSink::Webhook", defaults<brenlow::outbound::WebhookSink>},
        {"CronSink::Agent", defaults<brenlow::outbound::AgentSink>},
        {"SmtpConfig", defaults<corvane::tools::mailer::SmtpConfig>},
        {"TelegramConfig", defaults<brenlow::telegram::TelegramConfig>},
        {"VkConfig", defaults<brenlow::vk::VkConfig>},
        {"EmailConfig", defaults<brenlow::email::EmailConfig>},
        {"MonitorSpec", defaults<mon::MonitorSpec>},
        {"WorkflowSpec", defaults<wf::WorkflowSpec>},
        {"WorkflowTriggers", defaults<c::WorkflowTriggers>},
        {"AgentStep", defaults<wf::AgentStep>},
        {"ToolStep", defaults<wf::ToolStep>},
        {"ConditionStep", defaults<wf::ConditionStep>},
        {"ForEachStep", defaults<wf::ForEachStep>},
        {"BenchFile", defaults<brenlow::bench::BenchFile>},
        {"Scenario", defaults<brenlow::bench::Scenario>},
        {"Turn", defaults<brenlow::bench::Turn>},
        {"Assert", defaults<brenlow::bench::Assert>},
        {"SiteConfig", defaults<site::SiteConfig>},
        {"DemoTab", defaults<ui::DemoTab>},
        {"HttpRouteConfig", defaults<c::HttpRouteConfig>},
        {"StaticRouteConfig", defaults<c::StaticRouteConfig>},
        {"InjectConfig", defaults<c::InjectConfig>},
        {"InjectMessage", defaults<c::InjectMessage>},
        {"MemoryConfig", defaults<c::MemoryConfig>},
        {"MemoryStoreConfig", defaults<c::MemoryStoreConfig>},
        {"FaqCacheConfig", defaults<c::FaqCacheConfig>},
        {"StoreConfig", defaults<c::StoreConfig>},
        {"EscalateConfig", defaults<c::EscalateConfig>},
        {"ScriptHookConfig", defaults<c::ScriptHookConfig>},
        {"PagedriftConfig", defaults<t::PagedriftConfig>},
        {"FetchConfig", defaults<t::FetchConfig>},
        {"PaginationConfig", defaults<t::PaginationConfig>},
        {"Oauth2Config", defaults<t::Oauth2Config>},
        {"PdfToolConfig", defaults<t::PdfToolConfig>},
        {"PdfConfig", defaults<t::PdfConfig>},
        {"ArchiveToolConfig", defaults<t::ArchiveToolConfig>},
        {"ArchiveConfig", defaults<t::ArchiveConfig>},
        {"RssToolConfig", defaults<t::RssToolConfig>},
        {"JsonToolConfig", defaults<t::JsonToolConfig>},
        {"SearchSpec", defaults<t::SearchSpec>},
        {"TraceToolConfig", defaults<t::TraceToolConfig>},
        {"GeoConfig", defaults<t::GeoConfig>},
        {"ScriptToolConfig", defaults<t::ScriptToolConfig>},
        {"DllToolConfig", defaults<t::DllToolConfig>},
        {"StateToolConfig", defaults<t::StateToolConfig>},
        {"TableToolConfig", defaults<t::TableToolConfig>},
        {"ChartToolConfig", defaults<t::ChartToolConfig>},
        {"VisualizeToolConfig", defaults<t::VisualizeToolConfig>},
        {"SubagentToolConfig", defaults<t::SubagentToolConfig>},
        {"SubagentBudgetConfig", defaults<t::SubagentBudgetConfig>},
        {"EmailToolConfig", defaults<t::EmailToolConfig>},
        {"WorkflowToolConfig", defaults<t::WorkflowToolConfig>},
        {"DuckDbToolConfig", defaults<t::DuckDbToolConfig>},
        {"SqlToolConfig", defaults<t::SqlToolConfig>},
        {"BrowserToolConfig", defaults<t::BrowserToolConfig>},
        {"ShellToolConfig", defaults<t::ShellToolConfig>},
        {"TessfoldConfig", defaults<t::TessfoldConfig>},
        {"FileToolConfig", defaults<t::FileToolConfig>},
        {"VkToolConfig", defaults<t::VkToolConfig>},
    };
    return all;
}

// What stands between `prefix` and `suffix` when the line is exactly that,
// with no blank inside, or nothing.
std::optional<std::string> between(const std::string& line, std::string_view prefix, std::string_view suffix) {
    // The length test comes first so that prefix and suffix cannot overlap in a short line and the
    // subtraction below cannot wrap round. With "<=" an empty middle is refused too, so a returned
    // value has at least one character.
    if (line.size() <= prefix.size() + suffix.size() || !line.starts_with(prefix) || !line.ends_with(suffix))
        return std::nullopt;
    // For "<!-- keys: Turn -->" the line has 19 characters, the prefix 11 and the suffix 4, which
    // leaves the 4 characters from index 11, "Turn".
    std::string inner = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    if (inner.find_first_of(" \t") != std::string::npos) return std::nullopt;
    return inner;
}

// The text between the first two backticks of a cell, or nothing.
std::optional<std::string> backticked(const std::string& cell) {
    const auto open = cell.find('`');
    if (open == std::string::npos) return std::nullopt;
    // The search starts one past the opening backtick, or it would find the same one again. In
    // "`port` and more" open is 0 and close is 5, so the result is the 4 characters "port". Two
    // backticks side by side give an empty text, which is not the same as nothing.
    const auto close = cell.find('`', open + 1);
    if (close == std::string::npos) return std::nullopt;
    return cell.substr(open + 1, close - open - 1);
}

// Takes its own copy and strips spaces only, from both ends; a tab stays. A cell of nothing but
// spaces becomes empty.
std::string trimmed(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Whether the default column of a table agrees with the structure's default:
// `value` for a text, number or boolean; "empty" for an empty text, list or
// map; "—" for an absent value; "required" for a key without a default; "see
// …" for a nested structure; "built-in …" for a long built-in text.
std::string default_mismatch(const std::string& cell, const Json& value) {
    // Returns an empty text for agreement and otherwise the reason, which the caller prints. This
    // case is asked before the value is looked at, so a cell beginning with "required" passes
    // whatever the structure holds. The cells are tested by how they begin, so a remark may follow
    // the default.
    if (cell.starts_with("required")) return {};
    if (value.is_null()) return cell.starts_with("—") ? "" : "an absent value is written \"—\"";
    if (value.is_string()) {
        // A reference into value, so the text is not copied; it is valid only while value lives.
        const auto& s = value.get_ref<const std::string&>();
        if (s.empty()) return cell.starts_with("empty") ? "" : "an empty text is written \"empty\"";
        // "built-in" is accepted only for a text longer than 40 bytes. A shorter one, or a long
        // one whose cell does not use the word, must be quoted in full by the next line.
        if (s.size() > 40 && cell.starts_with("built-in")) return {};
        return cell.starts_with("`" + s + "`") ? "" : "the default is `" + s + "`";
    }
    // Empty containers have to be settled before the next test, which would ask for "see …" for an
    // empty list or map as well.
    if ((value.is_array() || value.is_object()) && value.empty())
        return cell.starts_with("empty") ? "" : "an empty list or map is written \"empty\"";
    if (value.is_object() || value.is_array()) return cell.starts_with("see ") ? "" : "a structure is written \"see …\"";
    // Numbers and booleans are compared in their JSON spelling: 8080 needs a cell beginning
    // "`8080`" and true one beginning "`true`". The closing backtick is part of the comparison, so
    // "`80801`" does not pass for 8080.
    return cell.starts_with("`" + value.dump() + "`") ? "" : "the default is `" + value.dump() + "`";
}

// One marked table as read from a page. The rows stay in page order and keep duplicates, which the
// comparison with the declared keys relies on to notice a key that is repeated or out of place.
struct Table {
    std::string page;
    std::string name;
    std::vector<std::pair<std::string, std::string>> rows;  // key, default cell
};

// Reads the tables out of the pages without judging them: a marker with an unknown name or no rows
// still yields a Table, and the test that uses it reports the failure.
std::vector<Table> key_tables() {
    std::vector<Table> out;
    for (const auto& page : guide_pages()) {
        const auto lines = lines_of(read_file(page));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto name = between(lines[i], "<!-- keys: ", " -->");
            if (!name) continue;
            Table table{page.filename().string(), *name, {}};
            // With the marker on line i, the header is i + 1, the separator i + 2 and the first
            // row i + 3, so the marker must stand directly above the header. A blank line between
            // them would make the separator count as a row. The table ends at the first line that
            // does not begin with a bar.
            std::size_t j = i + 3;  // past the header and its separator
            for (; j < lines.size() && lines[j].starts_with("|"); ++j) {
                std::vector<std::string> cells;
                std::string cell;
                // Starts at 1 to step over the leading bar, which also keeps the look back at k -
                // 1 inside the line. Each bar without a backslash before it closes a cell, so "|
                // `a` | `1` | text |" gives "`a`", "`1`" and "text". An escaped bar stays in its
                // cell together with its backslash, and text after the last bar is dropped.
                for (std::size_t k = 1; k < lines[j].size(); ++k) {
                    if (lines[j][k] == '|' && lines[j][k - 1] != '\\') {
                        cells.push_back(trimmed(cell));
                        cell.clear();
                    } else {
                        cell += lines[j][k];
                    }
                }
                if (cells.size() < 2) continue;
                // The key is the first column and the default the second; further columns are not
                // read. A key cell without backticks is taken as it stands, so it still appears in
                // the comparison instead of vanishing.
                table.rows.emplace_back(backticked(cells[0]).value_or(cells[0]), cells[1]);
            }
            // Pushed even with no rows, so that a marker with no table under it fails on its
            // missing keys.
            out.push_back(std::move(table));
        }
    }
    return out;
}

}  // namespace

TEST(DocsPages, ACopyOfAnExampleFileIsThatFile) {
    // A fenced block whose first line is a comment naming "docs/examples/…",
    // or that follows "<!-- file: docs/examples/… -->", is a copy of that
    // file. Every path in the guide is written from the repository root.
    // The "docs/examples/…" word a first line begins with after its comment mark.
    const auto first = [](const std::string& line) -> std::optional<std::string> {
        for (const std::string_view mark : {"# docs/examples/", "// docs/examples/"}) {
            if (!line.starts_with(mark)) continue;
            // The offset of "docs" in the line: the mark "# docs/examples/" has 16 characters and
            // the path part 14, so start is 2; for "//" it is 3.
            const auto start = mark.size() - std::string_view("docs/examples/").size();
            // The path ends at the first blank, so a remark may follow it on the line. Without a
            // blank, find_first_of gives npos, and the still huge count makes substr run to the
            // end of the line.
            return line.substr(start, line.find_first_of(" \t", start) - start);
        }
        return std::nullopt;
    };
    int copies = 0;
    for (const auto& page : guide_pages()) {
        const auto lines = lines_of(read_file(page));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].starts_with("```")) continue;
            std::string named;
            // A marker names the file only when it is on the line directly above the fence. It
            // takes precedence: the block's first line is consulted only while named is empty.
            if (i > 0)
                if (auto file = between(lines[i - 1], "<!-- file: ", " -->"); file && file->starts_with("docs/examples/"))
                    named = *file;
            // end becomes the index of the closing fence, or the number of lines if the block is
            // never closed; i + 1 < end then means that the block has at least one line.
            std::size_t end = i + 1;
            while (end < lines.size() && !lines[end].starts_with("```")) ++end;
            if (named.empty() && i + 1 < end)
                if (auto file = first(lines[i + 1])) named = *file;
            // A path from docs/ ("examples/…") would read as the repository's
            // own examples/ folder.
            for (const std::string_view mark : {"# examples/", "// examples/"}) {
                // Asked of every fenced block, including those that name no file, since a path
                // written this way would otherwise leave the block unchecked. Index i + 1 is line
                // i + 2 when counting from one.
                EXPECT_FALSE(i + 1 < end && lines[i + 1].starts_with(mark))
                    << page.filename() << " line " << i + 2 << ": write the path from the repository root";
            }
            if (!named.empty()) {
                std::string block;
                // The naming comment inside a block is compared too, so the example file must
                // itself begin with that line. Every line gets a newline, so a file whose last
                // line lacks one does not match.
                for (std::size_t k = i + 1; k < end; ++k) block += lines[k] + "\n";
                const fs::path file = source_dir() / named;
                // Ends the whole test when the file is absent, as there is nothing to compare
                // with. A differing copy is only an EXPECT, so one run lists all the copies that
                // differ up to that point.
                ASSERT_TRUE(fs::exists(file)) << page.filename() << " line " << i + 1 << " names " << named;
                EXPECT_EQ(block, read_file(file)) << page.filename() << " line " << i + 1 << ": the copy of " << named
                                                  << " differs from the file";
                ++copies;
            }
            // Continues from the closing fence, which the loop's own increment then steps over.
            // Without this the closing fence would be read as the opening of another block, and
            // the prose after it as the block's text.
            i = end;
        }
    }
    // Keeps the test from passing on nothing: if the pages were not found or the way of naming
    // files changed, the loop would compare few copies or none and report no error.
    EXPECT_GT(copies, 40);
}

TEST(DocsPages, KeyTablesNameEveryKeyWithItsDefault) {
    const auto tables = key_tables();
    // As with the copies above, too few tables means that the markers are no longer recognised,
    // and the checks below would then prove little.
    ASSERT_GT(tables.size(), 60u);
    // Collects the distinct names. A second table for the same structure adds nothing here, so the
    // final size comparison falls short: 62 tables with one name used twice give 61.
    std::set<std::string> described;
    for (const auto& table : tables) {
        SCOPED_TRACE(table.page + ": " + table.name);
        auto found = registry().find(table.name);
        // Has to stop the test, because found->second below would dereference end().
        ASSERT_NE(found, registry().end()) << "no structure named " << table.name;
        described.insert(table.name);
        const Json keys = found->second();
        std::vector<std::string> documented;
        for (const auto& [key, cell] : table.rows) {
            documented.push_back(key);
            // The key is already in documented, so the comparison of the lists shows it as well.
            // The continue is needed because keys is const: keys[key] cannot add an entry and
            // requires that the key exists.
            if (!keys.contains(key)) {
                ADD_FAILURE() << "`" << key << "` is no key of " << table.name;
                continue;
            }
            const std::string mismatch = default_mismatch(cell, keys[key]);
            EXPECT_EQ(mismatch, "") << "`" << key << "`: the table says \"" << cell << "\"";
        }
        std::vector<std::string> expected;
        // The loop above goes from the table to the structure and cannot notice a key that the
        // table leaves out. This list covers the other direction: for keys a, b, c and rows a, c
        // each row passes, but the two lists differ.
        for (const auto& [key, value] : keys.items()) expected.push_back(key);
        EXPECT_EQ(documented, expected) << "the table must list the keys in declared order";
    }
    // Each structure is described once.
    EXPECT_EQ(described.size(), tables.size());
}
