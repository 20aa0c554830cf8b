#pragma once

namespace corvane {

// Token prices in currency units per million tokens.
struct Pricing {
    double prompt_per_million = 0.14;
    double cached_per_million = 0.014;
    double completion_per_million = 0.28;

    friend bool operator==(const Pricing&, const Pricing&) = default;
};

}  // namespace corvane
