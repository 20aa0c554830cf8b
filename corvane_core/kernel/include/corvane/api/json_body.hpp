#pragma once
// The JSON body step of the endpoints that take a JSON request body: check
// the content type, take the buffered body, read it into its type, or answer
// with a rejection (a status and a plain-text message) that is the whole
// response.
//
//   415  the content type is missing or not JSON
//   413  the body exceeded the router's limit
//   400  the body could not be received, or is not well-formed JSON (a body
//        that is any JSON value may nest at most 127 levels, a typed body at
//        most kMaxJsonDepth, the bound of all JSON from outside)
//   422  well-formed JSON that does not fit the type (wrong kind, missing or
//        repeated field, integer out of range); the message carries the key
//        path of the value ("messages[2].content") and its line and column
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/config/node.hpp"
#include "corvane/config/read.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::api {

// The router's limit on a request body.
inline constexpr std::size_t kBodyLimit = 1048576;
// How deep a body that is any JSON value may nest.
inline constexpr int kMaxBodyDepth = 127;

struct BodyRejection {
    unsigned status = 400;
    std::string message;  // sent as text/plain; charset=utf-8

    friend bool operator==(const BodyRejection&, const BodyRejection&) = default;
};

// What the listener received of a body.
struct ReceivedBody {
    enum class Outcome { Complete, TooLarge, Failed };
    Outcome outcome = Outcome::Complete;
    std::string_view bytes;  // the whole body, when complete
    std::string failure;     // the cause, when receiving failed

    static ReceivedBody complete(std::string_view bytes) { return {Outcome::Complete, bytes, {}}; }
};

// True for `application/json`, `application/<anything>+json`, with any
// parameters (type and subtype compared without regard to case).
bool is_json_content_type(std::string_view value);

namespace detail {
// The content-type and receipt checks, in that order.
Result<void, BodyRejection> check_received(const std::optional<std::string_view>& content_type,
                                          const ReceivedBody& body);
// The body as a document for a typed read (nesting beyond any body type blanked).
Result<config::Document, BodyRejection> typed_document(std::string_view bytes);
BodyRejection data_rejection(const config::ConfigError& error);
}  // namespace detail

// The body bytes read into a body type T.
template <class T>
Result<T, BodyRejection> parse_json_body(std::string_view bytes) {
    auto doc = detail::typed_document(bytes);
    if (!doc) return Err{std::move(doc.error())};
    auto value = config::read_document<T>(*doc, config::Flavor::Json);
    if (!value) return Err{detail::data_rejection(value.error())};
    return std::move(*value);
}

// The body bytes as any JSON value (objects with their members in ascending
// key order; of a repeated member the last one counts).
Result<Json, BodyRejection> parse_json_value_body(std::string_view bytes);

// The whole step for a body type T.
template <class T>
Result<T, BodyRejection> read_json_body(const std::optional<std::string_view>& content_type, const ReceivedBody& body) {
    if (auto st = detail::check_received(content_type, body); !st) return Err{std::move(st.error())};
    return parse_json_body<T>(body.bytes);
}

// The whole step for the endpoints that take any JSON value.
Result<Json, BodyRejection> read_json_value_body(const std::optional<std::string_view>& content_type,
                                                 const ReceivedBody& body);

}  // namespace corvane::api
