#pragma once
// The e-mail tool (kind "email_tool"): the model sends one plain-text e-mail
// through the SMTP server fixed in the tool file, to the recipient it names
// or the file's default one.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/email/email_tool_config.hpp"
#include "corvane_tools/mailer/mailer.hpp"

namespace corvane::tools::email_tool {

// Nothing when the file is of another kind.
Result<std::optional<EmailToolConfig>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<EmailToolConfig>, std::string> load_config(const std::string& path);
ToolDefinition definition(const EmailToolConfig& config);

class EmailTool final : public ToolHandler {
public:
    explicit EmailTool(EmailToolConfig config, mailer::MailerSettings settings = {})
        : config_(std::move(config)), settings_(settings) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;

private:
    const EmailToolConfig config_;
    const mailer::MailerSettings settings_;
};

}  // namespace corvane::tools::email_tool
