#include <set>

#include "brenlow/chat/chat.hpp"
#include "brenlow/identity/web_user.hpp"
#include "brenlow/server/admin_api.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/platform/digest.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::chat {

using corvane::Pid;
namespace log = corvane::log;

// An administrator, or an operator of the process's template.
bool adds_system_messages(const corvane::ProcessTable& processes, const Pid& pid, const ChatCaller& caller) {
    if (caller.admin) return true;
    if (!caller.principal) return false;
    return processes
        .with_shared(pid,
                     [&](const corvane::Process& p) {
                         return server::permits_template(*caller.principal, server::template_of_process(p.name));
                     })
        .value_or(false);
}

bool reachable_without_session(const corvane::ProcessTable& processes, const corvane::SessionTable& sessions,
                               const Pid& pid, const ChatCaller& caller) {
    std::set<Pid> seen;
    std::optional<Pid> at = pid;
    while (at && seen.insert(*at).second) {
        if (auto session = sessions.session_of_pid(*at))
            return session->user_id && caller.user_id && *session->user_id == *caller.user_id;
        at = processes.with_shared(*at, [](const corvane::Process& p) { return p.parent; }).value_or(std::nullopt);
    }
    // Outside every session: a process of the operator's own.
    return adds_system_messages(processes, pid, caller);
}

std::optional<Pid> find_agent_pid(const corvane::ProcessTable& processes, const corvane::SessionTable& sessions,
                                  std::string_view reference, const ChatCaller& caller) {
    auto allowed = [&](const Pid& pid) { return reachable_without_session(processes, sessions, pid, caller); };
    if (auto pid = server::parse_pid(reference); pid && processes.contains(*pid) && allowed(*pid)) return pid;
    // The table's indexes answer both look-ups: nothing walks every process.
    if (reference.size() == 8) {
        for (const auto& pid : processes.with_id_prefix(reference))
            if (allowed(pid)) return pid;
    }
    for (const auto& pid : processes.named(std::string(reference)))
        if (processes.contains(pid) && allowed(pid)) return pid;
    return std::nullopt;
}

std::string own_session_id(const std::optional<std::string>& secret, std::string_view user_id, std::string_view model) {
    std::string keyed = "chat without session\n";
    keyed.append(user_id).append("\n").append(model);
    const auto digest = corvane::platform::hmac_sha256(secret.value_or(""), keyed);
    return "own-" + identity::hex_encode_tag(digest).substr(0, 24);
}

}  // namespace brenlow::chat
