#pragma once
// The sessions API for operators: GET /v1/sessions lists the live sessions
// beside a page of stored session history and a count per agent; GET
// /v1/sessions/:session_id is the detail of one live or finished session.
// Both sit behind the admin check; a restricted principal sees only the
// sessions of its templates.
//
// The builders below read the kernel's tables and, for stored sessions, the
// event database and the message store: they block and belong on the
// blocking pool, never on an I/O thread.
#include <boost/asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/server/router.hpp"
#include "brenlow/sessions/bodies.hpp"
#include "brenlow/sessions/services.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/values/services.hpp"

namespace corvane {
class ProcessTable;
}

namespace brenlow::sessions {

inline constexpr std::uint64_t kDefaultListLimit = 1000;
inline constexpr std::int64_t kDetailEventLimit = 200;
inline constexpr std::size_t kDetailMessageLimit = 500;
inline constexpr std::size_t kPreviewChars = 80;

// One entry of the "sessions" array: a live session with its process figures
// and the counters of its history row. "pid" is the full 36-character form.
struct LiveSessionEntry : SessionSummary {
    static LiveSessionEntry from_session(const corvane::ProcessTable& processes, const corvane::Session& session,
                                         const corvane::SessionHistoryRow* row);
};

// ---- building blocks (blocking) ----
// live_summary is LiveSessionEntry::from_session. history_summary shows a
// stored row ("pid" as stored, "state" "terminated") with the digest of its
// stored messages (their count, the last user message shortened like a live
// one's). session_detail shows a live session with the short pid forms,
// its context after the stored messages of the id that are older than the
// session (earlier conversations: the id was used before a restart or an
// expiry), of the newest 500 stored ones;
// history_detail a stored row with its last 500 stored messages. The events
// are shown as given (the newest 200 of the session, oldest first).
SessionSummary live_summary(const corvane::ProcessTable& processes, const corvane::Session& session,
                                          const corvane::SessionHistoryRow* row);
SessionSummary history_summary(const corvane::SessionHistoryRow& row, const corvane::ScopeDigest& digest);
SessionDetail session_detail(const corvane::ProcessTable& processes, const corvane::Session& session,
                                           const corvane::SessionHistoryRow* row,
                                           std::vector<corvane::EventRecord> events, const sessions::Services& state);
SessionDetail history_detail(const corvane::SessionHistoryRow& row,
                                           std::vector<corvane::EventRecord> events, const sessions::Services& state);

// ---- texts and times ----
// The text whole when it has at most 80 characters (Unicode scalar values),
// else its first 80 characters and "…".
std::string message_preview(std::string_view text);
// A stored time of the event database, read as UTC.
struct StoredTime {
    std::int64_t unix_secs = 0;  // whole seconds since 1970-01-01
    std::uint32_t nanos = 0;     // 0 .. 999999999
    std::string rfc3339;         // "+00:00"; fraction left out when 0, else 3, 6 or 9 digits
};
// "YYYY-MM-DD HH:MM:SS" with an optional fraction of 1 to 9 digits; nothing
// for any other text.
std::optional<StoredTime> parse_stored_time(std::string_view text);
// A stored time in RFC 3339 with "+00:00"; the text itself when unreadable.
std::string stored_time_rfc3339(std::string_view text);
// Whole seconds from a stored time to `now`; 0 when unreadable or ahead.
std::uint64_t stored_time_age_secs(std::string_view text, corvane::platform::UtcTime now);
// The "template_vars" of the newest "session_created" event among `events`,
// when it is an object of texts.
std::optional<std::map<std::string, std::string>> created_template_vars(
    const std::vector<corvane::EventRecord>& events);

// ---- the list, with the template names already read from the kernel ----
struct ListRequest {
    std::optional<std::string> template_name;  // an empty parameter is none
    std::uint64_t limit = kDefaultListLimit;
    std::uint64_t offset = 0;
    server::Principal principal{"anonymous", std::nullopt};
};
SessionList build_session_list(const sessions::Services& state, const ListRequest& request,
                                             const std::vector<std::string>& template_names);

// ---- handlers ----
// GET /v1/sessions (query: template, limit, offset).
boost::asio::awaitable<listener::HttpResponse> list_sessions(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx);
// GET /v1/sessions/:session_id: 200, 404 {"error": "session not found"} or
// 403 {"error": "access denied for this template"}.
boost::asio::awaitable<listener::HttpResponse> get_session(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx);

}  // namespace brenlow::sessions
