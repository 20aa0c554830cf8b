/*
 * Loads hook files from disk through one loader per kind. A loader has three outcomes: a hook, an
 * error, or an empty result meaning the file is of another kind, which lets `load_builtin_hook` go
 * on to the next loader. A built-in loader parses the text as a raw document to check the kind,
 * then again as typed settings, and builds the hook from these. Files of kind `dll_hook` take a
 * separate path, where the fields are read and checked by hand.
 */
#include "corvane/hooks/loaders.hpp"

#include <filesystem>

#include "corvane/config/config_yaml.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/config/text_file.hpp"
#include "corvane/hooks/builders.hpp"
#include "corvane/hooks/escalate.hpp"
#include "corvane/hooks/hook_file.hpp"
#include "corvane/hooks/inject.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::hooks {
namespace {

using config::HookKind;

Result<std::string, std::string> read_hook_text(const std::string& path) {
    auto text = config::read_text_file(path);
    if (!text) return Err{text.error().message};
    return std::move(*text);
}

// The document's `kind` when it is a text.
const std::string* text_kind(const Json& document) {
    if (!document.is_object()) return nullptr;
    auto it = document.find("kind");
    if (it == document.end() || !it->is_string()) return nullptr;
    // Points into `document`, so it is valid only until the document is moved or changed.
    return &it->get_ref<const std::string&>();
}

// `name` of the document when it is a text that is not blank, trimmed.
std::optional<std::string> trimmed_document_name(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    auto it = document.find("name");
    if (it == document.end() || !it->is_string()) return std::nullopt;
    const std::string& name = it->get_ref<const std::string&>();
    if (util::is_blank(name)) return std::nullopt;
    return std::string(util::trim_unicode(name));
}

std::string written_or_file_name(const std::string& written, const std::string& path, std::string_view fallback) {
    // A written name is kept as it stands, outer spaces included; only a blank one gives way to
    // the file name.
    if (!util::is_blank(written)) return written;
    return name_from_path(path, fallback);
}

// The number of `Kind` is also the index of its settings type in `HookConfig`, so the two orders
// must agree.
template <HookKind Kind>
class BuiltinLoader final : public HookLoader {
public:
    using Config = std::variant_alternative_t<static_cast<std::size_t>(Kind), config::HookConfig>;

    std::string_view kind() const override { return config::to_text(Kind); }

    LoaderOutcome<NamedHook> load(const std::string& path) const override {
        auto text = read_hook_text(path);
        if (!text) return Err{text.error()};
        return load_text(*text, path);
    }

    LoaderOutcome<NamedHook> load_text(std::string_view text, const std::string& path) const override {
        auto document = config_yaml::parse_document(text, path);
        if (!document) return Err{document.error().text()};
        // A document without a text `kind` passes this check in each built-in loader but the
        // script one.
        if (const std::string* k = text_kind(*document)) {
            // Another kind is no error: the empty result leaves the file to a different loader.
            if (*k != kind()) return std::optional<NamedHook>{};
        } else if (Kind == HookKind::ScriptHook) {
            return std::optional<NamedHook>{};  // a script hook names its kind
        }
        auto read = config::read_yaml_text<Config>(text, path);
        if (!read) return Err{read.error().text()};
        Config cfg = std::move(*read);
        // Must run before `*document` is moved away below, as it may read the name from it.
        auto hook = build(cfg, *document, path);
        if (!hook) return Err{std::move(hook.error())};
        return std::optional<NamedHook>(NamedHook{std::move(hook->first), std::move(*document), std::move(hook->second)});
    }

private:
    using Built = Result<std::pair<std::string, std::shared_ptr<Hook>>, std::string>;

    static Built named(std::string name, BuiltHook hook) {
        if (!hook) return Err{std::move(hook.error())};
        return std::pair{std::move(name), std::move(*hook)};
    }

    Built build(Config& cfg, const Json& document, const std::string& path) const {
        if constexpr (Kind == HookKind::FaqCache || Kind == HookKind::Memory) {
            // These two kinds take the name from the raw document, trimmed, where the others use
            // `cfg.name`; ` faq ` becomes `faq`, and a missing or blank name gives way to the file
            // name.
            std::string name = trimmed_document_name(document).value_or(name_from_path(path, kind()));
            if (util::is_blank(cfg.db_path))
                cfg.db_path = Kind == HookKind::FaqCache ? "data/faq_cache.db" : "data/memory.db";
            if constexpr (Kind == HookKind::FaqCache)
                return named(name, build_faq_cache_hook(std::move(cfg), name));
            else
                return named(name, build_memory_hook(std::move(cfg), name));
        } else if constexpr (Kind == HookKind::Inject || Kind == HookKind::Escalate) {
            std::string name = written_or_file_name(cfg.name, path, kind());
            // Written back so that the hook's own settings carry the final name, even when it came
            // from the path.
            cfg.name = name;
            if constexpr (Kind == HookKind::Inject)
                return std::pair{name, std::shared_ptr<Hook>(std::make_shared<InjectHook>(std::move(cfg)))};
            else
                return std::pair{name, std::shared_ptr<Hook>(std::make_shared<EscalateHook>(std::move(cfg)))};
        } else {
            std::string name = written_or_file_name(cfg.name, path, kind());
            cfg.name = name;
            if (util::is_blank(cfg.script)) return Err{"script_hook '" + name + "': 'script' path is required"};
            std::string script = config::path_beside_file(path, cfg.script);
            return named(name, build_script_hook(std::move(cfg), name, script));
        }
    }
};

// Handles `dll_hook` files. It is not in the list of `builtin_hook_loaders`, so a caller has to
// ask for it through `dll_hook_loader`.
class DllHookLoader final : public HookLoader {
public:
    std::string_view kind() const override { return "dll_hook"; }
    LoaderOutcome<NamedHook> load(const std::string& path) const override { return load_dll_hook(path); }
};

}  // namespace

std::string name_from_path(const std::string& path, std::string_view fallback) {
    return config::file_stem_or(path, fallback);
}

std::vector<std::shared_ptr<const HookLoader>> builtin_hook_loaders() {
    // The order matters for files without a `kind`: the FAQ cache loader sees them first and
    // either loads them or reports an error, which agrees with the default in `claim_hook_kind`.
    return {std::make_shared<BuiltinLoader<HookKind::FaqCache>>(), std::make_shared<BuiltinLoader<HookKind::Inject>>(),
            std::make_shared<BuiltinLoader<HookKind::Escalate>>(), std::make_shared<BuiltinLoader<HookKind::Memory>>(),
            std::make_shared<BuiltinLoader<HookKind::ScriptHook>>()};
}

std::shared_ptr<const HookLoader> dll_hook_loader() { return std::make_shared<DllHookLoader>(); }

LoaderOutcome<NamedHook> load_builtin_hook(const std::string& path) {
    for (const auto& loader : builtin_hook_loaders()) {
        auto outcome = loader->load(path);
        // An error ends the search just as a hook does, so a broken file is reported and not
        // passed to later loaders.
        if (!outcome || outcome->has_value()) return outcome;
    }
    return std::optional<NamedHook>{};
}

LoaderOutcome<DllHookFile> read_dll_hook_file(const std::string& path) {
    auto text = read_hook_text(path);
    if (!text) return Err{text.error()};
    auto document = config_yaml::parse_document(*text, path);
    if (!document) return Err{document.error().text()};
    const std::string* k = text_kind(*document);
    if (!k || *k != "dll_hook") return std::optional<DllHookFile>{};
    DllHookFile file;
    file.name = "dll_hook";
    // The document is known to be an object here, since `text_kind` finds a kind only in one; this
    // `find` and those below rely on that.
    if (auto it = document->find("name"); it != document->end() && it->is_string()) file.name = it->get<std::string>();
    auto text_of = [&](const char* key) -> const std::string* {
        auto it = document->find(key);
        if (it == document->end() || !it->is_string()) return nullptr;
        return &it->get_ref<const std::string&>();
    };
    const std::string* hook = text_of("hook");
    if (!hook) return Err{"dll_hook '" + file.name + "': 'hook' (kind name) is required"};
    const std::string* library = text_of("path");
    if (!library) return Err{"dll_hook '" + file.name + "': 'path' is required"};
    file.hook = *hook;
    // The library lies beside the hook file unless its path is absolute.
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    // With `hooks/a.yaml` and `lib/x.so` this gives `hooks/lib/x.so`; for a bare `a.yaml` the
    // directory is empty and the library path stays as written.
    file.library_path = dir.empty() ? *library : (dir / *library).string();
    // `config` may be of any type and is copied as it is; without it `file.config` keeps its
    // default.
    if (auto it = document->find("config"); it != document->end()) file.config = *it;
    return std::optional<DllHookFile>(std::move(file));
}

LoaderOutcome<NamedHook> load_dll_hook(const std::string& path) {
    auto file = read_dll_hook_file(path);
    if (!file) return Err{file.error()};
    // A file of another kind is passed over, so only a complete `dll_hook` file reaches the error
    // below.
    if (!file->has_value()) return std::optional<NamedHook>{};
    // Loading the library and creating the hook belong to the plug-in host,
    // whose loader a program installs in place of this one.
    return Err{"dll_hook '" + (*file)->name + "': native plug-ins are not part of this build"};
}

}  // namespace corvane::hooks
