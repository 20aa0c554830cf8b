#pragma once
// The loader of `dll_hook` files: the file read by the hook loaders, the
// plug-in loaded and the hook created from the kind it registered.
#include <memory>
#include <string>

#include "corvane/kernel/tool_factory.hpp"

namespace corvane::plugin_host {

// Declined when the file's kind is not "dll_hook"; errors "dll_hook '{}': {}".
LoaderOutcome<NamedHook> load_dll_hook(const std::string& path);

std::shared_ptr<const HookLoader> dll_hook_loader();

}  // namespace corvane::plugin_host
