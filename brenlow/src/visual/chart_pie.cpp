/*
 * Draws a pie as one filled polygon per number, with an optional title on top. The numbers of all
 * series are pooled into a single pie, and each slice's angle is its share of their sum. Drawing
 * calls go to the canvas first, and its status is read once at the end, so a failed polygon
 * surfaces there.
 */
#include "chart_pie.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brenlow::visual {

namespace {

// 49 points split each arc into 48 straight pieces.
constexpr int kArcPoints = 49;
constexpr double kRadiusShare = 0.325;  // half the smaller side × 0.65
constexpr int kTitleTop = 12;

}  // namespace

corvane::Result<void, std::string> draw_pie(Canvas& canvas, const corvane::api::ChartSpec& spec) {
    const std::vector<double> values = pie_values(spec.series);
    double total = 0;
    for (double v : values) total += v;
    // Written as !(total > 0) so that a NaN total is refused too, before anything is divided by
    // it.
    if (values.empty() || !(total > 0)) return corvane::Err{std::string("pie chart has no positive values")};

    const int cx = canvas.width() / 2;
    const int cy = canvas.height() / 2;
    const double radius = kRadiusShare * std::min(canvas.width(), canvas.height());
    double start = 0;
    // One buffer serves every slice: the centre at index 0, then the arc. Each round overwrites
    // all 50 points.
    std::vector<Point> slice(kArcPoints + 1);
    for (std::size_t k = 0; k < values.size(); ++k) {
        // Values 1 and 3 give sweeps of a quarter and three quarters of the circle, the second
        // starting where the first ended.
        const double sweep = values[k] / total * 2 * std::numbers::pi;
        slice[0] = {static_cast<double>(cx), static_cast<double>(cy)};
        for (int j = 0; j < kArcPoints; ++j) {
            const double angle = start + j / static_cast<double>(kArcPoints - 1) * sweep;
            slice[static_cast<std::size_t>(j) + 1] = {std::trunc(cx + radius * std::cos(angle)),
                                                      std::trunc(cy + radius * std::sin(angle))};
        }
        canvas.polygon(slice, CHART_PALETTE[k % CHART_PALETTE.size()], 1.0, false);
        start += sweep;
    }
    if (spec.title && !spec.title->empty()) {
        auto drawn = canvas.text(*spec.title, canvas.width() / 2, kTitleTop, "sans-serif", 22, HAnchor::Center,
                                 VAnchor::Top, Rgb{0, 0, 0});
        if (!drawn) return corvane::Err{backend_error(drawn.error())};
    }
    if (auto ok = canvas.status(); !ok) return corvane::Err{backend_error(ok.error())};
    return {};
}

}  // namespace brenlow::visual
