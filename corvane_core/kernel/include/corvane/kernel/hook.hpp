#pragma once
// Hooks that run around a process's turns.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/boxed_value.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/values/message.hpp"
#include "corvane/values/pid.hpp"
#include "corvane/values/services.hpp"

namespace corvane {

// What every hook call receives.
struct HookContext {
    Pid pid;
    std::string agent;  // the process's name; empty when the process is gone
    std::optional<std::string> template_name;
    std::optional<std::string> session_id;
    std::optional<std::string> user_id;
    config::Boxed<Json> config;  // empty for none (null)
    std::shared_ptr<KernelHandle> kernel;
    std::shared_ptr<StateBackend> state_store;
};

// What a before-user-message hook answers. All empty is neutral.
struct HookOutcome {
    std::vector<Message> inject;
    std::optional<Message> replace_message;
    std::optional<std::string> reply;
    std::optional<std::string> notice;
    bool suppress = false;
};

// The hook interface. Operations run one after another for one message or
// one turn; calls for different processes may overlap, so a hook guards its
// own state. Every operation has a neutral default, and none fails: a hook
// logs its own trouble and answers the neutral value.
class Hook {
public:
    virtual ~Hook() = default;
    // Before a user message enters the process. `message` is the one the
    // kernel holds: a change made to it is what later hooks see and what the
    // process receives. It stays valid until the returned operation finishes.
    virtual boost::asio::awaitable<HookOutcome> before_user_message(HookContext ctx, Message& message);
    // The hook's notice to show after the answer, if any.
    virtual boost::asio::awaitable<std::optional<std::string>> after_turn(HookContext ctx,
                                                                          std::optional<Message> user,
                                                                          std::optional<Message> assistant);
    // After a process's turn loop ended, with the reason.
    virtual boost::asio::awaitable<void> after_loop(HookContext ctx, std::string reason);
    // Moves everything the hook keeps under scope `from` to scope `to`.
    virtual boost::asio::awaitable<void> merge_scope(std::string from, std::string to);
    // What the hook keeps for a scope, if it keeps anything.
    virtual boost::asio::awaitable<std::optional<Json>> scope_snapshot(std::string scope);
    // A reader's vote on an answer given to `user_id`: "like", "dislike" or
    // "cleared". The number of stored items the hook changed because of it.
    virtual boost::asio::awaitable<std::uint64_t> feedback(std::string user_id, std::string vote);
};

// One registered hook.
struct HookEntry {
    std::string name;
    config::Boxed<Json> config;  // empty for none (null)
    std::shared_ptr<Hook> hook;
};

// Stores `entry` in `list`: an entry of the same name is replaced where it
// stands, otherwise `entry` goes to the end.
void upsert_hook(std::vector<HookEntry>& list, HookEntry entry);

// The first entry named `name` (byte for byte), if any.
const HookEntry* find_hook(const std::vector<HookEntry>& list, std::string_view name);

}  // namespace corvane
