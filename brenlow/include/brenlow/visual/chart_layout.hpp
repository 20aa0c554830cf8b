#pragma once
// The geometry of a Cartesian chart picture: the frame around the plotting
// area, the value range, and the tick steps and label texts of both axes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/api/chart.hpp"

namespace brenlow::visual {

struct PixelRect {
    int x = 0;  // left column
    int y = 0;  // top row
    int w = 0;
    int h = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

inline constexpr int kChartMargin = 20;
inline constexpr int kCaptionBand = 27;   // gap 5, text box 17, gap 5
inline constexpr int kCaptionGap = 5;
inline constexpr int kCaptionFontPx = 22;
inline constexpr int kYLabelStrip = 48;
inline constexpr int kXLabelStrip = 30;

struct ChartFrame {
    PixelRect plot;       // the plotting area
    int caption_top = 0;  // top edge of the caption text
    int tick_length = 0;  // px
    int label_px = 0;     // tick label text height
};

// Nothing when the plotting area has no size.
std::optional<ChartFrame> chart_frame(std::int64_t width, std::int64_t height);

// The number of x slots: the larger of the label count and the longest
// series, at least 1.
std::size_t slot_count(const corvane::api::ChartSpec& spec);

struct ValueRange {
    double lo = 0;
    double hi = 1;
    friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

// Smallest to largest numeric value; 0..1 without any; v-1..v+1 for one value.
ValueRange value_range(const corvane::api::ChartSpec& spec);

// The x label step for n slots: 1 up to 11 slots, then the first of 2, 5, 10,
// 20, 50, 100, ... that leaves fewer than 11 labels (at most 11 for powers of ten).
std::uint64_t x_tick_step(std::uint64_t slots);

// The smallest step 1, 2 or 5 × 10^k with at most `max_ticks` multiples inside
// lo..hi; nothing when the range has no finite, positive span.
std::optional<double> y_tick_step(double lo, double hi, std::size_t max_ticks);

// The multiples of `step` inside lo..hi, ascending.
std::vector<double> y_tick_values(double lo, double hi, double step);

// Fewest decimals (1 to 5) that give the value within 0.00001; never exponent form.
std::string y_tick_label(double value);

}  // namespace brenlow::visual
