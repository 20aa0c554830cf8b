#pragma once
// Writing to the standard streams: every piece is written and flushed at
// once, so that the report and whatever a tool or script prints itself keep
// their order.
#include <cstdio>
#include <string_view>

namespace corvane::devcli {

inline void write_to(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
inline void out(std::string_view text) { write_to(stdout, text); }
inline void err(std::string_view text) { write_to(stderr, text); }

}  // namespace corvane::devcli
