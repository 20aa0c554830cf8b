/*
 * Decides whether a sender is admitted, comparing trimmed, lower-cased text; an empty list admits
 * everyone.
 */
#include "corvane/config/email_config.hpp"

#include <algorithm>
#include <cctype>

#include "corvane/util/text.hpp"

namespace corvane::config {
namespace {

std::string normalized(std::string_view text) {
    std::string out(util::trim_unicode(text));
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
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

}  // namespace corvane::config
