// Native plug-ins and their channels at start-up: config/plugins.yaml and
// config/channels.yaml, read from the working directory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "corvane/config/config_dir.hpp"
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/text_file.hpp"
#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/thread.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "state.hpp"

namespace brenlow::startup {
namespace {

namespace log = corvane::log;
using corvane::Json;
using corvane::plugin_host::PluginRegistry;

// The file's document; nothing (with the warning logged) when it cannot be
// read or parsed, and nothing silently when there is no such entry.
std::optional<Json> read_document(std::string_view file) {
    // The error_code form keeps status from throwing. A failed status call ends as quietly as a
    // missing entry; the warnings below are for a file that is there but cannot be read or parsed.
    std::error_code ec;
    const auto entry = std::filesystem::status(std::filesystem::path(file), ec);
    if (ec || entry.type() == std::filesystem::file_type::not_found) return std::nullopt;
    auto text = corvane::config::read_text_file(std::filesystem::path(file));
    if (!text) {
        log::warn(kLogTarget, "failed to read " + std::string(file));
        return std::nullopt;
    }
    auto document = corvane::config_yaml::parse_document(*text, file);
    if (!document) {
        log::warn(kLogTarget, std::string(file) + " is not valid YAML");
        return std::nullopt;
    }
    return std::move(*document);
}

// The pointer refers into the document, so it is valid only while the document lives unchanged.
// Null means that the value is not an object or lacks the key; a key written with a null value
// still yields a pointer, which is why callers check the type as well.
const Json* member(const Json& document, const char* key) {
    if (!document.is_object()) return nullptr;
    auto it = document.find(key);
    return it == document.end() ? nullptr : &*it;
}

}  // namespace

// Must run before start_native_channels, as start-up does, since both work on the one
// PluginRegistry instance. Without a readable document or a list under "plugins" it loads nothing.
// An entry that is not a string is skipped silently, and a plug-in that fails to load is logged
// without keeping the later ones from their turn.
void load_native_plugins() {
    auto document = read_document(corvane::config::kPluginsFile);
    if (!document) return;
    // Set before any plug-in loads, so that plug-ins can open databases while they initialise.
    if (const Json* dir = member(*document, "data_dir"); dir && dir->is_string())
        PluginRegistry::instance().set_data_dir(dir->get<std::string>());
    const Json* plugins = member(*document, "plugins");
    if (!plugins || !plugins->is_array()) return;
    for (const Json& entry : *plugins) {
        if (!entry.is_string()) continue;
        const std::string path = entry.get<std::string>();
        auto loaded = corvane::plugin_host::load_plugin(path);
        if (loaded)
            log::info(kLogTarget, "loaded native plugin",
                      {{"path", path}, {"tools", std::to_string((*loaded)->tools.size())}});
        else
            log::warn(kLogTarget, "failed to load native plugin", {{"path", path}, {"error", loaded.error()}});
    }
}

// Goes through the entries in file order, and an entry that is not an object or has no string
// "kind" is skipped silently. Kinds are not checked for duplicates: two entries of the same kind
// ask the registry for two channels, and their threads get the same name.
void start_native_channels(std::shared_ptr<corvane::Kernel> kernel) {
    auto document = read_document(corvane::config::kChannelsFile);
    if (!document) return;
    const Json* channels = member(*document, "channels");
    if (!channels || !channels->is_array()) return;
    for (const Json& entry : *channels) {
        const Json* kind = member(entry, "kind");
        if (!kind || !kind->is_string()) continue;
        const std::string name = kind->get<std::string>();
        const Json* config = member(entry, "config");
        // A missing "config" is passed as JSON null, so the channel is still started and its
        // plug-in sees that nothing was configured.
        auto channel = PluginRegistry::instance().start_channel(name, config ? *config : Json(nullptr), kernel,
                                                                corvane::KernelParts(kernel).runner);
        if (!channel) {
            log::warn(kLogTarget, "native channel failed to start", {{"kind", name}, {"error", channel.error()}});
            continue;
        }
        // A thread of its own with a script thread's stack, never joined.
        auto started = corvane::platform::start_detached(
            [channel = std::move(*channel), thread_name = "plugin-" + name] {
                // The closure owns the channel it was moved into, so the channel lives as long as
                // run_channel needs it, after this function has returned.
                corvane::platform::name_this_thread(thread_name);
                PluginRegistry::run_channel(*channel);
            });
        // Unlike a channel that refuses to start, which only costs that channel, a thread that
        // cannot be created ends the whole process.
        if (!started) {
            std::fprintf(stderr, "FATAL: failed to spawn thread\n");
            std::abort();
        }
        log::info(kLogTarget, "native channel started", {{"kind", name}});
    }
}

}  // namespace brenlow::startup
