/*
 * Turns a tool file of kind vk_tool into a tool that calls VK API methods over HTTP. Loading goes
 * from load_config through parse_config, and definition supplies what the tool advertises. At run
 * time execute hands the arguments to run, which either forwards a raw method or builds the pairs
 * for one of three actions; both ways end in call_api with a token taken from the environment.
 * Failures travel as error strings up to execute, which turns them into a failed ToolResult.
 */
#include "corvane_tools/vk/vk_tool.hpp"

#include <atomic>
#include <limits>
#include <chrono>

#include "corvane/platform/env.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/http/client_builder.hpp"
#include "corvane_tools/http/send.hpp"
#include "corvane_tools/pagedrift/text.hpp"
#include "corvane_tools/util/sorted_json.hpp"

namespace corvane::tools::vk_tool {
namespace {

// Shared by all tools in the process. The atomic increment alone keeps concurrent values distinct,
// so relaxed ordering is enough.
std::atomic<std::uint64_t> g_message_counter{0};

// Nothing is marked required here, because a call needs either method or action and run checks
// which one it got.
Json builtin_schema() {
    auto prop = [](const char* type, const char* description) {
        return Json{{"description", description}, {"type", type}};
    };
    return Json{
        {"properties",
         {{"action", prop("string", "Convenience action: send_message | wall_post | search (alternative to method)")},
          {"count", prop("integer", "Number of results")},
          {"message", prop("string", "Message text for send_message / wall_post")},
          {"method", prop("string", "VK API method name (e.g. wall.post, wall.get, newsfeed.search, groups.getMembers)")},
          {"owner_id", prop("integer", "Owner id for wall_post / search (negative = group)")},
          {"params", prop("object", "Method parameters (optional)")},
          {"peer_id", prop("integer", "VK peer id for send_message")},
          {"q", prop("string", "Search query for the search action")}}},
        {"type", "object"}};
}

// A value that is not valid UTF-8 is reported with the same message as an unset variable.
Result<std::string, std::string> env_token(const std::string& variable) {
    auto value = platform::get_env(variable);
    if (!value || !util::is_valid_utf8(*value)) return Err{"env var '" + variable + "' is not set"};
    return std::move(*value);
}

}  // namespace

// Joins the encoded pairs as "a=1&b=2". Each pair adds at least "=", so a non-empty body means
// that a separator is due. No pairs give an empty body.
std::string form_body(const Pairs& pairs) {
    std::string body;
    for (const auto& [name, value] : pairs) {
        if (!body.empty()) body += '&';
        body += pagedrift::url_encode(name) + "=" + pagedrift::url_encode(value);
    }
    return body;
}

// Has three outcomes: an error, an empty optional when the file belongs to another kind, or the
// config. The kind is settled first, so a foreign file is not read as a VkToolConfig.
Result<std::optional<VkToolConfig>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto taken = file_is_kind(text, "vk_tool", file);
    if (!taken) return Err{taken.error()};
    if (!*taken) return std::optional<VkToolConfig>();
    auto config = read_vk_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->name)) return Err{std::string("vk_tool requires a non-empty 'name'")};
    return std::optional<VkToolConfig>(std::move(*config));
}

Result<std::optional<VkToolConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

// Any object in parameters replaces the built-in schema, even an empty one; workflow_tool's
// definition treats an empty object as not given.
ToolDefinition definition(const VkToolConfig& config) {
    return {config.name, config.description, config.parameters.is_object() ? config.parameters : builtin_schema(),
            config.ui};
}

// Gives nullopt for a missing key, a fraction such as 5.0 and a numeric string such as "5".
std::optional<std::int64_t> arg_int(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    // Unsigned numbers also satisfy is_number_integer, so they are tested first.
    // 9223372036854775808 is one above the signed maximum and gives nullopt instead of wrapping to
    // a negative number.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// An empty string counts as absent, so an empty method lets run go on to action.
std::optional<std::string> arg_str(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// Strings go out without JSON quotes and booleans as words; numbers, null, arrays and objects
// become their JSON text. Anything but an object yields no pairs.
Pairs params_to_pairs(const Json& params) {
    Pairs pairs;
    if (!params.is_object()) return pairs;
    const Json sorted = sorted_json(params);
    for (auto it = sorted.begin(); it != sorted.end(); ++it) {
        const Json& v = it.value();
        if (v.is_string()) pairs.emplace_back(it.key(), v.get<std::string>());
        else if (v.is_boolean()) pairs.emplace_back(it.key(), v.get<bool>() ? "true" : "false");
        else pairs.emplace_back(it.key(), to_json_text(v));
    }
    return pairs;
}

Pairs common_params(const VkToolConfig& config, const std::string& token) {
    return {{"access_token", token}, {"v", config.api_version}, {"lang", "ru"}};
}

std::uint64_t random_id() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return random_id_at(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// Puts the seconds above bit 30 and the counter below it: 2 seconds and counter 5 give 2 *
// 1073741824 + 5 = 2147483653. Ids taken within one second differ until the counter has gone
// through 2^30 values. A clock before the epoch counts as 0.
std::uint64_t random_id_at(std::int64_t seconds) {
    const std::uint64_t whole = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
    const std::uint64_t counter = g_message_counter.fetch_add(1, std::memory_order_relaxed);
    return whole * (std::uint64_t{1} << 30) + counter % (std::uint64_t{1} << 30);
}

// Read again for each request, so a changed variable takes effect on the next call. Trailing
// slashes go because call_api adds its own before the method name.
std::string api_url() {
    auto configured = platform::get_env("CORVANE_VK_API_URL");
    std::string url = configured && !configured->empty() ? *configured : std::string(kDefaultApiUrl);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

VkTool::VkTool(VkToolConfig config) : config_(std::move(config)), client_(http::client_builder()) {}

// Returns the value under "response", or an error text that starts with the method name.
boost::asio::awaitable<Result<Json, std::string>> VkTool::call_api(const std::string& method, const Pairs& pairs,
                                                                   const std::string& token) const {
    Pairs all = common_params(config_, token);
    all.insert(all.end(), pairs.begin(), pairs.end());
    corvane::http::Request request;
    request.method = "POST";
    request.url = api_url() + "/" + method;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form_body(all);
    auto response = co_await http::send(client_, std::move(request), http::Aim::operators);
    if (!response) co_return Err{method + " network error: " + response.error().message};
    auto body = co_await http::read_body(*response);
    if (!body) co_return Err{method + " bad response: " + body.error()};
    // A truncated body is refused before parsing, so the error names the cut and not a JSON syntax
    // error.
    if (body->cut) co_return Err{method + " bad response: " + http::cut_note()};
    auto read = read_json(body->bytes);
    if (!read) co_return Err{method + " bad response: " + read.error().message};
    Json& value = *read;
    // VK reports a failed method in an "error" object within the body. A code of 5 with the
    // message "x" becomes "wall.get error 5: x"; a missing code reads 0 and a missing message
    // "unknown".
    if (value.is_object() && value.contains("error")) {
        const Json& error = value["error"];
        std::int64_t code = arg_int(error, "error_code").value_or(0);
        std::string text = "unknown";
        if (error.is_object() && error.contains("error_msg") && error["error_msg"].is_string())
            text = error["error_msg"].get<std::string>();
        co_return Err{method + " error " + std::to_string(code) + ": " + text};
    }
    if (value.is_object() && value.contains("response")) co_return value["response"];
    // A body with neither key is a success with a null value.
    co_return Json(nullptr);
}

// Looks the token up at call time and stops before any request when it is missing.
boost::asio::awaitable<Result<Json, std::string>> VkTool::call_with_token(const std::string& method,
                                                                          const Pairs& pairs) const {
    auto token = env_token(config_.token_env);
    if (!token) co_return Err{token.error()};
    co_return co_await call_api(method, pairs, *token);
}

// Reads the service token, which only the search action uses; the other paths take the variable
// named in token_env.
Result<std::string, std::string> VkTool::token_from_env() const { return env_token(config_.service_token_env); }

// A non-empty method wins over action, and the convenience arguments are then ignored.
boost::asio::awaitable<Result<Json, std::string>> VkTool::run(const Json& args) const {
    if (auto method = arg_str(args, "method")) {
        // The contains test is needed: operator[] on a const Json must not be given a missing key.
        // Without params the null value becomes an empty pair list.
        Json params = args.is_object() && args.contains("params") ? args["params"] : Json();
        co_return co_await call_with_token(*method, params_to_pairs(params));
    }
    auto action = arg_str(args, "action");
    if (!action) co_return Err{std::string("either 'method' or 'action' is required")};
    const std::string message = arg_str(args, "message").value_or("");
    if (*action == "send_message") {
        auto peer = arg_int(args, "peer_id");
        if (!peer) co_return Err{std::string("send_message: 'peer_id' is required")};
        // A fresh random_id for each call keeps VK from treating two equal messages as one
        // repeated send.
        Pairs pairs{{"peer_id", std::to_string(*peer)}, {"message", message}, {"random_id", std::to_string(random_id())}};
        if (auto attachment = arg_str(args, "attachment")) pairs.emplace_back("attachment", *attachment);
        co_return co_await call_with_token("messages.send", pairs);
    }
    if (*action == "wall_post") {
        // The argument comes first, then the configured owner, then 0.
        const std::int64_t owner = arg_int(args, "owner_id").value_or(config_.owner_id.value_or(0));
        Pairs pairs{{"owner_id", std::to_string(owner)}, {"message", message}};
        if (auto attachments = arg_str(args, "attachments")) pairs.emplace_back("attachments", *attachments);
        co_return co_await call_with_token("wall.post", pairs);
    }
    if (*action == "search") {
        auto q = arg_str(args, "q");
        if (!q) co_return Err{std::string("search: 'q' is required")};
        Pairs pairs{{"q", *q}, {"count", std::to_string(arg_int(args, "count").value_or(20))}};
        auto token = token_from_env();
        if (!token) co_return Err{token.error()};
        co_return co_await call_api("newsfeed.search", pairs, *token);
    }
    co_return Err{"unknown action '" + *action + "' (send_message | wall_post | search)"};
}

boost::asio::awaitable<ToolResult> VkTool::execute(Json args) {
    auto outcome = co_await run(args);
    if (!outcome) co_return ToolResult::failure("Error: " + outcome.error());
    Json value = sorted_json(*outcome);
    std::string content;
    // dump throws on strings that are not valid UTF-8. The content then falls back to "null" while
    // data still carries the value.
    try {
        content = value.dump(2);
    } catch (const std::exception&) {
        content = "null";
    }
    ToolResult result = ToolResult::ok(std::move(content));
    result.data = std::move(value);
    co_return result;
}

}  // namespace corvane::tools::vk_tool
