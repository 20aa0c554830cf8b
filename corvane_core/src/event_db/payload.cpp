/*
 * Turns a kernel event into the JSON text stored as its payload, no longer than kPayloadLimit. A
 * visitor first builds an object with the fields of the event's kind. If its text is too long, the
 * loop in event_payload repeatedly finds the longest string in the tree, cuts it by the excess and
 * serializes again. The helpers count bytes as they appear in escaped JSON, because the limit
 * applies to the serialized text and not to the raw strings.
 */
#include <cmath>

#include "corvane/duckdb/value_json.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/util/text.hpp"

namespace corvane {
namespace {

// Limit handed to utf8_prefix for a tool result's content; content_len still gives the full size
// in bytes.
constexpr std::size_t kToolContentChars = 1000;


// Absent variables become null while an empty map becomes {}, so a reader can tell the two apart.
Json vars_json(const std::optional<TemplateVars>& vars) {
    if (!vars) return nullptr;
    Json o = Json::object();
    for (const auto& [k, v] : *vars) o[k] = v;
    return o;
}

// Fits any event type with template_name and template_vars; the four session events share it.
template <class E>
Json session_payload(const E& e) {
    return Json{{"template", e.template_name}, {"template_vars", vars_json(e.template_vars)}};
}

Json payload_json(const KernelEvent& event) {
    using namespace events;
    return std::visit(
        [](const auto& e) -> Json {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, TurnStart>) {
                return Json{{"round", e.round}};
            } else if constexpr (std::is_same_v<E, Token>) {
                return Json::object();
            } else if constexpr (std::is_same_v<E, events::ToolCall>) {
                return Json{{"request", Json{{"arguments", e.request.arguments}, {"id", e.request.id},
                                             {"name", e.request.name}}}};
            } else if constexpr (std::is_same_v<E, events::ToolResult>) {
                Json o{{"name", e.name},
                       {"content", std::string(util::utf8_prefix(e.content, kToolContentChars))},
                       {"content_len", e.content.size()},
                       {"success", e.success}};
                // An optional warning is left out when absent, unlike the fields below that are
                // written as null. The reason of a finished turn is treated the same way.
                if (e.warning) o["warning"] = *e.warning;
                return o;
            } else if constexpr (std::is_same_v<E, ToolProgress>) {
                return Json{{"name", e.name}, {"message", e.message}};
            } else if constexpr (std::is_same_v<E, TurnEnd>) {
                Json o{{"prompt_tokens", e.stats.prompt_tokens},
                       {"completion_tokens", e.stats.completion_tokens},
                       {"cached_tokens", e.stats.cached_tokens},
                       {"total_tokens", e.stats.total_tokens}};
                if (e.reason) o["reason"] = *e.reason;
                return o;
            } else if constexpr (std::is_same_v<E, StateChange>) {
                return Json{{"from", e.from}, {"to", e.to}};
            } else if constexpr (std::is_same_v<E, events::Error>) {
                return Json{{"message", e.message}};
            } else if constexpr (std::is_same_v<E, Spawned>) {
                return Json{{"name", e.name}, {"parent", e.parent ? Json(e.parent->short_str()) : Json(nullptr)}};
            } else if constexpr (std::is_same_v<E, Terminated>) {
                return Json{{"exit_code", e.exit_code}};
            } else if constexpr (std::is_same_v<E, BudgetConsumed>) {
                return Json{{"tokens", e.tokens},
                            {"prompt_tokens", e.prompt_tokens},
                            {"completion_tokens", e.completion_tokens},
                            {"cached_tokens", e.cached_tokens},
                            {"spent_total", e.spent_total},
                            {"max_total", json_or_null(e.max_total)}};
            } else if constexpr (std::is_same_v<E, BudgetExhausted>) {
                return Json{{"level", std::string(budget_level_name(e.level))},
                            {"spent_total", e.spent_total},
                            {"max_total", e.max_total}};
            } else if constexpr (std::is_same_v<E, Cost>) {
                return Json{{"monetary_micros", e.monetary_micros}};
            } else if constexpr (std::is_same_v<E, RateLimited>) {
                // JSON has no infinity or NaN, so a value that is not finite is written as null.
                return Json{{"requested", e.requested},
                            {"available", std::isfinite(e.available) ? Json(e.available) : Json(nullptr)},
                            {"capacity", e.capacity}};
            } else if constexpr (std::is_same_v<E, ScheduleBlocked>) {
                return Json{{"reason", e.reason}};
            } else if constexpr (std::is_same_v<E, SessionCreated> || std::is_same_v<E, SessionResumed> ||
                                 std::is_same_v<E, SessionClosed> || std::is_same_v<E, SessionExpired>) {
                return session_payload(e);
            } else if constexpr (std::is_same_v<E, WorkflowStepStarted>) {
                return Json{{"run_id", e.run_id},
                            {"step_id", e.step_id},
                            {"parent_step_id", json_or_null(e.parent_step_id)},
                            {"step_type", e.step_type},
                            {"attempt", e.attempt}};
            } else {
                // The last branch accepts one type only, so a kind added to the event variant
                // stops compilation until it gets a branch of its own.
                static_assert(std::is_same_v<E, WorkflowStepFinished>);
                return Json{{"run_id", e.run_id},
                            {"step_id", e.step_id},
                            {"parent_step_id", json_or_null(e.parent_step_id)},
                            {"step_type", e.step_type},
                            {"status", e.status},
                            {"error", json_or_null(e.error)},
                            {"retries", e.retries},
                            {"session_id", json_or_null(e.session_id)}};
            }
        },
        event.kind());
}

// The longest string value anywhere in `v` (object keys excluded).
Json* longest_string(Json& v) {
    // Returns a pointer into the tree, good only until that part of the tree changes, or null when
    // there is no string at all. Sizes are raw bytes, and on a tie the first one found stays.
    if (v.is_string()) return &v;
    Json* best = nullptr;
    if (v.is_object() || v.is_array()) {
        for (auto& child : v) {
            Json* c = longest_string(child);
            if (c && (!best || c->get_ref<const std::string&>().size() > best->get_ref<const std::string&>().size()))
                best = c;
        }
    }
    return best;
}

// Bytes that one character of a string takes in JSON text.
std::size_t escaped_size(unsigned char c) {
    switch (c) {
        case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': return 2;
        default: return c < 0x20 ? 6 : 1;
    }
}

// The longest prefix of `s` (on a character boundary) whose JSON text is at
// most `budget` bytes.
std::size_t prefix_within(const std::string& s, std::size_t budget) {
    // used is the escaped cost so far, i the bytes accepted and keep the last character boundary
    // among them.
    std::size_t used = 0, i = 0, keep = 0;
    while (i < s.size()) {
        used += escaped_size(static_cast<unsigned char>(s[i]));
        if (used > budget) break;
        ++i;
        // A byte of the form 10xxxxxx continues a character, so keep moves only when the next byte
        // starts a new one. For "aé" (3 bytes) and a budget of 2, the first byte of "é" still fits
        // but keep stays at 1, and the result is "a".
        if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) keep = i;
    }
    return util::utf8_floor(s, keep);
}

// The surrounding quotes are not counted; they stay in the text however short the string gets.
std::size_t escaped_size(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += escaped_size(c);
    return n;
}

}  // namespace

std::string EventDb::event_payload(const KernelEvent& event) {
    try {
        Json payload = payload_json(event);
        std::string text = duckdb::json_text(payload);
        // Too long: shorten the longest texts (on character boundaries) until
        // it fits, so that the payload stays a valid JSON object.
        while (text.size() > kPayloadLimit) {
            Json* longest = longest_string(payload);
            // Numbers and keys cannot be shortened, so once all strings are empty and the text is
            // still too long, the whole payload is given up.
            if (!longest || longest->get_ref<const std::string&>().empty()) return "{}";
            // s refers to the string inside the payload. substr makes its own copy before the
            // assignment below replaces that string.
            const std::string& s = longest->get_ref<const std::string&>();
            const std::size_t excess = text.size() - kPayloadLimit;
            // With 30 bytes too many and a longest string of 200 escaped bytes, the new budget is
            // 170. If that string has only 20, the budget is 0, it becomes empty, and the next
            // pass turns to the next longest.
            const std::size_t own = escaped_size(s);
            *longest = s.substr(0, prefix_within(s, own > excess ? own - excess : 0));
            text = duckdb::json_text(payload);
        }
        return text;
    } catch (const std::exception&) {
        // A standard exception while building or serializing costs the event its details, but the
        // caller still gets a valid JSON object.
        return "{}";
    }
}

}  // namespace corvane
