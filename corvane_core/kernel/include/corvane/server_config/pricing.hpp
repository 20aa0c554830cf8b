#pragma once
#include <cstdint>
#include <string_view>
#include <tuple>

#include "corvane/config/describe.hpp"

namespace corvane {

// Token prices in currency units per million tokens.
struct Pricing {
    double prompt_per_million = 0.14;
    double cached_per_million = 0.014;
    double completion_per_million = 0.28;

    // The price in currency units of one model call's tokens, `cached` of
    // the `prompt` ones read from the provider's cache.
    double cost(std::uint32_t prompt, std::uint32_t completion, std::uint32_t cached) const {
        const std::uint32_t uncached = prompt > cached ? prompt - cached : 0;
        return static_cast<double>(cached) / 1e6 * cached_per_million +
               static_cast<double>(uncached) / 1e6 * prompt_per_million +
               static_cast<double>(completion) / 1e6 * completion_per_million;
    }

    friend bool operator==(const Pricing&, const Pricing&) = default;
};

}  // namespace corvane

namespace corvane::config {

// Each price is a plain number, an integer or a fraction; a missing one keeps its default.
template <>
struct Describe<Pricing> {
    using T = Pricing;
    static constexpr std::string_view name = "Pricing";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(prompt_per_million),
        CORVANE_FIELD(cached_per_million),
        CORVANE_FIELD(completion_per_million),
    };
};

}  // namespace corvane::config
