#include "corvane_plugin_host/registry/dll_hook_loader.hpp"

#include "corvane/hooks/loaders.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"
#include "corvane_plugin_host/registry/registry.hpp"

namespace corvane::plugin_host {
namespace {

class PluginDllHookLoader final : public HookLoader {
public:
    std::string_view kind() const override { return "dll_hook"; }
    LoaderOutcome<NamedHook> load(const std::string& path) const override { return load_dll_hook(path); }
};

}  // namespace

LoaderOutcome<NamedHook> load_dll_hook(const std::string& path) {
    auto file = hooks::read_dll_hook_file(path);
    if (!file) return Err{file.error()};
    if (!file->has_value()) return std::optional<NamedHook>{};
    const hooks::DllHookFile& hook_file = **file;
    auto plugin = load_plugin(hook_file.library_path);
    if (!plugin) return Err{"dll_hook '" + hook_file.name + "': " + plugin.error()};
    auto created = PluginRegistry::instance().create_hook(hook_file.hook, hook_file.name, hook_file.config);
    if (!created) return Err{"dll_hook '" + hook_file.name + "': " + created.error()};
    // The hook holds the plug-in itself; the handle of the load goes here.
    return std::optional<NamedHook>(std::move(*created));
}

std::shared_ptr<const HookLoader> dll_hook_loader() { return std::make_shared<PluginDllHookLoader>(); }

}  // namespace corvane::plugin_host
