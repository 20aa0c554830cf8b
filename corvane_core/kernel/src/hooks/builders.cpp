/*
 * Makes hooks from their configuration and returns them as shared Hook pointers. Opening the
 * memory hook can fail, and its error is passed on in the result.
 */
#include "corvane/hooks/builders.hpp"
#include "corvane/hooks/faq_cache.hpp"
#include "corvane/hooks/memory.hpp"

namespace corvane::hooks {

BuiltHook build_memory_hook(config::MemoryConfig config, const std::string& name) {
    auto hook = MemoryHook::open(std::move(config), name);
    if (!hook.ok()) return Err{hook.error()};
    return std::shared_ptr<Hook>(*hook);
}

BuiltHook build_faq_cache_hook(config::FaqCacheConfig config, const std::string&) {
    return std::shared_ptr<Hook>(std::make_shared<FaqCacheHook>(std::move(config)));
}

}  // namespace corvane::hooks
