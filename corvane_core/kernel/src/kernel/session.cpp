/*
 * Keeps session records by session id, with a second map from pid to session id, so a lookup by
 * pid goes through both. The maps are changed one after the other rather than in one step, and a
 * pid whose link or record is absent is treated as having no session. Idle sessions are swept out
 * here, and session ids are turned into directory names.
 */
#include "corvane/kernel/session.hpp"

#include <chrono>
#include <fmt/format.h>

#include "corvane/platform/digest.hpp"
#include "corvane/values/syscall.hpp"

namespace corvane {

void SessionTable::insert(Session session) {
    // When an id is inserted again, its former pid must lose its link, or that process would still
    // lead to the new record.
    if (auto old = by_id_.get(session.session_id)) by_pid_.remove(old->pid);
    by_pid_.insert(session.pid, session.session_id);
    // A separate copy for the key, because the session is moved in the same call.
    auto id = session.session_id;
    by_id_.insert(std::move(id), std::move(session));
}

std::optional<Session> SessionTable::get(const std::string& session_id) const { return by_id_.get(session_id); }

bool SessionTable::touch(const std::string& session_id) {
    auto now = platform::mono_now();
    return by_id_.with(session_id, [&](Session& s) { s.last_active = now; });
}

std::optional<Session> SessionTable::session_of_pid(const Pid& pid) const {
    auto id = by_pid_.get(pid);
    if (!id) return std::nullopt;
    return by_id_.get(*id);
}

bool SessionTable::touch_of(const Pid& pid) {
    const auto now = platform::mono_now();
    // The inner result is false when the link has no record, and value_or covers a pid without a
    // link.
    return by_pid_
        .with_shared(pid,
                     [&](const std::string& id) { return by_id_.with(id, [&](Session& s) { s.last_active = now; }); })
        .value_or(false);
}

std::optional<std::pair<std::string, std::optional<std::string>>> SessionTable::key_of(const Pid& pid) const {
    return read_of_pid(pid, [](const Session& s) { return std::make_pair(s.session_id, s.user_id); });
}

EventIdentity SessionTable::identity_of(const Pid& pid) const {
    return read_of_pid(pid, [](const Session& s) { return EventIdentity{s.session_id, s.user_id}; })
        .value_or(EventIdentity{});
}

std::optional<std::string> SessionTable::user_of(const Pid& pid) const {
    // Flattens two levels of optional: a pid without a session and a session without a user both
    // give nullopt.
    return read_of_pid(pid, [](const Session& s) { return s.user_id; }).value_or(std::nullopt);
}

bool SessionTable::field_equals(const Pid& pid, const StateScope& scope) const {
    return read_of_pid(pid,
                       [&](const Session& s) {
                           switch (scope.kind) {
                               case StateScope::Kind::Session: return s.session_id == scope.id;
                               // A session without a user matches no user scope, not even one with
                               // an empty id.
                               case StateScope::Kind::User: return s.user_id && *s.user_id == scope.id;
                               case StateScope::Kind::Agent: return s.template_name == scope.id;
                           }
                           return false;
                       })
        .value_or(false);
}

std::optional<Session> SessionTable::remove(const std::string& session_id) {
    auto removed = by_id_.remove(session_id);
    if (removed) {
        // Only drop the link when it still points at this session.
        auto link = by_pid_.get(removed->pid);
        if (link && *link == session_id) by_pid_.remove(removed->pid);
    }
    return removed;
}

namespace {

bool idle_longer(const Session& s, platform::MonoInstant now, std::uint64_t ttl_secs) {
    // A session touched after `now` was read would give a negative time, which would turn into a
    // huge unsigned number below; it counts as zero instead.
    auto idle = now > s.last_active ? now - s.last_active : platform::MonoDuration::zero();
    auto whole = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(idle).count());
    // Compares whole seconds, strictly: with a ttl of 60, an idle time of 60.9 seconds is cut to
    // 60 and the session stays, while 61 seconds makes it stale.
    return whole > ttl_secs;
}

}  // namespace

// Removes and returns the sessions idle for longer than the ttl, except those for which `keep`
// gives true; an empty `keep` spares none. The walk only gathers ids, and each is then looked up,
// asked about and removed on its own.
std::vector<Session> SessionTable::stale_sessions(std::uint64_t ttl_secs,
                                                  const std::function<bool(const Session&)>& keep) {
    auto now = platform::mono_now();
    std::vector<std::string> candidates;
    by_id_.for_each([&](const std::string& id, const Session& s) {
        if (idle_longer(s, now, ttl_secs)) candidates.push_back(id);
    });
    std::vector<Session> out;
    for (const auto& id : candidates) {
        auto c = by_id_.get(id);
        if (!c || (keep && keep(*c))) continue;  // asked outside the table's locks
        // Idle still at its removal: a session resumed since the walk (a turn
        // about to start on it) stays.
        auto removed = by_id_.remove_when(id, [&](const Session& s) { return idle_longer(s, now, ttl_secs); });
        if (!removed) continue;
        auto link = by_pid_.get(removed->pid);
        if (link && *link == id) by_pid_.remove(removed->pid);
        out.push_back(std::move(*removed));
    }
    return out;
}

std::vector<Session> SessionTable::list() const {
    std::vector<Session> out;
    by_id_.for_each([&](const std::string&, const Session& s) { out.push_back(s); });
    return out;
}

// Gives one path component of ASCII letters, digits, '-' and '_'. An id that had to be changed
// also gets eight hex digits of its hash, so that "a/b" becomes "a_b-" plus the digits and stays
// apart from the id "a_b", which is used as it is.
std::string session_dir_name(std::string_view session_id) {
    std::string out;
    out.reserve(session_id.size());
    for (std::size_t i = 0; i < session_id.size();) {
        auto c = static_cast<unsigned char>(session_id[i]);
        std::size_t len = 1;
        // The lead byte tells how long the UTF-8 character is, so a two-byte "é" becomes one
        // underscore, not two. A stray continuation byte counts as a character of its own.
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
            out.push_back(static_cast<char>(c));
        else
            out.push_back('_');
        // Skip the continuation bytes of this character (stop at a malformed sequence).
        std::size_t j = 1;
        while (j < len && i + j < session_id.size() &&
               (static_cast<unsigned char>(session_id[i + j]) & 0xC0) == 0x80)
            ++j;
        // j is at least 1, so the loop moves on even over malformed bytes.
        i += j;
    }
    // Done before the comparison, so an empty id differs from "_" and gets the hash as well.
    if (out.empty()) out.push_back('_');
    if (out != session_id) out += fmt::format("-{}", platform::sha256_hex(session_id).substr(0, 8));
    return out;
}

}  // namespace corvane
