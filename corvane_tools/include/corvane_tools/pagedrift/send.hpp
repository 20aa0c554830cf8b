#pragma once
// Sending one prepared web-fetch request: retries of rate limits, server and
// network errors with growing waits (reported as progress lines, 50 seconds
// at most per call), the redirects the tool follows itself, the storing of
// successful bodies and the failure text of every other answer.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/message.hpp"
#include "corvane_tools/pagedrift/prepared_fetch.hpp"
#include "corvane_tools/pagedrift/request_body.hpp"
#include "corvane_tools/pagedrift/response_helpers.hpp"

namespace corvane::tools::pagedrift {

struct FetchResponse {
    std::uint16_t status = 0;
    std::string final_url;
    std::optional<std::string> content_type;
    std::string body;  // UTF-8, invalid sequences replaced
    bool cut = false;  // the body went on past the limit of a fetch the call aimed (http/send.hpp)

    ResponseFacts facts() const { return {status, final_url, content_type}; }
};

inline constexpr std::uint64_t kRetryBudgetSecs = 50;
inline constexpr std::uint32_t kMaxOwnRedirects = 10;
inline constexpr std::size_t kPreviewChars = 200;

// The answer, or the finished failure result of the call.
boost::asio::awaitable<Result<FetchResponse, ToolResult>> send_logged(const PreparedFetch& fetch,
                                                                      std::string_view method,
                                                                      const std::string& url,
                                                                      const RequestBody& body,
                                                                      const HeaderList& headers,
                                                                      const std::string& cache_key,
                                                                      const ProgressSink& progress);

// One send without retries, progress lines or own redirects (the fallback
// query's request): the answer when it is a 2xx whose body was read.
boost::asio::awaitable<std::optional<FetchResponse>> send_once(const PreparedFetch& fetch, std::string_view method,
                                                               const std::string& url, const RequestBody& body,
                                                               const HeaderList& headers);

// The whole body as text, or the client's message when reading failed; a
// body past the server's limit for tools' fetches fails with http::cut_note().
boost::asio::awaitable<Result<std::string, std::string>> read_body(corvane::http::StreamedResponse& response);
// The same as the bytes came.
boost::asio::awaitable<Result<std::string, std::string>> read_bytes(corvane::http::StreamedResponse& response);

// A header value as the tool keeps it: visible ASCII and tabs only.
std::optional<std::string> visible_header(const corvane::http::StreamedResponse& response, std::string_view name);

}  // namespace corvane::tools::pagedrift
