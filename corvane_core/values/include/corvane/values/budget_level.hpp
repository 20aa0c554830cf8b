#pragma once
// The level at which a budget applies: a process (its session), a user in a
// group, a group. Events name it when a budget stops a turn.
#include <array>
#include <cstdint>
#include <string_view>

#include "corvane/config/describe.hpp"

namespace corvane {

enum class BudgetLevel : std::uint8_t { Session = 0, User = 1, Group = 2 };
std::string_view budget_level_name(BudgetLevel level);  // "session", "user", "group"

}  // namespace corvane

namespace corvane::config {

template <>
struct Describe<BudgetLevel> {
    static constexpr std::string_view name = "BudgetLevel";
    static constexpr std::array variants{named(BudgetLevel::Session, "session"), named(BudgetLevel::User, "user"),
                                         named(BudgetLevel::Group, "group")};
};

}  // namespace corvane::config
