#pragma once
// Interfaces of the outside services that the kernel reaches through its
// service slots. The stores and services themselves live in their own modules.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/util/result.hpp"
#include "corvane/values/time_bounds.hpp"

namespace corvane {

// One message as the message store reads it back.
struct StoredMessage {
    std::int64_t id = 0;
    std::string scope;
    std::string role;
    std::string kind;
    std::string content;
    std::optional<std::string> meta;
    std::string created_at;  // DuckDB's text form of the time
    double score = 0.0;      // set by search

    friend bool operator==(const StoredMessage&, const StoredMessage&) = default;
};

// What a list of conversations shows of one scope: how many messages it
// holds and the start of its newest user message (kind "message").
struct ScopeDigest {
    std::uint64_t messages = 0;
    std::optional<std::string> last_user_message;

    friend bool operator==(const ScopeDigest&, const ScopeDigest&) = default;
};

// The message store: per-scope conversation history with a keyword index.
class MessageBackend {
public:
    virtual ~MessageBackend() = default;
    // append_kind with the kind "message".
    virtual Result<std::int64_t> append(const std::string& scope, const std::string& role, const std::string& content,
                                        const std::optional<std::string>& meta) = 0;
    // Appends one message row (and its search tokens) under `scope`; the new
    // id once the row is stored.
    virtual Result<std::int64_t> append_kind(const std::string& scope, const std::string& role,
                                             const std::string& kind, const std::string& content,
                                             const std::optional<std::string>& meta) = 0;
    // Queues the same append without waiting for the disk (only, when the
    // store is far behind, for room in its queue): the message is stored by
    // the time a later sync() completes, and reads see it at once. The store
    // logs a failure.
    // The result is a failure the store knew of when the append was queued.
    // `in_turn`: the message is a running turn's, whose end waits for sync():
    // the store may keep it until then.
    virtual boost::asio::awaitable<Result<void>> append_queued(std::string scope, std::string role, std::string kind,
                                                               std::string content, std::optional<std::string> meta,
                                                               [[maybe_unused]] bool in_turn = false) {
        auto appended = append_kind(scope, role, kind, content, meta);
        if (!appended.ok()) co_return Err{appended.error()};
        co_return Result<void>{};
    }
    // Completes once every append made or queued before the call is stored,
    // or with the reason it cannot be now (the appends stay queued). Asked at
    // the call, like KernelListener::sync.
    virtual boost::asio::awaitable<Result<void>> sync() { co_return Result<void>{}; }
    // Messages of `scope` that share words with `query`, best match first.
    virtual Result<std::vector<StoredMessage>> search(const std::string& scope, const std::string& query,
                                                      std::size_t limit) = 0;
    // False only when `scope` surely has no message: told from memory,
    // without blocking, so that a caller can skip a read on the blocking pool.
    virtual bool may_hold(const std::string& scope) const {
        (void)scope;
        return true;
    }
    // The newest `limit` messages of `scope`, oldest first.
    virtual Result<std::vector<StoredMessage>> recent(const std::string& scope, std::size_t limit) = 0;
    // The newest `limit` messages of `scope` stored within `span` (widened as
    // time_bounds_sql says), oldest first: a store that can skips the rest of
    // its history; this default reads the newest of all.
    virtual Result<std::vector<StoredMessage>> recent_within(const std::string& scope, std::size_t limit,
                                                             const TimeBounds& span) {
        (void)span;
        return recent(scope, limit);
    }
    virtual Result<std::uint64_t> count(const std::string& scope) = 0;
    // The digest of each of `scopes`, in their order: a last user message of
    // at least `preview_chars + 1` characters where it is longer (so that a
    // shortened one can say so), of the messages stored within `span` (all
    // of the scopes' messages lie in it). A store that can reads them all at
    // once; this default reads each scope's count and newest messages.
    virtual Result<std::vector<ScopeDigest>> digests(const std::vector<std::string>& scopes,
                                                     [[maybe_unused]] std::size_t preview_chars,
                                                     [[maybe_unused]] const TimeBounds& span = {}) {
        constexpr std::size_t kNewest = 64;
        std::vector<ScopeDigest> out;
        for (const auto& scope : scopes) {
            ScopeDigest digest;
            auto n = count(scope);
            if (!n.ok()) return Err{n.error()};
            digest.messages = n.value();
            auto newest = recent(scope, kNewest);
            if (!newest.ok()) return Err{newest.error()};
            for (auto it = newest.value().rbegin(); it != newest.value().rend() && !digest.last_user_message; ++it)
                if (it->role == "user" && it->kind == "message") digest.last_user_message = it->content;
            out.push_back(std::move(digest));
        }
        return out;
    }
    // Deletes the messages of `scope` whose content is exactly `content`.
    virtual Result<std::uint64_t> delete_by_content(const std::string& scope, const std::string& content) = 0;
    // Replaces the messages of `scope` whose content is exactly `content` by
    // one new message: the number of messages it replaced. A store that can
    // makes this one unit, so a failed append keeps the old messages and two
    // concurrent replacements leave one message; this default cannot.
    virtual Result<std::uint64_t> replace_by_content(const std::string& scope, const std::string& role,
                                                     const std::string& kind, const std::string& content,
                                                     const std::optional<std::string>& meta) {
        auto deleted = delete_by_content(scope, content);
        auto appended = append_kind(scope, role, kind, content, meta);
        if (!appended.ok()) return Err{appended.error()};
        return deleted.ok() ? deleted.value() : 0;
    }
    virtual Result<std::uint64_t> clear_scope(const std::string& scope) = 0;
    // Deletes messages of scopes starting with `prefix` older than `days` days.
    virtual Result<std::uint64_t> purge_older_than(const std::string& prefix, std::int64_t days) = 0;
};

// The key-value state store (corvane/state_backend.hpp).
class StateBackend;
// The cron scheduler.
class CronService;
// The workflow engine.
class WorkflowService;
// The registry of user identities.
class UserRegistry;
// The kernel as tools and scripts see it.
class KernelHandle;

}  // namespace corvane
