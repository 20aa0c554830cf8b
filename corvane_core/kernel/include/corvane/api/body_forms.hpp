#pragma once
// How the API's answer bodies are written (the records themselves live in the
// areas that answer with them), and the described forms of the stored records
// they show.
//
// Each body is written compactly with its keys in declared order. Generic
// values (an event's payload, a message's tool calls) are written with the
// keys of every object in ascending byte order.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/write.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/util/json.hpp"
#include "corvane/values/message.hpp"

namespace corvane::config {

template <>
struct Describe<corvane::UsageBucket> {
    using T = corvane::UsageBucket;
    static constexpr std::string_view name = "UsageBucket";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(bucket_start), CORVANE_FIELD(prompt_tokens), CORVANE_FIELD(completion_tokens),
        CORVANE_FIELD(sessions_created), CORVANE_FIELD(sessions_closed), CORVANE_FIELD(errors), CORVANE_FIELD(turns),
    };
};

template <>
struct Describe<corvane::EventRecord> {
    using T = corvane::EventRecord;
    static constexpr std::string_view name = "EventRecord";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id), CORVANE_FIELD(timestamp), CORVANE_FIELD(session_id), CORVANE_FIELD(user_id),
        CORVANE_FIELD(pid), CORVANE_FIELD(event_type), CORVANE_FIELD(payload, kSortKeys),
    };
};

template <>
struct Describe<corvane::SessionTotals> {
    using T = corvane::SessionTotals;
    static constexpr std::string_view name = "SessionTotals";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(sessions), CORVANE_FIELD(turns), CORVANE_FIELD(tool_calls), CORVANE_FIELD(errors),
        CORVANE_FIELD(warnings), CORVANE_FIELD(tool_errors), CORVANE_FIELD(prompt_tokens),
        CORVANE_FIELD(completion_tokens), CORVANE_FIELD(spent_total), CORVANE_FIELD(monetary_micros),
    };
};

}  // namespace corvane::config

namespace corvane::api {

// Generic forms, keys in ascending byte order at every depth.
Json event_value(const EventRecord& v);
Json tool_calls_value(const std::vector<ToolCallRequest>& calls);

// A body as a JSON value, keys in declared order.
template <config::DescribedStruct T>
Json to_json(const T& body) {
    return config::to_json(body);
}

// The body text of an answer, written straight into the text (the text of
// to_json, byte for byte).
template <config::DescribedStruct T>
std::string write_json(const T& body) {
    return config::json_text(body);
}

}  // namespace corvane::api
