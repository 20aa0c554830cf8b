// Frame, value range and ticks of a Cartesian chart picture.
#include "brenlow/visual/chart_layout.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "brenlow/visual/chart_image.hpp"

namespace brenlow::visual {

namespace {

// Tick multiples are counted with this much slack, so that a bound that is
// itself a multiple is not lost to rounding (0.3 / 0.1 = 2.9999999999999996).
constexpr double kTickSlack = 1e-9;

// Gives the index of the first tick multiple inside the range. A quotient a hair above a whole
// number, such as 3.0000000000000004, still gives 3, where a bare ceil would give 4.
double first_multiple(double lo, double step) { return std::ceil(lo / step - kTickSlack); }
double last_multiple(double hi, double step) { return std::floor(hi / step + kTickSlack); }

}  // namespace

// Returns nullopt when margins and label strips leave no room for the plot. The sizes stay in 64
// bits until that check has passed, and are narrowed to int after it.
std::optional<ChartFrame> chart_frame(std::int64_t width, std::int64_t height) {
    const std::int64_t left = kChartMargin + kYLabelStrip;
    const std::int64_t top = kChartMargin + kCaptionBand;
    const std::int64_t w = width - kChartMargin - left;
    const std::int64_t h = height - kChartMargin - kXLabelStrip - top;
    if (w <= 0 || h <= 0) return std::nullopt;
    ChartFrame frame;
    frame.plot = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(w), static_cast<int>(h)};
    frame.caption_top = kChartMargin + kCaptionGap;
    const double smaller = static_cast<double>(std::min(w, h));
    // Tick and label sizes shrink with the smaller plot side and stop at 5 and 12. A side of 40
    // gives ticks of round(2.0) = 2 and labels of round(4.8) = 5; very small plots can round to 0.
    frame.tick_length = static_cast<int>(std::min(5.0, std::round(smaller * 0.05)));
    frame.label_px = static_cast<int>(std::min(12.0, std::round(smaller * 0.12)));
    return frame;
}

std::size_t slot_count(const corvane::api::ChartSpec& spec) {
    std::size_t n = spec.labels.size();
    for (const auto& s : spec.series) n = std::max(n, s.values.size());
    // An empty spec still counts as one slot, so callers never get zero.
    return n == 0 ? 1 : n;
}

ValueRange value_range(const corvane::api::ChartSpec& spec) {
    bool any = false;
    double lo = 0;
    double hi = 0;
    for (const auto& s : spec.series) {
        for (const auto& v : s.values) {
            auto number = numeric_value(v);
            if (!number) continue;
            // The first number sets both bounds. Starting from 0 instead would pull zero into a
            // range such as 5 to 9.
            if (!any) {
                lo = hi = *number;
                any = true;
            } else {
                lo = std::min(lo, *number);
                hi = std::max(hi, *number);
            }
        }
    }
    if (!any) return {0, 1};
    // A flat series gets a range around its value: 5 alone becomes 4 to 6.
    if (lo == hi) return {lo - 1, hi + 1};
    return {lo, hi};
}

std::uint64_t x_tick_step(std::uint64_t slots) {
    if (slots <= 11) return 1;
    // Labels sit at slots 0, step, 2 * step and so on, so the count is slots / step rounded up.
    const auto labels = [slots](std::uint64_t step) { return slots / step + (slots % step != 0 ? 1 : 0); };
    for (std::uint64_t decade = 1;; decade *= 10) {
        // Tries 2, 5, 10, 20, 50 and so on. For 21 slots, step 2 gives 11 labels and is refused,
        // and step 5 gives 5. For 101 slots, step 10 is taken with exactly 11, which the 2 and 5
        // steps may not reach.
        if (labels(2 * decade) < 11) return 2 * decade;
        if (labels(5 * decade) < 11) return 5 * decade;
        if (labels(10 * decade) <= 11) return 10 * decade;
        // While decade is at most max / 100, the next round's 10 * decade still fits in 64 bits.
        if (decade > std::numeric_limits<std::uint64_t>::max() / 100) return slots;
    }
}

std::optional<double> y_tick_step(double lo, double hi, std::size_t max_ticks) {
    const double span = hi - lo;
    // The span is tested as well as the bounds, since two finite bounds of opposite sign can
    // overflow when subtracted.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(span) || !(span > 0) || max_ticks == 0) {
        return std::nullopt;
    }
    // Any step up to span / (max + 1) gives too many multiples: start at the
    // decade below it and walk up through 1, 2 and 5 of each decade.
    int decade = static_cast<int>(std::floor(std::log10(span / static_cast<double>(max_ticks + 1))));
    const double limit = static_cast<double>(max_ticks);
    for (int guard = 0; guard < 2000; ++decade, ++guard) {
        const double base = std::pow(10.0, decade);
        for (double m : {1.0, 2.0, 5.0}) {
            const double step = m * base;
            if (!(step > 0) || !std::isfinite(step)) continue;
            // For 0 to 100 with at most 5 ticks the walk starts at 10, which gives 11 multiples;
            // 20 gives 6, and 50 gives 3 and is returned.
            const double count = last_multiple(hi, step) - first_multiple(lo, step) + 1;
            if (!std::isfinite(count)) continue;
            if (count <= limit) return step;
        }
    }
    return std::nullopt;
}

std::vector<double> y_tick_values(double lo, double hi, double step) {
    std::vector<double> out;
    const double first = first_multiple(lo, step);
    const double last = last_multiple(hi, step);
    for (double k = first; k <= last && out.size() < 100000; k += 1) {
        // Multiplying the index, rather than adding the step repeatedly, keeps rounding errors
        // from piling up along the axis.
        double v = k * step;
        // With lo = 0 the slack makes first_multiple return ceil(-1e-9), which is negative zero.
        if (v == 0) v = 0;  // never "-0.0"
        out.push_back(v);
    }
    return out;
}

std::string y_tick_label(double value) {
    char buf[400];
    for (int decimals = 1; decimals <= 5; ++decimals) {
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
        if (ec != std::errc{}) break;
        double back = 0;
        std::from_chars(buf, end, back, std::chars_format::fixed);
        // Takes the fewest decimals that read back within 0.00001: 50 gives "50.0", 0.25 gives
        // "0.25" and 0.000004 gives "0.0".
        if (std::fabs(back - value) <= 0.00001 || decimals == 5) return std::string(buf, end);
    }
    return "0.0";
}

}  // namespace brenlow::visual
