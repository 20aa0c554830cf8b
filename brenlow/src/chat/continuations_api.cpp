// POST /v1/continuations: the next part of a continued table.
#include "brenlow/chat/continuations_api.hpp"

#include <string_view>
#include <tuple>
#include <vector>

#include "brenlow/channels/tool_result.hpp"
#include "brenlow/chat/continuation.hpp"
#include "brenlow/server/request_body.hpp"
#include "brenlow/chat/visual.hpp"
#include "corvane/api/request_bodies.hpp"
#include "corvane/kernel/conversations.hpp"

namespace brenlow::chat {
namespace {

// {"blocks": [...]}: the next blocks of the table.
struct ContinuationBody {
    std::vector<corvane::api::Block> blocks;
};

}  // namespace
}  // namespace brenlow::chat

namespace corvane::config {

template <>
struct Describe<brenlow::chat::ContinuationBody> {
    using T = brenlow::chat::ContinuationBody;
    static constexpr std::string_view name = "ContinuationBody";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(blocks)};
};

}  // namespace corvane::config

namespace brenlow::chat {

using listener::HttpResponse;
using listener::http::status;

namespace {

HttpResponse error_body(status code, std::string message) {
    return server::json_response(code, server::ErrorBody{std::move(message)});
}

}  // namespace

boost::asio::awaitable<HttpResponse> continuations(std::shared_ptr<const chat::Services> services, server::RequestContext& ctx) {
    auto request = server::read_body<corvane::api::ContinuationRequest>(ctx);
    if (!request) co_return request.error();
    auto stored = chat::get_continuation(*services->continuations, request->id);
    if (!stored) co_return error_body(status::not_found, "unknown continuation");

    const std::optional<corvane::Json> hints = co_await channels::tool_ui(*services->tools, stored->tool);
    const corvane::Json* ui = hints ? &*hints : nullptr;
    corvane::Syscall call = corvane::syscall::ToolCall{stored->tool, stored->args};
    auto outcome = co_await services->conversations->syscall(stored->pid, std::move(call));
    if (!outcome) co_return error_body(status::bad_request, outcome.error().to_string());
    if (auto* error = std::get_if<corvane::syscall_result::Error>(&*outcome))
        co_return error_body(status::bad_request, error->code.to_string());
    auto* tool = std::get_if<corvane::syscall_result::ToolResult>(&*outcome);
    if (!tool)
        co_return error_body(status::bad_request,
                             "unexpected syscall response: variant #" + std::to_string(outcome->index()));
    const auto& result = tool->result;
    auto blocks = chat::render_tool_output(ui, result.content, result.success, result.visual.as_optional());
    blocks = chat::register_blocks(std::move(blocks), *services->continuations, stored->hold, stored->tool);
    co_return server::json_response(status::ok, ContinuationBody{std::move(blocks)});
}

}  // namespace brenlow::chat
