// Plug-in channels: created from a channel kind, each run on a thread of its own.
#include <fmt/format.h>

#include "corvane/util/json.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "fault_guard.hpp"

namespace corvane::plugin_host {
namespace {

struct StopFlagList {
    std::mutex mu;
    std::vector<StopFlag> flags;
};

StopFlagList& stop_flag_list() {
    static StopFlagList* list = new StopFlagList();
    return *list;
}

}  // namespace

std::vector<StopFlag> channel_stop_flags() {
    std::lock_guard lock(stop_flag_list().mu);
    return stop_flag_list().flags;
}

Result<std::shared_ptr<PluginChannel>, std::string> PluginRegistry::start_channel(
    const std::string& kind, const Json& config, std::shared_ptr<Conversations> conversations,
    std::shared_ptr<TurnRunner> runner) {
    auto entry = channel_kind(kind);
    if (!entry) return Err{"unknown plugin channel kind: " + kind};
    const auto* descriptor = static_cast<const ChannelKindDescriptor*>(entry->descriptor);
    // Calling a missing function would crash the server: such a kind is refused.
    if (!descriptor->create || !descriptor->run)
        return Err{"plugin channel kind '" + kind + "' has no create or run function"};
    StopFlag stop = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(stop_flag_list().mu);
        stop_flag_list().flags.push_back(stop);
    }
    void* instance = nullptr;
    std::int32_t result = 0;
    bool ok = false;
    {
        PluginCallContext ctx;
        ctx.stop_flag = stop;
        ctx.conversations = conversations;
        ctx.runner = runner;
        CallTable table(*entry->plugin, std::move(ctx));
        const PluginJson handle = to_plugin_json(config);
        PluginStatus error{};
        ok = guarded([&] {
            result = descriptor->create(reinterpret_cast<const JsonValue*>(&handle), table.host(), &instance, &error);
        });
    }
    if (!ok) return Err{std::string("channel create panicked")};
    if (result != 0) return Err{fmt::format("channel create failed ({})", result)};
    auto channel = std::make_shared<PluginChannel>();
    channel->stop_flag = std::move(stop);
    channel->instance = instance;
    channel->descriptor = descriptor;
    channel->plugin = std::move(entry->plugin);
    channel->conversations = std::move(conversations);
    channel->runner = std::move(runner);
    return channel;
}

std::int32_t PluginRegistry::run_channel(const PluginChannel& channel) {
    PluginCallContext ctx;
    ctx.stop_flag = channel.stop_flag;
    ctx.conversations = channel.conversations;
    ctx.runner = channel.runner;
    // The context, and everything handed out through it, lives until run returns.
    CallTable table(*channel.plugin, std::move(ctx));
    std::int32_t code = 1;
    if (!guarded([&] { code = channel.descriptor->run(channel.instance, table.host()); })) code = 1;
    return code;
}

}  // namespace corvane::plugin_host
