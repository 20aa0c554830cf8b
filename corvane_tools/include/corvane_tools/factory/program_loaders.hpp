#pragma once
// The loaders a program offers its configuration files to: the tool
// factories, the hook loaders and the native-hook loader.
#include <memory>

#include "corvane/kernel/tool_factory.hpp"

namespace corvane::tools {

// The program's own tool factories in the loader's order, then those of
// `extensions`; the hook loaders and the native-hook loader of `extensions`,
// the built-in ones where it brings none. `extensions` may be empty.
std::shared_ptr<const ToolLoaders> program_loaders(const std::shared_ptr<const ToolLoaders>& extensions);

}  // namespace corvane::tools
