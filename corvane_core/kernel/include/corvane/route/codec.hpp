#pragma once
// Percent-encoding of URL components: one codec for route paths, scripts and
// the web-fetch tool.
#include <string>
#include <string_view>

namespace corvane::route {

// Every UTF-8 byte except A-Z a-z 0-9 - . _ ~ becomes "%" and two upper-case
// hex digits (a space is %20, never "+").
std::string url_encode(std::string_view text);

// "%" followed by two hex digits (either case) becomes that byte; anything
// else, "+" and incomplete escapes included, is copied. The bytes are
// returned as they are (they need not be UTF-8).
std::string percent_decode_bytes(std::string_view text);

// percent_decode_bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string url_decode(std::string_view text);

}  // namespace corvane::route
