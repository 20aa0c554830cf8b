#pragma once
// The VK tool (kind "vk_tool"): any VK API method, or one of three actions
// (send a message, post on a wall, search the news feed), on behalf of a
// community. Every call is a form-encoded POST to the API's method endpoint,
// the setting CORVANE_VK_API_URL (the public VK endpoint when unset), with
// the token, the API version and the language added.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/http/client.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/vk/vk_tool_config.hpp"

namespace corvane::tools::vk_tool {

inline constexpr std::string_view kDefaultApiUrl = "https://api.vk.com/method";

using Pairs = std::vector<std::pair<std::string, std::string>>;

class VkTool;

Result<std::optional<VkToolConfig>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<VkToolConfig>, std::string> load_config(const std::string& path);
ToolDefinition definition(const VkToolConfig& config);

// A JSON integer that fits 64 bits; anything else counts as missing.
std::optional<std::int64_t> arg_int(const Json& args, std::string_view key);
// A non-empty JSON string; anything else counts as missing.
std::optional<std::string> arg_str(const Json& args, std::string_view key);
// The pairs of a method call's `params`: one per member, in key order.
Pairs params_to_pairs(const Json& params);
Pairs common_params(const VkToolConfig& config, const std::string& token);
// The next message identifier: seconds since 1970 times 2^30 plus a
// process-wide counter (mod 2^30). Every sender of messages in the process
// (this tool and the VK channel) draws from the one counter.
std::uint64_t random_id();
// The same at a given number of seconds since 1970 (below 0 counts as 0).
std::uint64_t random_id_at(std::int64_t seconds);
// The pairs as an application/x-www-form-urlencoded body, in order.
std::string form_body(const Pairs& pairs);
// The VK method endpoint in force.
std::string api_url();

class VkTool final : public ToolHandler {
public:
    explicit VkTool(VkToolConfig config);
    boost::asio::awaitable<ToolResult> execute(Json args) override;

    // One API call: the response value or an error message.
    boost::asio::awaitable<Result<Json, std::string>> call_api(const std::string& method, const Pairs& pairs,
                                                               const std::string& token) const;
    boost::asio::awaitable<Result<Json, std::string>> call_with_token(const std::string& method,
                                                                      const Pairs& pairs) const;
    // The service token of the search action.
    Result<std::string, std::string> token_from_env() const;

private:
    boost::asio::awaitable<Result<Json, std::string>> run(const Json& args) const;
    VkToolConfig config_;
    corvane::http::Client client_;
};

}  // namespace corvane::tools::vk_tool
