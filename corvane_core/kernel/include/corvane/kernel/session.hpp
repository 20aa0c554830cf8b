#pragma once
// Live sessions: one conversation of a channel user with one agent template,
// bound to the root process that serves it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/async/sharded_map.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/values/event.hpp"
#include "corvane/values/pid.hpp"

namespace corvane {

struct StateScope;

struct Session {
    std::string session_id;
    std::string template_name;
    std::optional<std::string> user_id;
    Pid pid;
    BudgetGroupId budget_group;
    std::optional<TemplateVars> template_vars;
    platform::UtcTime created_at;
    platform::MonoInstant last_active;
    // What the session's maker keeps for as long as the session lives (a
    // front end's count of live sessions): dropped with the record, by
    // whatever ends the session (a close, the idle sweep, a record that
    // replaces it), once the copies of the record handed out are gone.
    std::shared_ptr<const void> hold = nullptr;
};

// The session identity that events about a process carry (both absent
// without a session).
struct EventIdentity {
    std::optional<std::string> session_id;
    std::optional<std::string> user_id;
};

class SessionTable {
public:
    // Stores the record, replacing one with the same id; the pid link follows the new record.
    void insert(Session session);
    std::optional<Session> get(const std::string& session_id) const;
    // Marks the session active now; false when there is no such session.
    bool touch(const std::string& session_id);
    // The same for the session of a process.
    bool touch_of(const Pid& pid);
    std::optional<Session> session_of_pid(const Pid& pid) const;
    // (session_id, user_id) of the process's session.
    std::optional<std::pair<std::string, std::optional<std::string>>> key_of(const Pid& pid) const;
    EventIdentity identity_of(const Pid& pid) const;
    // The user of the process's session; nothing without a session or user.
    std::optional<std::string> user_of(const Pid& pid) const;
    // Whether the process's session has the scope's id in the scope's field.
    bool field_equals(const Pid& pid, const StateScope& scope) const;
    std::optional<Session> remove(const std::string& session_id);
    // Removes and returns every session idle for more whole seconds than `ttl_secs`,
    // except those for which `keep` (when given) answers true.
    std::vector<Session> stale_sessions(std::uint64_t ttl_secs,
                                        const std::function<bool(const Session&)>& keep = nullptr);
    // Copies of every record.
    std::vector<Session> list() const;
    std::size_t size() const { return by_id_.size(); }

    // f(const Session&) on the session's record where it is kept (no copy of
    // the record, under its shard's shared lock: f takes no other lock of the
    // table); an empty optional (false for a void f) without the session.
    template <class F>
    auto read(const std::string& session_id, F&& f) const {
        return by_id_.with_shared(session_id, std::forward<F>(f));
    }
    // The same for the session of a process.
    template <class F>
    auto read_of_pid(const Pid& pid, F&& f) const {
        using Read = decltype(by_id_.with_shared(std::string(), f));
        // The link's lock is taken before the record's, here and in touch_of.
        auto found = by_pid_.with_shared(pid, [&](const std::string& id) { return by_id_.with_shared(id, f); });
        return found ? std::move(*found) : Read{};
    }

private:
    async::ShardedMap<std::string, Session> by_id_;
    async::ShardedMap<Pid, std::string> by_pid_;
};

// The directory name of a session: ASCII letters, digits and "-" kept, every
// other character one "_"; "_" for the empty id. When the result differs from
// the id, "-" and the first 8 hex digits of the id's SHA-256 are appended so
// that two sessions never share a directory.
std::string session_dir_name(std::string_view session_id);

}  // namespace corvane
