#pragma once
// The folder of the agents directory that holds a template's agent.yaml.
#include <filesystem>
#include <optional>
#include <string>

namespace brenlow::bench {

// The name of the first folder of `agents_dir`, in listing order, whose
// agent.yaml reads with a `name` equal to `template_name`; nothing when none
// does, the directory cannot be listed, or the matching folder's name is not
// valid UTF-8. Reads files: call it on the blocking pool.
std::optional<std::string> find_agent_dir(const std::filesystem::path& agents_dir, const std::string& template_name);

}  // namespace brenlow::bench
