#pragma once
// Comparing secrets (tokens, passwords) without leaking through timing how
// much of a guess was right or how long the secret is.
#include <string_view>

namespace brenlow::identity {

// True when both texts are equal. Compares the SHA-256 digests of both with
// a loop that always runs to the end, so the time depends on neither the
// position of the first difference nor the secret's length.
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace brenlow::identity
