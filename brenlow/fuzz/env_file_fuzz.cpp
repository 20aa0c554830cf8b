// libFuzzer target: arbitrary text as a `.env` file. Every parse ends in the
// assignments before the first bad line and that line's error, never a
// crash; substitutions see a small fixed environment.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/config/env_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const brenlow::config::EnvFileLookup env = [](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return std::string("/home/fuzz");
        if (name == "EMPTY") return std::string();
        return std::nullopt;
    };
    auto parsed = brenlow::config::parse(text, env);
    std::size_t total = 0;
    for (const auto& a : parsed.assignments) total += a.key.size() + a.value.size();
    if (parsed.error) total += parsed.error->reason.size() + parsed.error->line;
    return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
