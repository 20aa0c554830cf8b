/*
 * Writes the JSON lines of frequent kernel events by appending text, without building a JSON value
 * first. `direct_line` picks the branch for the event's kind: `opened` starts the object with the
 * shared members, the branch adds its own, and `closed` adds the timestamp, the brace and the line
 * feed. Members follow the order in `KernelEvent::to_json`, so a change to one of these kinds
 * there has to be repeated here.
 */
#include "jsonl_logger/event_lines.hpp"

#include <type_traits>

#include "corvane/util/json_write.hpp"
#include "corvane/util/time_format.hpp"

namespace corvane::jsonl {
namespace {

// {"type":...,"pid":...,"session_id":...,"user_id":...: the members every
// such event starts with, in the order of its JSON value.
template <class E>
std::string opened(std::string_view type, const E& e, std::size_t more) {
    std::string out;
    // Room for the fixed members plus the caller's estimate in `more`. It only spares
    // reallocations: escaping can make the text longer, and the string then grows.
    out.reserve(160 + more);
    out += R"({"type":")";
    // Appended without escaping, so `type` must be plain text that needs none.
    out += type;
    out += R"(","pid":")";
    out += e.pid.hyphenated();
    out += R"(","session_id":)";
    util::append_json_string_or_null(out, e.session_id);
    out += R"(,"user_id":)";
    util::append_json_string_or_null(out, e.user_id);
    return out;
}

// `member` carries its own comma, quotes and colon: `,"round":` with the value 3 appends
// `,"round":3`.
void number(std::string& out, const char* member, std::uint64_t value) {
    out += member;
    out += std::to_string(value);
}

// Must come last, since it closes the object. Taking `out` by value lets callers move their text
// through without a copy.
std::string closed(std::string out, platform::UtcTime timestamp) {
    out += R"(,"timestamp":")";
    util::append_rfc3339(out, timestamp);
    out += "\"}\n";
    return out;
}

}  // namespace

std::optional<std::string> direct_line(const KernelEvent& event) {
    return std::visit(
        [&](const auto& e) -> std::optional<std::string> {
            using E = std::decay_t<decltype(e)>;
            using namespace events;
            if constexpr (std::is_same_v<E, Token>) {
                auto out = opened("token", e, e.token.size());
                out += R"(,"token":)";
                util::append_json_string(out, std::string_view(e.token));
                if (e.final_answer) out += R"(,"final_answer":true)";
                return closed(std::move(out), e.timestamp);
            } else if constexpr (std::is_same_v<E, TurnStart>) {
                auto out = opened("turn_start", e, 0);
                number(out, R"(,"round":)", e.round);
                return closed(std::move(out), e.timestamp);
            } else if constexpr (std::is_same_v<E, TurnEnd>) {
                auto out = opened("turn_end", e, 120 + (e.reason ? e.reason->size() : 0));
                // This first member also opens the nested `stats` object, which the lone brace
                // after `duration_ms` closes.
                number(out, R"(,"stats":{"prompt_tokens":)", e.stats.prompt_tokens);
                number(out, R"(,"completion_tokens":)", e.stats.completion_tokens);
                number(out, R"(,"total_tokens":)", e.stats.total_tokens);
                number(out, R"(,"cached_tokens":)", e.stats.cached_tokens);
                number(out, R"(,"duration_ms":)", e.stats.duration_ms);
                out += '}';
                // An absent reason leaves the member out altogether, whereas an absent `max_total`
                // below is written as null.
                if (e.reason) {
                    out += R"(,"reason":)";
                    util::append_json_string(out, std::string_view(*e.reason));
                }
                return closed(std::move(out), e.timestamp);
            } else if constexpr (std::is_same_v<E, StateChange>) {
                auto out = opened("state_change", e, e.from.size() + e.to.size());
                out += R"(,"from":)";
                util::append_json_string(out, std::string_view(e.from));
                out += R"(,"to":)";
                util::append_json_string(out, std::string_view(e.to));
                return closed(std::move(out), e.timestamp);
            } else if constexpr (std::is_same_v<E, BudgetConsumed>) {
                auto out = opened("budget_consumed", e, 120);
                number(out, R"(,"tokens":)", e.tokens);
                number(out, R"(,"prompt_tokens":)", e.prompt_tokens);
                number(out, R"(,"completion_tokens":)", e.completion_tokens);
                number(out, R"(,"cached_tokens":)", e.cached_tokens);
                number(out, R"(,"spent_total":)", e.spent_total);
                if (e.max_total)
                    number(out, R"(,"max_total":)", *e.max_total);
                else
                    out += R"(,"max_total":null)";
                return closed(std::move(out), e.timestamp);
            } else if constexpr (std::is_same_v<E, Cost>) {
                auto out = opened("cost", e, 0);
                number(out, R"(,"monetary_micros":)", e.monetary_micros);
                return closed(std::move(out), e.timestamp);
            } else {
                // The caller has to build the line of any other kind itself, for instance from
                // `to_json_line`.
                return std::nullopt;
            }
        },
        event.kind());
}

}  // namespace corvane::jsonl
