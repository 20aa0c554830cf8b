#include "corvane_tools/mailer/smtp_config.hpp"

#include "corvane/platform/env.hpp"

namespace corvane::tools::mailer {

SmtpConfig::Security SmtpConfig::security() const {
    if (tls == "none") return Security::Plain;
    if (tls == "ssl") return Security::ImplicitTls;
    return Security::StartTls;
}

std::uint16_t SmtpConfig::effective_port() const {
    if (port) return *port;
    switch (security()) {
        case Security::Plain:
            return 25;
        case Security::ImplicitTls:
            return 465;
        case Security::StartTls:
            break;
    }
    return 587;
}

Result<std::string, std::string> SmtpConfig::resolve_password() const {
    if (!password_env) return password;
    auto value = platform::get_env(*password_env);
    if (!value) return Err{"SMTP password env var '" + *password_env + "' is not set"};
    return std::move(*value);
}

}  // namespace corvane::tools::mailer
