#pragma once
// Loading plug-in libraries: each file once per process, initialised through
// its cv_plugin_init export, its registrations published.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/platform/dynamic_library.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane_plugin_host/abi/cv_plugin.h"

namespace corvane::plugin_host {

// An open plug-in library with its static host table (context NULL). Shared
// by everything built from the plug-in; the library closes with the last holder.
struct PluginLibrary {
    std::shared_ptr<platform::DynamicLibrary> library;
    HostApi host_api{};
};
using PluginRef = std::shared_ptr<const PluginLibrary>;

// A library tool as the plug-in announced it.
struct ToolRegistration {
    std::string name;
    ToolDescriptor descriptor{};
    void* user = nullptr;
};

struct LoadedPlugin {
    std::vector<ToolRegistration> tools;  // in registration order
    PluginRef plugin;
    const HostApi& host_api() const { return plugin->host_api; }
};

// The plug-in at `path`, loaded and initialised on first use; the same
// object for every later call with a path that resolves to the same file.
// Errors: "dlopen failed…", "dlsym failed…", "plugin panicked during
// cv_plugin_init", "ABI mismatch: plugin {}, host 1".
Result<std::shared_ptr<const LoadedPlugin>, std::string> load_plugin(const std::string& path);

// Runs `init` with a fresh static table and a registrar, and publishes what
// the plug-in registered once it accepted the interface version.
Result<std::shared_ptr<const LoadedPlugin>, std::string> init_plugin(std::shared_ptr<platform::DynamicLibrary> library,
                                                                     CvPluginInitFn init);

// A buffer the plug-in handed over: its text (invalid UTF-8 replaced by
// U+FFFD), the buffer freed. NULL or empty: the empty text, nothing freed.
std::string take_plugin_string(AbiBuf buf);
// The same, parsed as JSON; nothing for an empty buffer or text that is not JSON.
std::optional<Json> take_plugin_json(AbiBuf buf);

}  // namespace corvane::plugin_host
