#pragma once
// The one placeholder the hooks' texts know.
#include <string>
#include <string_view>

namespace corvane::hooks {

// `text` with every "{{question}}" replaced, left to right, by `question`;
// the inserted text is not searched again.
std::string fill_question(std::string_view text, std::string_view question);

}  // namespace corvane::hooks
