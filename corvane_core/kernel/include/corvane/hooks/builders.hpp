#pragma once
// Building a hook object from its read configuration. The loaders resolve
// the name and the database path first.
#include <memory>
#include <string>

#include "corvane/hooks/faq_cache_config.hpp"
#include "corvane/hooks/memory_config.hpp"
#include "corvane/hooks/script_hook_config.hpp"
#include "corvane/kernel/hook.hpp"
#include "corvane/util/result.hpp"

namespace corvane::hooks {

using BuiltHook = Result<std::shared_ptr<Hook>, std::string>;

// Opens the memory database; its error is the load error.
BuiltHook build_memory_hook(config::MemoryConfig config, const std::string& name);
// The FAQ cache opens its store when it first needs it.
BuiltHook build_faq_cache_hook(config::FaqCacheConfig config, const std::string& name);
// `script_path` is the script resolved against the hook file's folder.
BuiltHook build_script_hook(config::ScriptHookConfig config, const std::string& name, const std::string& script_path);

}  // namespace corvane::hooks
