/*
 * Adapts a plug-in's table of C callbacks to the host's asynchronous hook interface. Each
 * awaitable method runs its synchronous call_ counterpart on the shared script pool. That
 * counterpart builds a CallTable for the one call, passes views of the host's data and enters the
 * plug-in through guarded. An absent callback and a fault both end in a neutral result, so one
 * plug-in's hook does not stop the caller.
 */
#include "corvane_plugin_host/registry/plugin_hook.hpp"

#include "corvane/log/log.hpp"
#include "corvane/script_engine/script_pool.hpp"
#include "corvane_plugin_host/lib/abi_text.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"
#include "fault_guard.hpp"
#include "lib/callbacks.hpp"

namespace corvane::plugin_host {
namespace {

constexpr std::string_view kTarget = "corvane_plugin_host::registry";

PluginCallContext hook_call_context(const HookContext& ctx) {
    PluginCallContext call;
    call.pid = ctx.pid;
    call.session_id = ctx.session_id;
    call.user_id = ctx.user_id;
    call.agent = ctx.template_name;
    call.model = ctx.kernel;
    call.state = ctx.state_store;
    return call;
}

// Host allocations the plug-in handed over in an outcome.
void free_messages(AbiMessage* messages, std::uint64_t count) {
    // Freeing takes a length in bytes, so the element count is scaled: three messages become 3 *
    // sizeof(AbiMessage).
    callbacks::host_free(nullptr, AbiBuf{reinterpret_cast<std::uint8_t*>(messages), count * sizeof(AbiMessage)});
}

}  // namespace

PluginHook::PluginHook(std::string kind, void* instance, const HookKindDescriptor* descriptor, PluginRef plugin)
    : kind_(std::move(kind)), instance_(instance), descriptor_(descriptor), plugin_(std::move(plugin)) {}

PluginHook::~PluginHook() {
    // This body runs before the members are destroyed, so plugin_ still holds its reference while
    // the plug-in's destroy code executes.
    if (descriptor_->destroy) guarded([&] { descriptor_->destroy(instance_); });
}

HookOutcome PluginHook::call_before_user_message(const HookContext& ctx, Message& message) const {
    if (!descriptor_->before_user_message) return {};
    CallTable table(*plugin_, hook_call_context(ctx));
    AbiMessage view = message_view(message);
    AbiHookOutcome outcome{};
    bool ok = guarded([&] { descriptor_->before_user_message(instance_, &view, table.host(), &outcome); });
    // Returning here, before the copy back, leaves the caller's message as it was even if the
    // plug-in had already changed the view.
    if (!ok) {
        log::warn(kTarget, "plugin hook panicked — neutral outcome", {{"hook", kind_}});
        return {};
    }
    // The message comes back from its view on every normal return, also when
    // the plug-in left it alone; its tool calls stay.
    Message rewritten = message_from_abi(view);
    message.role = rewritten.role;
    message.content = std::move(rewritten.content);
    message.tool_call_id = std::move(rewritten.tool_call_id);

    HookOutcome out;
    if (outcome.inject_count != 0 && outcome.inject) {
        // Each element is converted into an owning Message first, because the array that holds
        // them is released right after the loop.
        for (std::uint32_t i = 0; i < outcome.inject_count; ++i) out.inject.push_back(message_from_abi(outcome.inject[i]));
        free_messages(outcome.inject, outcome.inject_count);
    }
    // A replacement is a single AbiMessage on the heap and is released as an array of one.
    if (outcome.replace) {
        out.replace_message = message_from_abi(*outcome.replace);
        free_messages(outcome.replace, 1);
    }
    // Unlike the notice of call_after_turn, these two texts are handed over: take_plugin_string
    // copies the buffer and frees it.
    if (outcome.reply.ptr && outcome.reply.len != 0) out.reply = take_plugin_string(outcome.reply);
    if (outcome.notice.ptr && outcome.notice.len != 0) out.notice = take_plugin_string(outcome.notice);
    out.suppress = outcome.suppress != 0;
    return out;
}

std::optional<std::string> PluginHook::call_after_turn(const HookContext& ctx, const std::optional<Message>& user,
                                                       const std::optional<Message>& assistant) const {
    if (!descriptor_->after_turn) return std::nullopt;
    CallTable table(*plugin_, hook_call_context(ctx));
    // The optionals give the views a place to live during the call, and an absent message reaches
    // the plug-in as a null pointer instead of an empty message.
    std::optional<AbiMessage> user_view, assistant_view;
    if (user) user_view = message_view(*user);
    if (assistant) assistant_view = message_view(*assistant);
    AbiStr notice{nullptr, 0};
    bool ok = guarded([&] {
        descriptor_->after_turn(instance_, user_view ? &*user_view : nullptr, assistant_view ? &*assistant_view : nullptr,
                                table.host(), &notice);
    });
    // The notice text stays the plug-in's: copied, not freed.
    if (!ok || !notice.ptr || notice.len == 0) return std::nullopt;
    return read_abi_text(notice);
}

void PluginHook::call_after_loop(const HookContext& ctx, const std::string& reason) const {
    if (!descriptor_->after_loop) return;
    CallTable table(*plugin_, hook_call_context(ctx));
    // The result of guarded is dropped: this hook returns nothing, so a fault here changes nothing
    // for the caller.
    guarded([&] { descriptor_->after_loop(instance_, abi_view(reason), table.host()); });
}

void PluginHook::call_merge_scope(const std::string& from, const std::string& to) const {
    if (!descriptor_->merge_scope) return;
    // A scope merge has no HookContext, so the plug-in gets a call context with default values
    // only.
    CallTable table(*plugin_, PluginCallContext{});
    guarded([&] { descriptor_->merge_scope(instance_, abi_view(from), abi_view(to), table.host()); });
}

// The context is copied into the coroutine frame, but the message is a reference that the pool
// thread writes to. The caller must keep it alive and leave it alone until the awaitable finishes.
boost::asio::awaitable<HookOutcome> PluginHook::before_user_message(HookContext ctx, Message& message) {
    co_return co_await script_engine::shared_script_pool().run(
        [&] { return call_before_user_message(ctx, message); });
}

boost::asio::awaitable<std::optional<std::string>> PluginHook::after_turn(HookContext ctx, std::optional<Message> user,
                                                                          std::optional<Message> assistant) {
    // Capturing by reference works because the frame owns all three arguments and stays suspended
    // until the pool has run the lambda.
    co_return co_await script_engine::shared_script_pool().run([&] { return call_after_turn(ctx, user, assistant); });
}

boost::asio::awaitable<void> PluginHook::after_loop(HookContext ctx, std::string reason) {
    co_await script_engine::shared_script_pool().run([&] { call_after_loop(ctx, reason); });
}

boost::asio::awaitable<void> PluginHook::merge_scope(std::string from, std::string to) {
    co_await script_engine::shared_script_pool().run([&] { call_merge_scope(from, to); });
}

}  // namespace corvane::plugin_host
