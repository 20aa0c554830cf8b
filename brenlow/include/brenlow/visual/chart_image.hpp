#pragma once
// Chart blocks drawn as PNG pictures, for the chat channels that cannot show
// an interactive chart. A pure computation: no files, no network, no state
// between calls apart from the once-only registration of the built-in font.
#include <array>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/api/chart.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::visual {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Series colours (Cartesian charts) and slice colours (pie), indexed modulo 6.
inline constexpr std::array<Rgb, 6> CHART_PALETTE{{
    {0, 0, 255},    // blue
    {255, 0, 0},    // red
    {0, 255, 0},    // green
    {255, 0, 255},  // magenta
    {0, 255, 255},  // cyan
    {255, 255, 0},  // yellow
}};

// The number a chart reads from one series value: a finite JSON number, or a
// string reduced to its ASCII digits, "+", "-" and "." that then reads as a
// plain decimal number. Anything else is not numeric.
std::optional<double> numeric_value(const corvane::Json& value);

// (zero-based position, number) of every numeric value, in position order.
std::vector<std::pair<std::size_t, double>> series_points(const std::vector<corvane::Json>& values);

// Every numeric value of every series, series after series.
std::vector<double> pie_values(const std::vector<corvane::api::ChartSeries>& series);

// The chart as the bytes of a PNG file of width × height pixels, 8-bit RGB
// without alpha, or an error text. Safe to call from several threads at once.
corvane::Result<std::string, std::string> render_chart_png(const corvane::api::ChartSpec& spec, std::uint32_t width,
                                                           std::uint32_t height);

// Draws a chart as PNG bytes at a width and height in pixels, or says why it
// cannot: render_chart_png, or a test's double in a channel bot.
using ChartRenderer =
    std::function<corvane::Result<std::string, std::string>(const corvane::api::ChartSpec&, std::uint32_t, std::uint32_t)>;

}  // namespace brenlow::visual
