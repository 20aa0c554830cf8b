// Every example file of the operator's guide is read by the reader its kind
// needs, as the server reads it, and holds no key that the reader skips: a
// misspelt or invented key in the guide would otherwise pass unnoticed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "brenlow/bench/bench_file.hpp"
#include "brenlow/monitor/monitors_file.hpp"
#include "brenlow/pages/demo_config.hpp"
#include "brenlow/site/site.hpp"
#include "brenlow/startup/server_sections.hpp"
#include "brenlow/workflow/definition.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/load.hpp"
#include "corvane/config/write.hpp"
#include "corvane/hooks/hook_file.hpp"
#include "corvane/hooks/loaders.hpp"
#include "corvane/log/log.hpp"
#include "corvane/route/loaded_route.hpp"
#include "corvane/route/route_file.hpp"
#include "corvane/server_config/cron_file.hpp"
#include "corvane/server_config/server_config_file.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_config.hpp"
#include "docs/docs_support.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow::testkit::docs;
namespace fs = std::filesystem;
using corvane::Json;

namespace {

bool is_yaml(const fs::path& p) { return p.extension() == ".yaml" || p.extension() == ".yml"; }

// Compares whole folder names at any depth above the file, so a folder `benchmarks` does not count
// as `bench`, and the file's own name is left out.
bool under(const fs::path& p, std::string_view folder) {
    for (const auto& part : p.parent_path())
        if (part == folder) return true;
    return false;
}

// The file's text as the generic document (for its `kind` and its keys).
Json document_of(const std::string& text, const std::string& file) {
    // A text that does not parse fails the test here and yields a null document. skipped_keys
    // compares only objects and arrays, so a null one adds no misleading list of keys to that
    // failure.
    auto doc = corvane::config_yaml::parse_document(text, file);
    EXPECT_TRUE(doc) << file << ": " << doc.error().text();
    return doc ? *doc : Json();
}

// For the failure message: `a` and `b.c` become "a, b.c", and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ", ") + k;
    return out;
}

// One example file read as the server reads it; what kind of file it was.
std::string check_yaml(const fs::path& path) {
    const std::string file = path.string();
    const std::string text = read_file(path);
    const Json doc = document_of(text, file);
    const std::string name = path.filename().string();
    // Compares the file with the value its reader made, written back as JSON. If the file says `a:
    // {b: 1, c: 2}` and only `a.b` comes back, the failure names `a.c`. Keys in `allowed` are
    // excused at the top level alone; the same key deeper down still counts.
    auto expect_no_skipped = [&](const Json& written, const std::set<std::string>& allowed = {}) {
        auto skipped = skipped_keys(doc, written, allowed);
        EXPECT_TRUE(skipped.empty()) << file << ": keys the reader skips: " << joined(skipped);
    };

    // File names are tried first, then folders, then `kind`, and the first match decides. An
    // `agent.yaml` inside a `workflows` folder is therefore read as an agent file.
    if (name == "server.yaml") {
        auto read = corvane::config_yaml::read_server_config(path);
        // The kind is returned even after a failure, so the caller still counts the file and does
        // not also complain that the guide has no example of it.
        if (!read) {
            ADD_FAILURE() << read.error().text();
            return "server";
        }
        // The streamed message is evaluated only when the expectation fails, that is, when there
        // is at least one warning, so front() is not called on an empty list.
        EXPECT_TRUE(read->warnings.empty()) << file << ": " << read->warnings.front().text();
        // Secrets are asked for in the written form because a key absent from it would be reported
        // as skipped.
        expect_no_skipped(corvane::config::to_json(read->config, {.keep_secrets = true}));
        return "server";
    }
    if (name == "agent.yaml" || name == "agent.yml") {
        // This parser reports trouble through an empty list; the reason is fetched separately by
        // agent_file_problem.
        auto templates = corvane::config::parse_agent_yaml(text);
        EXPECT_FALSE(templates.empty()) << corvane::config::agent_file_problem(text, file);
        // The keys can be compared only when the document itself is the one agent. With an
        // `agents` key, or several templates, the top level of the file has another shape than a
        // single template written back.
        if (templates.size() == 1 && !doc.contains("agents")) expect_no_skipped(corvane::config::to_json(templates[0]));
        return "agent";
    }
    if (name == "budgets.yaml") {
        auto read = corvane::config_yaml::read_budgets_file(text, file);
        // EXPECT and not ASSERT, since a fatal gtest assertion needs a function returning void.
        // The value is therefore tested again before it is dereferenced.
        EXPECT_TRUE(read) << read.error().text();
        if (read) expect_no_skipped(corvane::config::to_json(*read));
        return "budgets";
    }
    if (name == "cron.yaml") {
        auto read = corvane::config_yaml::read_cron_file(text, file);
        EXPECT_TRUE(read) << read.error().text();
        if (read) expect_no_skipped(corvane::config::to_json(*read, {.keep_secrets = true}));
        return "cron";
    }
    if (name == "monitors.yaml") {
        auto read = brenlow::monitor::read_monitors_file(text, file);
        EXPECT_TRUE(read) << read.error().text();
        if (read) expect_no_skipped(corvane::config::to_json(*read, {.keep_secrets = true}));
        return "monitors";
    }
    if (name == "demo.yaml") {
        auto read = brenlow::pages::read_demo_config(text, file);
        EXPECT_TRUE(read) << read.error().text();
        if (read) expect_no_skipped(corvane::config::to_json(*read));
        return "demo";
    }
    if (under(path, "workflows")) {
        auto read = brenlow::workflow::read_workflow_spec(text);
        EXPECT_TRUE(read) << file << ": " << read.error();
        if (read) expect_no_skipped(corvane::config::to_json(*read));
        return "workflow";
    }
    if (under(path, "bench")) {
        auto read = brenlow::bench::read_bench_file(text, file);
        EXPECT_TRUE(read) << read.error().text();
        // `name` is loadwren's, which reads the same files.
        if (read) expect_no_skipped(corvane::config::to_json(*read), {"name"});
        return "bench";
    }

    // The type is checked before the conversion, so a missing `kind` or one that is not a string
    // becomes an empty text, which the last failure of this function can still print.
    const std::string kind = doc.is_object() && doc.contains("kind") && doc["kind"].is_string()
                                 ? doc["kind"].get<std::string>()
                                 : std::string();
    if (kind == "http_route" || kind == "static_route") {
        auto read = corvane::config::read_route_file(text, file);
        // Two layers are tested: the outer one holds an error, the inner one may be empty without
        // any error. Only the outer failure has a text to print.
        EXPECT_TRUE(read && *read) << file << (read ? "" : ": " + read.error().text());
        if (read && *read)
            std::visit([&](const auto& c) { expect_no_skipped(corvane::config::to_json(c), {"kind"}); }, (*read)->config);
        // The file is read a second time through the loader, because a file whose keys are all
        // known can still fail to load.
        auto loaded = corvane::route::load_route_file(path);
        if (auto* failed = std::get_if<corvane::route::LoadFailed>(&loaded)) ADD_FAILURE() << file << ": " << failed->error;
        EXPECT_FALSE(std::holds_alternative<corvane::route::Unrecognized>(loaded)) << file;
        return "route";
    }
    // A document that is claimed as a hook but has no `kind` key is not taken here and falls
    // through to the checks below.
    if (auto hook_kind = corvane::config::claim_hook_kind(doc); hook_kind && doc.contains("kind")) {
        auto read = corvane::config::read_hook_file(text, file);
        EXPECT_TRUE(read && *read) << file << (read ? "" : ": " + read.error().text());
        if (read && *read)
            std::visit([&](const auto& c) { expect_no_skipped(corvane::config::to_json(c), {"kind", "name"}); },
                       (*read)->config);
        bool built = false;
        // Each loader has three answers: an error ends the check at once, an empty outcome means
        // the next loader is asked, and a value ends the search.
        for (const auto& loader : corvane::hooks::builtin_hook_loaders()) {
            auto outcome = loader->load(file);
            if (!outcome) {
                ADD_FAILURE() << file << ": " << outcome.error();
                return "hook";
            }
            if (outcome->has_value()) {
                built = true;
                break;
            }
        }
        EXPECT_TRUE(built) << file << ": no hook loader took it";
        return "hook";
    }
    if (std::find(corvane::tools::kToolKinds.begin(), corvane::tools::kToolKinds.end(), kind) !=
        corvane::tools::kToolKinds.end()) {
        auto read = corvane::tools::read_tool_file(text, file);
        EXPECT_TRUE(read && *read) << file << (read ? "" : ": " + read.error().text());
        // A script tool hands its whole file to the script: other keys are its settings.
        if (read && *read && kind != "script_tool")
            expect_no_skipped(corvane::tools::tool_config_json((*read)->config), {"warnings"});
        // A plug-in tool needs its library and an archive tool its prebuilt
        // index; every other kind is built as the server builds it.
        if (kind == "dll_tool" || kind == "archive_tool") return "tool:" + kind;
        bool built = false;
        // Asked in turn like the hook loaders. Returning on an error keeps the "no tool factory
        // took it" failure for files that every factory declined.
        for (const auto& factory : corvane::tools::tool_factories()) {
            auto outcome = factory->create(file);
            if (!outcome) {
                ADD_FAILURE() << file << ": " << outcome.error();
                return "tool:" + kind;
            }
            if (outcome->has_value()) {
                EXPECT_FALSE((**outcome).definition.name.empty()) << file;
                built = true;
                break;
            }
        }
        EXPECT_TRUE(built) << file << ": no tool factory took it";
        return "tool:" + kind;
    }
    // Reached by a YAML file that no name, folder or kind above matched, so a new sort of example
    // needs a branch here before it can be added to the guide.
    ADD_FAILURE() << file << ": no reader for this example (kind '" << kind << "')";
    return "";
}

}  // namespace

TEST(DocsExamples, EveryExampleFileReadsWithTheReaderOfItsKind) {
    // Databases that tools and hooks open at load lie relative to the working
    // directory: a folder of the test's own.
    corvane::testkit::TempDir cwd;
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path());
    // Restores the working directory on every way out, including the early return of an ASSERT. It
    // is declared after `cwd` and so destroyed before it: the process has left the temporary
    // folder by the time `cwd` goes.
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{before};
    std::map<std::string, int> kinds;
    std::set<std::string> tool_kinds;
    std::vector<fs::path> webs;
    for (const auto& path : files_below(examples_dir())) {
        // YAML below `web` or `public` is not checked file by file; a `web` folder is loaded as a
        // whole site further down.
        if (is_yaml(path) && !under(path, "web") && !under(path, "public")) {
            SCOPED_TRACE(path.string());
            const std::string kind = check_yaml(path);
            // The prefix "tool:" is five characters long, so "tool:script_tool" is recorded as
            // "script_tool", while all tools share the one count "tool".
            if (kind.starts_with("tool:")) tool_kinds.insert(kind.substr(5));
            kinds[kind.starts_with("tool:") ? "tool" : kind] += 1;
        } else if (path.filename() == "index.md" && path.parent_path().filename() == "web") {
            // Only an `index.md` lying directly in a folder named `web` marks a site; one in a
            // subfolder of it does not add a second.
            webs.push_back(path.parent_path());
        }
    }
    for (const auto& web : webs) {
        // A fresh capture for each site, so a logged record is blamed on the site that caused it.
        corvane::log::ScopedCapture logs;
        auto site = brenlow::site::load_site(web);
        ASSERT_TRUE(site) << web << ": " << site.error();
        EXPECT_FALSE(site->pages.empty()) << web;
        // A site that loads must also load quietly: a record at Warn, or at a level numbered below
        // it, fails the test.
        for (const auto& r : logs->records())
            EXPECT_GT(r.level, corvane::log::Level::Warn) << web << ": " << r.message;
        kinds["site"] += 1;
    }
    // The guide shows one file of every tool kind and of every other kind of file.
    for (const char* kind : {"server", "agent", "budgets", "cron", "monitors", "demo", "workflow", "bench", "route",
                             "hook", "tool", "site"})
        EXPECT_GT(kinds[kind], 0) << "no example of kind " << kind;
    // Runs over the program's own list, so a tool kind added there without an example file in the
    // guide fails here.
    for (auto kind : corvane::tools::kToolKinds) EXPECT_TRUE(tool_kinds.count(std::string(kind))) << "no tool file of kind " << kind;
    // Counts hook files, not different kinds of hook.
    EXPECT_GE(kinds["hook"], 5);
}
