#include "brenlow/email/settings.hpp"

#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/config/register_section.hpp"

namespace brenlow::email {
namespace {

// Trimmed of Unicode white space and lower-cased in full (not only ASCII).
std::string normalized(std::string_view text) {
    return corvane::util::unicode_lower(corvane::util::trim_unicode(text));
}

}  // namespace

bool EmailConfig::admits_sender(std::string_view address) const {
    if (allowed_senders.empty()) return true;
    const std::string from = normalized(address);
    for (const auto& entry : allowed_senders) {
        const std::string allowed = normalized(entry);
        if (allowed.starts_with('@') ? from.ends_with(allowed) : from == allowed) return true;
    }
    return false;
}

}  // namespace brenlow::email

template class corvane::config::Section<corvane::config::AgentConfig, std::optional<brenlow::email::EmailConfig>>;
