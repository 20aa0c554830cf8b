#include "automatic.hpp"

#include "corvane/util/text.hpp"

namespace brenlow::email {
namespace {

// The value's first word (up to ";" or white space), lower-cased.
std::string keyword(std::string_view value) {
    value = corvane::util::trim_unicode(value);
    const auto end = value.find_first_of("; \t(");
    return corvane::util::to_lower(value.substr(0, end));
}

bool is_mailer_daemon(std::string_view address) {
    std::string_view local = corvane::util::trim_unicode(address);
    if (local.starts_with('<')) local.remove_prefix(1);
    local = local.substr(0, local.find('@'));
    return corvane::util::ascii_iequals(local, "mailer-daemon");
}

}  // namespace

std::optional<std::string> automatic_reason(const MailSignals& mail) {
    if (mail.auto_submitted) {
        const std::string kind = keyword(*mail.auto_submitted);
        if (kind != "no") return "auto-submitted: " + (kind.empty() ? std::string("(empty)") : kind);
    }
    if (mail.x_autoreply) return std::string("x-autoreply");
    if (mail.precedence) {
        const std::string kind = keyword(*mail.precedence);
        if (kind == "bulk" || kind == "auto_reply" || kind == "list" || kind == "junk") return "precedence: " + kind;
    }
    if (mail.list_id) return std::string("list-id");
    if (mail.list_unsubscribe) return std::string("list-unsubscribe");
    if (mail.return_path) {
        std::string_view path = corvane::util::trim_unicode(*mail.return_path);
        if (path == "<>" || path.empty()) return std::string("bounce: empty return path");
        if (is_mailer_daemon(path)) return std::string("bounce: mailer-daemon");
    }
    if (is_mailer_daemon(mail.from_address)) return std::string("bounce: mailer-daemon");
    if (mail.content_type == "multipart/report") return std::string("report: multipart/report");
    return std::nullopt;
}

}  // namespace brenlow::email
