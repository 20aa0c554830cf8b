#pragma once
// The process-wide registry of what plug-ins provide: hook, sink,
// monitor-source and channel kinds by name, HTTP routes, and the folder of
// plug-in databases.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/kernel/hook.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane_plugin_host/abi/cv_plugin.h"
#include "corvane_plugin_host/lib/call_context.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"

namespace corvane {
class Conversations;
class TurnRunner;
}  // namespace corvane

namespace corvane::plugin_host {

// A kind as one plug-in registered it; holds the plug-in loaded.
struct ProviderEntry {
    const void* descriptor = nullptr;
    PluginRef plugin;
};

struct PluginRoute {
    std::string name;
    std::string path;
    const RouteHandlerDescriptor* handler = nullptr;
    PluginRef plugin;
    std::uint32_t access = 0;
};

// What one plug-in registered while it initialised, in registration order.
struct KindRegistration {
    std::string name;
    const void* descriptor = nullptr;
};
struct RouteRegistration {
    std::string name;
    std::string path;
    const RouteHandlerDescriptor* handler = nullptr;
    std::uint32_t access = 0;
};
struct Registrations {
    std::vector<KindRegistration> hooks;
    std::vector<KindRegistration> sinks;
    std::vector<KindRegistration> sources;
    std::vector<KindRegistration> channels;
    std::vector<RouteRegistration> routes;
};

// A channel created from a channel kind, ready to run.
struct PluginChannel {
    StopFlag stop_flag;
    void* instance = nullptr;
    const ChannelKindDescriptor* descriptor = nullptr;
    PluginRef plugin;
    std::shared_ptr<Conversations> conversations;  // the agent runs' sessions and messages
    std::shared_ptr<TurnRunner> runner;            // their turns
};

// What a route handler answered.
struct RouteResponse {
    std::uint16_t status = 0;
    std::string body;
    std::string content_type;
};

// What one poll of a plug-in's monitor source gave, copied into host texts.
struct SourcePollItem {
    std::string guid;
    std::string title;
    std::string link;
    std::string description;
};
struct SourcePollResult {
    std::vector<SourcePollItem> items;
    std::string cursor;
};

// A monitor source created from a source kind. Destroys its instance when it goes.
class PluginSourceHandle {
public:
    PluginSourceHandle(void* instance, const SourceDescriptor* descriptor, PluginRef plugin)
        : instance_(instance), descriptor_(descriptor), plugin_(std::move(plugin)) {}
    ~PluginSourceHandle();
    PluginSourceHandle(const PluginSourceHandle&) = delete;
    PluginSourceHandle& operator=(const PluginSourceHandle&) = delete;

    // The plug-in's name for the source; empty when it gives none or faults.
    std::string name() const;
    // One poll with the stored cursor (none: null). Errors: "source poll
    // panicked", "source poll failed (<code>)". Not to be called concurrently.
    Result<SourcePollResult, std::string> poll(const std::optional<std::string>& cursor) const;

private:
    void* instance_;
    const SourceDescriptor* descriptor_;
    PluginRef plugin_;
};

// The texts a plug-in sink receives for one report; views into the
// caller's texts for the length of the call.
struct SinkReportTexts {
    std::string_view source;
    std::string_view answer;
    std::string_view template_name;
    std::optional<std::string_view> session_id;
};

// A sink created from a sink kind, for one delivery. Destroys its instance when it goes.
class PluginSinkHandle {
public:
    PluginSinkHandle(void* instance, const SinkDescriptor* descriptor, PluginRef plugin)
        : instance_(instance), descriptor_(descriptor), plugin_(std::move(plugin)) {}
    ~PluginSinkHandle();
    PluginSinkHandle(const PluginSinkHandle&) = delete;
    PluginSinkHandle& operator=(const PluginSinkHandle&) = delete;

    // Hands the report over. Errors: "sink deliver panicked", "sink deliver failed (<code>)".
    Result<void, std::string> deliver(const SinkReportTexts& report) const;

private:
    void* instance_;
    const SinkDescriptor* descriptor_;
    PluginRef plugin_;
};

class PluginRegistry {
public:
    static PluginRegistry& instance();

    // Enters one plug-in's registrations; a name registered before is replaced.
    void publish(const Registrations& registrations, const PluginRef& plugin);

    std::optional<ProviderEntry> hook_kind(std::string_view name) const;
    std::optional<ProviderEntry> sink_kind(std::string_view name) const;
    std::optional<ProviderEntry> source_kind(std::string_view name) const;
    std::optional<ProviderEntry> channel_kind(std::string_view name) const;
    std::vector<PluginRoute> routes() const;

    std::string data_dir() const;
    void set_data_dir(std::string dir);

    // A hook of a registered hook kind, created with `config`. Errors: "no
    // hook kind '{}' registered", "hook create panicked", "hook create failed ({})".
    Result<HookEntry, std::string> create_hook(const std::string& kind, const std::string& name, const Json& config);

    // A channel of a registered channel kind, whose agent runs talk through
    // `conversations` and run their turns on `runner`. Errors: "unknown plugin channel
    // kind: {}", "plugin channel kind '{}' has no create or run function",
    // "channel create panicked", "channel create failed ({})".
    Result<std::shared_ptr<PluginChannel>, std::string> start_channel(const std::string& kind, const Json& config,
                                                                      std::shared_ptr<Conversations> conversations,
                                                                      std::shared_ptr<TurnRunner> runner);
    // Runs the channel on the calling thread; its exit code (1 after a fault).
    static std::int32_t run_channel(const PluginChannel& channel);

    // Calls a route's handler on the calling thread.
    static RouteResponse call_route(const PluginRoute& route, const AbiRouteRequest& request);

    // A sink of a registered sink kind, created with `config`. Errors:
    // "unknown plugin sink kind: {}", "sink create panicked", "sink create failed ({})".
    Result<std::shared_ptr<PluginSinkHandle>, std::string> create_sink(const std::string& kind, const Json& config);

    // A monitor source of a registered source kind. Errors: "unknown plugin
    // source kind: {}", "source create panicked", "source create failed ({})".
    Result<std::shared_ptr<PluginSourceHandle>, std::string> create_source(const std::string& kind, const Json& config);

private:
    using KindMap = std::unordered_map<std::string, ProviderEntry>;
    std::optional<ProviderEntry> lookup(const KindMap& map, std::string_view name) const;

    mutable std::mutex mu_;
    std::string data_dir_;
    std::vector<PluginRoute> routes_;
    KindMap hook_kinds_;
    KindMap sink_kinds_;
    KindMap source_kinds_;
    KindMap channel_kinds_;
};

// The stop flag of every channel ever created, in creation order.
std::vector<StopFlag> channel_stop_flags();

}  // namespace corvane::plugin_host
