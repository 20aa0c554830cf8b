#pragma once
// The envelope of every Telegram Bot API answer: the success flag, the
// method's result, and on failure the error code, description and
// parameters (such as the seconds to wait before retrying).
//
// Read from an object (unknown keys dropped, a repeated key refused, `ok`
// required, null the same as missing) or from an array of up to five values
// in field order; nothing but white space may follow the value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/config/describe.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::telegram {

struct ApiParameters {
    std::optional<std::uint64_t> retry_after;  // seconds
    friend bool operator==(const ApiParameters&, const ApiParameters&) = default;
};

// R is the method's result type; the plain message send reads it as any JSON value.
template <class R>
struct ApiResponse {
    bool ok = false;
    std::optional<R> result;
    std::optional<std::int64_t> error_code;
    std::optional<std::string> description;
    std::optional<ApiParameters> parameters;
    friend bool operator==(const ApiResponse&, const ApiResponse&) = default;
};

}  // namespace brenlow::telegram

namespace corvane::config {

template <>
struct Describe<brenlow::telegram::ApiParameters> {
    using T = brenlow::telegram::ApiParameters;
    static constexpr std::string_view name = "ResponseParameters";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(retry_after)};
};

template <class R>
struct Describe<brenlow::telegram::ApiResponse<R>> {
    using T = brenlow::telegram::ApiResponse<R>;
    static constexpr std::string_view name = "ApiResponse";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(ok, kRequired), CORVANE_FIELD(result), CORVANE_FIELD(error_code), CORVANE_FIELD(description),
        CORVANE_FIELD(parameters),
    };
};

}  // namespace corvane::config

namespace brenlow::telegram {

// Reads an answer body; any failure makes the whole answer unreadable.
template <class R>
corvane::Result<ApiResponse<R>, std::string> read_api_response(std::string_view body) {
    auto r = corvane::config::read_json_text<ApiResponse<R>>(body);
    if (!r) return corvane::Err{r.error().text()};
    return std::move(*r);
}

}  // namespace brenlow::telegram
