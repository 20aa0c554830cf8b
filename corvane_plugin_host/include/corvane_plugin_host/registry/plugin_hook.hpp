#pragma once
// A turn hook whose operations are the functions of a plug-in's hook kind.
#include <memory>
#include <optional>
#include <string>

#include "corvane/kernel/hook.hpp"
#include "corvane_plugin_host/abi/cv_plugin.h"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"

namespace corvane::plugin_host {

// A kernel message from the plug-in's view of one: role "system",
// "assistant" or "tool" exactly, anything else User; texts copied (NULL or
// invalid UTF-8 read as empty); an id only when both pointer and length are
// non-zero; no tool calls. Nothing is freed.
Message message_from_abi(const AbiMessage& message);

// The plug-in's view of a kernel message, pointing into it.
AbiMessage message_view(const Message& message);

class PluginHook final : public Hook {
public:
    PluginHook(std::string kind, void* instance, const HookKindDescriptor* descriptor, PluginRef plugin);
    // Calls the kind's destroy with the instance (a fault is ignored).
    ~PluginHook() override;

    // The plug-in functions run on the script pool; the turn awaits them.
    boost::asio::awaitable<HookOutcome> before_user_message(HookContext ctx, Message& message) override;
    boost::asio::awaitable<std::optional<std::string>> after_turn(HookContext ctx, std::optional<Message> user,
                                                                  std::optional<Message> assistant) override;
    boost::asio::awaitable<void> after_loop(HookContext ctx, std::string reason) override;
    boost::asio::awaitable<void> merge_scope(std::string from, std::string to) override;

    // The same calls, synchronous on the calling thread.
    HookOutcome call_before_user_message(const HookContext& ctx, Message& message) const;
    std::optional<std::string> call_after_turn(const HookContext& ctx, const std::optional<Message>& user,
                                               const std::optional<Message>& assistant) const;
    void call_after_loop(const HookContext& ctx, const std::string& reason) const;
    void call_merge_scope(const std::string& from, const std::string& to) const;

    const std::string& kind() const { return kind_; }

private:
    std::string kind_;
    void* instance_;
    const HookKindDescriptor* descriptor_;
    PluginRef plugin_;
};

}  // namespace corvane::plugin_host
