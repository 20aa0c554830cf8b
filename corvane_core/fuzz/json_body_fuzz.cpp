// libFuzzer target: arbitrary bytes as a request body, read into the API's
// body types and as any JSON value, behind each kind of content type. Every
// read ends in a value or a rejection with its status, never a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "corvane/api/json_body.hpp"
#include "corvane/api/request_bodies.hpp"

using namespace corvane;

namespace {

template <class T>
std::size_t read_as(const std::optional<std::string_view>& type, std::string_view bytes) {
    auto value = api::read_json_body<T>(type, api::ReceivedBody::complete(bytes));
    return value ? 1 : value.error().message.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the content type; the rest is the body.
    constexpr std::string_view kTypes[] = {"application/json", "application/vnd.x+json; charset=utf-8",
                                           "text/plain", "APPLICATION/JSON ; q=1", ""};
    const std::uint8_t pick = data[0] % (std::size(kTypes) + 1);
    std::optional<std::string_view> type;
    if (pick < std::size(kTypes)) type = kTypes[pick];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    std::size_t total = 0;
    total += read_as<api::ChatCompletionRequest>(type, bytes);
    total += read_as<api::LoginRequest>(type, bytes);
    total += read_as<api::FeedbackRequest>(type, bytes);
    total += read_as<api::CreateAgentRequest>(type, bytes);
    auto any = api::read_json_value_body(type, api::ReceivedBody::complete(bytes));
    total += any ? any->size() : any.error().message.size();
    return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
