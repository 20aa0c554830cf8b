/*
 * Loads an email_tool record and sends one plain-text message per call. load_config and
 * parse_config turn a file into the record, definition describes it to the model, and
 * EmailTool::execute settles body, recipient and subject before it awaits the mailer. Call
 * arguments take precedence over the record's defaults.
 */
#include "corvane_tools/email/email_tool.hpp"

#include "corvane/util/text.hpp"
#include "corvane_tools/factory/tool_factories.hpp"

namespace corvane::tools::email_tool {
namespace {

Json builtin_schema() {
    auto prop = [](const char* description) { return Json{{"description", description}, {"type", "string"}}; };
    return Json{{"properties",
                 {{"body", prop("Plain-text email body")},
                  {"subject", prop("Email subject (overrides the configured default)")},
                  {"to", prop("Recipient email (overrides the configured default)")}}},
                {"required", Json::array({"body"})},
                {"type", "object"}};
}

// The argument `key` when it is a string that is not blank, trimmed.
std::optional<std::string> trimmed_arg(const Json& args, const char* key) {
    // Arguments that are no object count as no arguments, since a key cannot be looked up in them.
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    std::string_view text = util::trim_unicode(it->get_ref<const std::string&>());
    // A blank argument counts as absent, so a recipient of "  " falls back to the configured one.
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace

Result<std::optional<EmailToolConfig>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto taken = file_is_kind(text, "email_tool", file);
    if (!taken) return Err{taken.error()};
    // A file of another kind ends here with an empty optional, before the record reader could
    // object to its keys.
    if (!*taken) return std::optional<EmailToolConfig>();
    auto config = read_email_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->name)) return Err{std::string("email_tool requires a non-empty 'name'")};
    return std::optional<EmailToolConfig>(std::move(*config));
}

Result<std::optional<EmailToolConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const EmailToolConfig& config) {
    return {config.name, config.description, config.parameters.is_object() ? config.parameters : builtin_schema(),
            config.ui};
}

boost::asio::awaitable<ToolResult> EmailTool::execute(Json args) {
    auto body = trimmed_arg(args, "body");
    if (!body) co_return ToolResult::failure("Error: body is required");
    std::string to;
    if (auto given = trimmed_arg(args, "to")) {
        to = std::move(*given);
    } else if (config_.to) {
        to = *config_.to;
    } else {
        co_return ToolResult::failure("Error: recipient 'to' is required (argument or config)");
    }
    // An argument " Hi " gives "Hi"; a blank one gives the configured subject, and with neither
    // the subject is empty.
    std::string subject = trimmed_arg(args, "subject").value_or(config_.subject.value_or(""));
    // The recipient is passed without a move because the success text below still needs it.
    auto sent = co_await mailer::send_message(config_.smtp, to, std::move(subject), std::move(*body), settings_);
    if (!sent) co_return ToolResult::failure("Error: " + sent.error());
    co_return ToolResult::ok("Email sent to " + to);
}

}  // namespace corvane::tools::email_tool
