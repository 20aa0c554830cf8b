#pragma once
// A kernel for tool tests: a real state store and scratch directories in a
// temporary folder, tool files loaded through the program's factory list
// and called the way a turn calls them.
#include <memory>
#include <optional>
#include <string>

#include "corvane/kernel/kernel.hpp"
#include "corvane/state_store/state_store.hpp"
#include "support/temp_dir.hpp"

namespace corvane::tools::testkit {

class ToolKernel {
public:
    // Sessions are made from the template `template_name`; without
    // `with_store` the kernel has no state store.
    explicit ToolKernel(std::string template_name = "helper", bool with_store = true);

    // Writes the tool file and registers what the first factory that takes
    // it builds; the tool's name, or the loader's error ("declined" when no
    // factory takes it).
    Result<std::string, std::string> load(const std::string& file, const std::string& yaml);

    // The process of a (new or resumed) session.
    Pid session(const std::string& session_id, std::optional<std::string> user = std::nullopt);
    // A process outside any session.
    Pid bare();

    ToolResult call(const Pid& pid, const std::string& tool, Json args);

    corvane::testkit::TempDir dir;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::shared_ptr<StateStore> store;
    std::string template_name;
};

}  // namespace corvane::tools::testkit
