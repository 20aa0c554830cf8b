/*
 * Converts an Origin to text and back; text that names no origin becomes Origin::Unknown.
 */
#include "corvane/kernel/user_registry.hpp"

#include "corvane/config/describe.hpp"

namespace corvane {

std::string_view origin_text(Origin origin) { return config::to_text(origin); }

Origin origin_from_text(std::string_view text) {
    return config::from_text<Origin>(text).value_or(Origin::Unknown);
}

}  // namespace corvane
