#pragma once
// Case folding of the ASCII letters, as HTML compares tag and attribute names.

namespace corvane::tools::html {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace corvane::tools::html
