#pragma once
// The query string of a request, read as form-encoded pairs ("+" is a space,
// "%XX" a byte). Readers that cannot read it answer 400 with
// "Failed to deserialize query string: " and the reason, as plain text.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenlow/server/query_string.hpp"
#include "brenlow/server/router.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::server {

using QueryMap = std::map<std::string, std::string>;

// The pairs as a map; a key given twice keeps its last value.
corvane::Result<QueryMap, listener::HttpResponse> read_query_map(const RequestContext& ctx);

// One required key that must appear exactly once: "missing field `url`" or
// "duplicate field `url`" otherwise. Other keys are ignored.
corvane::Result<std::string, listener::HttpResponse> read_required_query_field(const RequestContext& ctx,
                                                                    std::string_view name);

// 400 "Failed to deserialize query string: <reason>" as plain text.
listener::HttpResponse query_rejection(const std::string& reason);

}  // namespace brenlow::server
