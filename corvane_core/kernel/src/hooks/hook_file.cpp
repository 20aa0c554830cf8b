/*
 * Turns the YAML text of a hook file into a `HookFile` holding both the raw document and the typed
 * settings. The document is parsed first to find its kind, which selects the `HookConfig`
 * alternative that the same text is then read into. An unknown kind gives an empty result, so
 * callers can tell it from a broken file.
 */
#include "corvane/hooks/hook_file.hpp"

#include "corvane/config/config_yaml.hpp"
#include "corvane/config/readers.hpp"

namespace corvane::config {
namespace {

template <std::size_t I>
Result<std::optional<HookFile>, ConfigError> read_kind(std::string_view text, std::string_view file, Json document) {
    using T = std::variant_alternative_t<I, HookConfig>;
    auto config = read_yaml_text<T>(text, file);
    if (!config) return Err{std::move(config.error())};
    return std::optional<HookFile>(HookFile{std::move(document), HookConfig(std::in_place_index<I>, std::move(*config))});
}

}  // namespace

std::optional<HookKind> claim_hook_kind(const Json& document) {
    const Json* kind = nullptr;
    if (document.is_object()) {
        auto it = document.find("kind");
        if (it != document.end() && it->is_string()) kind = &*it;
    }
    // A missing or non-text `kind` means the FAQ cache; an unknown text gives no kind.
    if (!kind) return HookKind::FaqCache;
    return from_text<HookKind>(kind->get_ref<const std::string&>());
}

Result<std::optional<HookFile>, ConfigError> read_hook_file(std::string_view text, std::string_view file) {
    auto document = config_yaml::parse_document(text, file);
    if (!document) return Err{std::move(document.error())};
    const auto kind = claim_hook_kind(*document);
    if (!kind) return std::optional<HookFile>{};
    // The indexes must follow the order of the alternatives in `HookConfig`; a wrong one would
    // read the text as another kind's settings.
    switch (*kind) {
        case HookKind::FaqCache:
            return read_kind<0>(text, file, std::move(*document));
        case HookKind::Inject:
            return read_kind<1>(text, file, std::move(*document));
        case HookKind::Escalate:
            return read_kind<2>(text, file, std::move(*document));
        case HookKind::Memory:
            return read_kind<3>(text, file, std::move(*document));
        case HookKind::ScriptHook:
            return read_kind<4>(text, file, std::move(*document));
    }
    return std::optional<HookFile>{};
}

}  // namespace corvane::config
