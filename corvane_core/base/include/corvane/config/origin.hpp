/*
 * Gives each origin the lower-case text by which read_enum recognises it in a document and
 * write_described writes it back.
 */
#pragma once
// Where a user identity comes from.
#include <array>
#include <cstdint>
#include <string_view>

#include "corvane/config/describe.hpp"

namespace corvane::config {

enum class Origin : std::uint8_t { Web, Telegram, Email, Vk, Webhook, Cron, Unknown };

template <>
struct Describe<Origin> {
    static constexpr std::string_view name = "Origin";
    // Text that matches no entry is refused by read_enum, not turned into Unknown.
    static constexpr std::array variants{
        named(Origin::Web, "web"),         named(Origin::Telegram, "telegram"), named(Origin::Email, "email"),
        named(Origin::Vk, "vk"),           named(Origin::Webhook, "webhook"),   named(Origin::Cron, "cron"),
        named(Origin::Unknown, "unknown"),
    };
};

}  // namespace corvane::config
