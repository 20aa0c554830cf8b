#pragma once
// Hook files: one YAML document whose `kind` selects the hook and its
// configuration structure.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "corvane/config/describe.hpp"
#include "corvane/config/error.hpp"
#include "corvane/hooks/escalate_config.hpp"
#include "corvane/hooks/faq_cache_config.hpp"
#include "corvane/hooks/inject_config.hpp"
#include "corvane/hooks/memory_config.hpp"
#include "corvane/hooks/script_hook_config.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::config {

// In the order the loaders try them.
enum class HookKind : std::uint8_t { FaqCache, Inject, Escalate, Memory, ScriptHook };

template <>
struct Describe<HookKind> {
    static constexpr std::string_view name = "HookKind";
    static constexpr std::array variants{
        named(HookKind::FaqCache, "faq_cache"), named(HookKind::Inject, "inject"),
        named(HookKind::Escalate, "escalate"),  named(HookKind::Memory, "memory"),
        named(HookKind::ScriptHook, "script_hook"),
    };
};

// Alternatives in HookKind order.
using HookConfig = std::variant<FaqCacheConfig, InjectConfig, EscalateConfig, MemoryConfig, ScriptHookConfig>;

struct HookFile {
    Json document;  // the parsed document, for the keys only the loader reads (`name`)
    HookConfig config;
    HookKind kind() const { return static_cast<HookKind>(config.index()); }
};

// The built-in kind that claims a parsed hook file. The loaders are tried in
// HookKind order; the first four take a missing `kind`, or one that is not a
// text, as their own, so such a file is an FAQ-cache hook; "script_hook" must
// be written. Nothing: a text `kind` that no built-in hook has.
std::optional<HookKind> claim_hook_kind(const Json& document);

// Parses the text, selects the kind and reads that kind's structure from the
// same text. A failure of that read is the file's failure: no other kind is
// tried. Nothing: no built-in hook claims the file.
Result<std::optional<HookFile>, ConfigError> read_hook_file(std::string_view text, std::string_view file = {});

}  // namespace corvane::config
