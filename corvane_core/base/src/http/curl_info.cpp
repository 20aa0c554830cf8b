/*
 * Matches one line of curl's verbose text against fixed phrases and parses the stream number
 * behind the marker into a CurlInfo.
 */
#include "curl_info.hpp"

#include <charconv>
#include <optional>

namespace corvane::http::detail {
namespace {

// The decimal number right after `marker` in `line`.
std::optional<std::uint32_t> number_after(std::string_view line, std::string_view marker) {
    const auto at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const char* first = line.data() + at + marker.size();
    std::uint32_t n = 0;
    // No space or sign is skipped, and a value past 32 bits sets ec, so such text yields nullopt.
    const auto [end, ec] = std::from_chars(first, line.data() + line.size(), n);
    if (ec != std::errc() || end == first) return std::nullopt;
    return n;
}

}  // namespace

CurlInfo read_curl_info(std::string_view line) {
    if (line.starts_with("Using Stream ID: ")) {
        if (auto id = number_after(line, "Using Stream ID: ")) return {CurlInfo::Kind::StreamId, *id};
    } else if (line.find("GOAWAY, error=") != std::string_view::npos) {
        if (auto last = number_after(line, "last_stream=")) return {CurlInfo::Kind::GoAway, *last};
    } else if (line.starts_with("REFUSED_STREAM, retrying")) {
        return {CurlInfo::Kind::RefusedStreamRetry, 0};
    }
    // Also reached when a phrase matched but its number did not parse: "GOAWAY, error=0,
    // last_stream=x" gives Other with 0.
    return {};
}

}  // namespace corvane::http::detail
