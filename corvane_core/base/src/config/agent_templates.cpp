/*
 * Reads the agent folders below one directory, where agent.yaml is preferred and agent.yml is the
 * fallback. A file that is found yields one AgentFileRead with either its templates or a problem,
 * so a bad file does not stop the others. load_agent_templates flattens these into a plain list
 * and drops the problems. The order is that of the directory iterator, which is unspecified.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvane/config/load.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

// File names need not be UTF-8; invalid sequences become U+FFFD.
std::string path_text(const fs::path& p) { return util::sanitize_utf8(p.string()); }

void join_paths(std::vector<std::string>& entries, const fs::path& folder) {
    // Entries are relative to the agent's own folder: "tools/a" below "agents/x" becomes
    // "agents/x/tools/a", while an absolute "/opt/a" replaces the folder and stays as it is.
    for (auto& e : entries) e = path_text(folder / fs::path(e));
}

}  // namespace

std::vector<AgentFileRead> read_agent_files(const std::string& agents_dir) {
    std::vector<AgentFileRead> out;
    std::error_code ec;
    fs::directory_iterator it(agents_dir, ec);
    if (ec) {
        log::warn(kConfigLogTarget, "Cannot read config dir " + agents_dir + ": " + ec.message());
        return out;
    }
    for (const auto& entry : it) {
        std::error_code type_ec;
        // An entry whose type cannot be read counts as no directory and is skipped without ending
        // the scan.
        if (!entry.is_directory(type_ec)) continue;  // links are followed
        const fs::path folder = entry.path();
        fs::path file = folder / "agent.yaml";
        if (!fs::exists(file, type_ec)) {
            file = folder / "agent.yml";
            if (!fs::exists(file, type_ec)) continue;
        }
        AgentFileRead read;
        read.file = path_text(file);
        const std::string folder_name = path_text(folder.filename());
        // Moves `read` into the result, so the loop must go on to the next entry right after a
        // call.
        auto unreadable = [&](std::string reason) {
            log::warn(kConfigLogTarget, "Cannot read " + read.file + ": " + reason);
            ConfigProblem problem;
            problem.file = read.file;
            problem.error = std::move(reason);
            problem.agents = {folder_name};
            read.problem = std::move(problem);
            out.push_back(std::move(read));
        };
        std::ifstream in(file, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string text = buffer.str();
        // An empty file sets the fail bit of `buffer` only, not of `in`, so it passes this test
        // and goes on to the parser.
        if (!in.good() && !in.eof()) {
            unreadable("read failed");
            continue;
        }
        // sanitize_utf8 changes only invalid sequences, so a difference means the text was not
        // valid UTF-8.
        if (util::sanitize_utf8(text) != text) {
            unreadable("stream did not contain valid UTF-8");
            continue;
        }
        // An empty result carries no reason, so the branch below has the text parsed again to find
        // one.
        auto templates = parse_agent_yaml(text);
        if (templates.empty()) {
            // The server then runs without this agent (or with the version
            // an earlier load read), so the reason is an error, not a remark.
            log::warn(kConfigLogTarget, "No agent configs parsed from " + read.file);
            log::error(kConfigLogTarget, "agent file gives no template: " + agent_file_problem(text, read.file));
            read.problem = agent_file_failure(text, read.file, folder_name);
            out.push_back(std::move(read));
            continue;
        }
        for (auto& t : templates) {
            join_paths(t.tool_files, folder);
            join_paths(t.hook_files, folder);
            join_paths(t.route_files, folder);
            log::info(kConfigLogTarget, "Loaded agent template: " + t.name + " from " + read.file);
        }
        read.templates = std::move(templates);
        out.push_back(std::move(read));
    }
    return out;
}

std::vector<AgentConfig> load_agent_templates(const std::string& agents_dir) {
    std::vector<AgentConfig> out;
    for (auto& read : read_agent_files(agents_dir))
        for (auto& t : read.templates) out.push_back(std::move(t));
    return out;
}

std::vector<AgentConfig> default_agent_templates() {
    AgentConfig a;
    a.name = "assistant";
    a.instructions = "You are a helpful assistant. Be concise and accurate.";
    a.tools = {"fs_read", "http_fetch"};
    a.max_context_tokens = 32000;
    a.inherit_budget = false;
    return {a};
}

}  // namespace corvane::config
