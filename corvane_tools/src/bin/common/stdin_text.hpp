#pragma once
// All of standard input as UTF-8 text.
#include <string>

#include "corvane/util/result.hpp"

namespace corvane::devcli {

// The system's reason, or "stream did not contain valid UTF-8".
Result<std::string, std::string> read_stdin_text();

// The text without every U+FEFF at its start (byte-order marks, repeated or not).
std::string strip_leading_boms(std::string text);

}  // namespace corvane::devcli
