// libFuzzer target: arbitrary bytes as the query of a request target, and as
// a whole target. Every read ends in pairs or the UTF-8 failure, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brenlow/server/query_string.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const std::string& target : {std::string(text), "/v1/sessions?" + std::string(text)}) {
        auto pairs = brenlow::server::parse_query_pairs(target);
        if (!pairs) {
            total += pairs.error().size();
            continue;
        }
        for (const auto& [name, value] : *pairs) total += name.size() + value.size();
    }
    return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
