#pragma once
// The body of an answer that only says a request was done: {"ok":true},
// written by corvane/api/body_forms.hpp.
#include <string_view>
#include <tuple>

#include "corvane/config/describe.hpp"

namespace brenlow::server {

struct OkResponse {
    bool ok = true;
};

}  // namespace brenlow::server

namespace corvane::config {

template <>
struct Describe<brenlow::server::OkResponse> {
    using T = brenlow::server::OkResponse;
    static constexpr std::string_view name = "OkResponse";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(ok),
    };
};

}  // namespace corvane::config
