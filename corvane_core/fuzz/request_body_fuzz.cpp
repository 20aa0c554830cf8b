// libFuzzer target: arbitrary bytes as a JSON request body of the HTTP API.
// The first byte picks the body type (or any JSON value) and how the body was
// received; up to the first line feed comes the content type, the rest is the
// body. Every read ends in a value or a rejection with one of the step's
// statuses and a message; a value read is written back as JSON.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/api/json_body.hpp"
#include "corvane/api/request_bodies.hpp"
#include "corvane/config/write.hpp"

namespace {

using namespace corvane;
using api::BodyRejection;
using api::ReceivedBody;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

template <class T>
void check(const Result<T, BodyRejection>& read) {
    if (!read) {
        const unsigned status = read.error().status;
        require(status == 400 || status == 413 || status == 415 || status == 422);
        require(!read.error().message.empty());
        return;
    }
    if constexpr (std::is_same_v<T, Json>) {
        (void)read->dump();
    } else {
        (void)config::json_text(*read);
    }
}

template <class T>
void read_as(const std::optional<std::string_view>& content_type, const ReceivedBody& body) {
    check(api::read_json_body<T>(content_type, body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t pick = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::optional<std::string_view> content_type;
    if (const auto nl = rest.find('\n'); nl != std::string_view::npos) {
        if ((pick & 0x80) == 0) content_type = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
    }
    ReceivedBody body = ReceivedBody::complete(rest);
    if ((pick & 0x70) == 0x70) body = {ReceivedBody::Outcome::TooLarge, {}, {}};
    if ((pick & 0x70) == 0x60) body = {ReceivedBody::Outcome::Failed, {}, std::string(rest.substr(0, 64))};

    switch (pick & 0x0f) {
        case 0: read_as<api::ChatCompletionRequest>(content_type, body); break;
        case 1: read_as<api::ContinuationRequest>(content_type, body); break;
        case 2: read_as<api::LoginRequest>(content_type, body); break;
        case 3: read_as<api::LinkRequest>(content_type, body); break;
        case 4: read_as<api::CreateAgentRequest>(content_type, body); break;
        case 5: read_as<api::FeedbackRequest>(content_type, body); break;
        case 6: read_as<api::InboundRequest>(content_type, body); break;
        case 7: read_as<api::StartBenchRequest>(content_type, body); break;
        default: check(api::read_json_value_body(content_type, body)); break;
    }
    return 0;
}
