/*
 * Turns event records and tool call lists into JSON values whose object members stand in ascending
 * order of name.
 */
#include "corvane/api/body_forms.hpp"

#include "corvane/config/boxed.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/config/write.hpp"

namespace corvane::api {

Json event_value(const EventRecord& v) { return config::sort_keys(to_json(v)); }

Json tool_calls_value(const std::vector<ToolCallRequest>& calls) { return config::sort_keys(corvane::to_json(calls)); }

}  // namespace corvane::api
