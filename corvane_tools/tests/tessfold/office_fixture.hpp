#pragma once
// The office-documents tool's tests: a temporary folder with the stand-in
// Tabulon behind a wrapper script that gives it its log and faults, tool
// files read from YAML, calls with or without a session's scratch
// directory, and rules that let tools read the folder.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/tessfold/tessfold.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace corvane::tools::testkit {

class OfficeFixture {
public:
    OfficeFixture() { std::filesystem::create_directories(scratch()); }

    // A wrapper of the stand-in with these extra TABULON_STUB_* variables (names without the prefix).
    std::string stub(const std::map<std::string, std::string>& faults = {}, const std::string& file = "tabulon.sh") const {
        std::string script = "#!/bin/sh\nexport TABULON_STUB_LOG='" + log_path() + "'\n";
        for (const auto& [name, value] : faults) script += "export TABULON_STUB_" + name + "='" + value + "'\n";
        script += "exec '" + std::string(TABULON_STUB_BIN) + "' \"$@\"\n";
        const auto path = dir.write(file, script);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        return path.string();
    }

    // A tool of kind tessfold with the given keys (YAML lines) and the wrapper as its binary.
    tessfold::ToolPtr tool(const std::string& operation, const std::string& format, const std::string& extra = "",
                           const std::map<std::string, std::string>& faults = {}) const {
        const std::string yaml = "kind: tessfold\nname: office\noperation: " + operation + "\nformat: " + format +
                                 "\nbinary: " + stub(faults) + "\n" + extra;
        auto loaded = tessfold::parse_config(yaml, dir.path());
        if (!loaded || !loaded->has_value()) throw std::runtime_error(loaded ? "declined" : loaded.error());
        return **loaded;
    }

    // One call; with `session` the call has the scratch directory.
    ToolResult call(const tessfold::TessfoldTool& tool, const Json& args, bool session = true) const {
        ToolContext ctx;
        ctx.temp_dir = scratch();
        return corvane::testkit::run(tessfold::execute(tool, args, session ? &ctx : nullptr));
    }

    // The stand-in's runs so far, one JSON object each.
    std::vector<Json> runs() const {
        std::vector<Json> out;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }
    // The argument lists of the runs.
    std::vector<std::vector<std::string>> commands() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& run : runs()) out.push_back(run["args"].get<std::vector<std::string>>());
        return out;
    }

    // The numbers of the kept working folders in the scratch directory, in order.
    std::vector<std::uint64_t> work_dirs() const {
        std::vector<std::uint64_t> out;
        const std::string prefix = "office_" + std::to_string(::getpid()) + "_";
        for (const auto& entry : std::filesystem::directory_iterator(scratch())) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory() && name.rfind(prefix, 0) == 0) out.push_back(std::stoull(name.substr(prefix.size())));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::filesystem::path work_dir(std::uint64_t n) const {
        return scratch() / ("office_" + std::to_string(::getpid()) + "_" + std::to_string(n));
    }

    // Its name holds a space, so every path handed to Tabulon does.
    std::filesystem::path scratch() const { return dir.path() / "scratch dir"; }
    // The newest kept working folder.
    std::filesystem::path last_dir() const { return work_dir(work_dirs().back()); }
    std::string log_path() const { return dir.file("tabulon.log"); }

    corvane::testkit::TempDir dir;
    // The documents a call names lie in `dir`: tools may read there.
    ScopedToolReach reach{reading(dir.path())};

private:
    static ToolReach reading(const std::filesystem::path& dir) {
        ToolReach rules = tool_reach_for(config::ServerConfig{}, dir / "config");
        rules.files = rules.files.with_allowed({dir.string()});
        return rules;
    }
};

// The text of a file.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace corvane::tools::testkit
