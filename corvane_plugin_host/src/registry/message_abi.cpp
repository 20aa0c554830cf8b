/*
 * Converts between the host's Message and the pointer-and-length AbiMessage of the plug-in
 * interface; PluginHook makes a view before a call and reads it back afterwards.
 */
#include "corvane_plugin_host/lib/abi_text.hpp"
#include "corvane_plugin_host/registry/plugin_hook.hpp"

namespace corvane::plugin_host {

Message message_from_abi(const AbiMessage& message) {
    Message out;
    const std::string role = read_abi_text(message.role);
    // The match is exact and unknown text does not fail: "System" or an empty role becomes User.
    if (role == "system")
        out.role = Role::System;
    else if (role == "assistant")
        out.role = Role::Assistant;
    else if (role == "tool")
        out.role = Role::Tool;
    else
        out.role = Role::User;
    out.content = read_abi_text(message.content);
    // An empty id counts as absent, so it comes back unset after a round trip.
    if (message.tool_call_id.ptr && message.tool_call_id.len != 0) out.tool_call_id = read_abi_text(message.tool_call_id);
    return out;
}

AbiMessage message_view(const Message& message) {
    AbiMessage view{};
    view.role = abi_view(role_name(message.role));
    view.content = abi_view(message.content);
    if (message.tool_call_id) view.tool_call_id = abi_view(*message.tool_call_id);
    return view;
}

}  // namespace corvane::plugin_host
