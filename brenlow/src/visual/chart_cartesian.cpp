/*
 * Draws a chart with axes from back to front: caption, grid, axes, ticks with labels, then the
 * series, so that data covers the grid. One Mapping, built from the plotting area, the slot count
 * and the value range, places grid lines, ticks and data alike, which keeps them aligned. Text
 * calls are checked as they happen, while shapes report nothing, so a failure among them is picked
 * up by the status check at the end.
 */
#include "chart_cartesian.hpp"

#include <algorithm>
#include <cmath>

#include "brenlow/visual/chart_layout.hpp"
#include "chart_font.hpp"

namespace brenlow::visual {

namespace {

using corvane::Err;
using corvane::api::ChartType;

constexpr Rgb kBlack{0, 0, 0};
constexpr std::size_t kMaxLabels = 11;
constexpr std::size_t kMaxFineLines = 110;
// Taken off both sides of a bar, so bars in neighbouring slots stand 10 px apart.
constexpr int kBarInset = 5;
constexpr int kLabelGap = 2;  // between a tick mark and its label
constexpr double kStroke = 2.0;
constexpr double kDotRadius = 3.0;

// Data coordinates to pixels: x from 0..slots onto the plotting area's width,
// y from the value range onto its height (larger values higher), clamped.
class Mapping {
public:
    // Both divisors are set here: slots must be above zero and range.hi above range.lo.
    Mapping(const PixelRect& plot, double slots, ValueRange range) : plot_(plot), slots_(slots), range_(range) {}

    // With the area at x = 50, 400 px wide and 8 slots, position 2 gives 50 + 2 / 8 * 400 = 150.
    double x(double position) const {
        const double px = plot_.x + position / slots_ * plot_.w;
        return std::clamp(px, static_cast<double>(plot_.x), static_cast<double>(plot_.x + plot_.w));
    }
    double y(double value) const {
        // Pixel rows grow downwards, so the distance is taken from range_.hi: for a range of 0 to
        // 10 on an area at y = 20 and 200 px high, 7.5 gives 20 + 2.5 / 10 * 200 = 70.
        const double py = plot_.y + (range_.hi - value) / (range_.hi - range_.lo) * plot_.h;
        return std::clamp(py, static_cast<double>(plot_.y), static_cast<double>(plot_.y + plot_.h));
    }
    Point at(double position, double value) const { return {x(position), y(value)}; }
    // The pixel row that shows the value as a 1 px line.
    int row(double value) const { return std::min(static_cast<int>(std::floor(y(value))), plot_.y + plot_.h - 1); }
    // Position slots_ maps to the right edge, one past the last column, and is pulled back inside:
    // an area at 50 and 400 px wide gives 449, not 450. Rounding matches px, so ticks meet the
    // slot edges from which bars are measured.
    int column(double position) const {
        return std::min(static_cast<int>(std::lround(x(position))), plot_.x + plot_.w - 1);
    }

private:
    PixelRect plot_;
    double slots_;
    ValueRange range_;
};

int px(double v) { return static_cast<int>(std::lround(v)); }

void draw_series(Canvas& canvas, ChartType type, const Mapping& map, const std::vector<std::pair<std::size_t, double>>& points,
                 double range_lo, Rgb colour) {
    std::vector<Point> line;
    line.reserve(points.size() + 2);
    for (const auto& [pos, value] : points) line.push_back(map.at(static_cast<double>(pos), value));
    switch (type) {
        case ChartType::Bar:
            for (const auto& [pos, value] : points) {
                const double p = static_cast<double>(pos);
                // A bar fills its slot from p to p + 1 less the insets: slot edges at 150 and 200
                // give 155 to 195. A slot of 10 px or less leaves nothing to fill, and fill_rect
                // then draws nothing.
                const int left = px(map.x(p)) + kBarInset;
                const int right = px(map.x(p + 1)) - kBarInset;
                // Bars start at zero, or at the nearest edge of the area when zero lies outside
                // the range. Negative values extend downwards, which is why the two rows are
                // sorted below.
                const int a = px(map.y(0));
                const int b = px(map.y(value));
                canvas.fill_rect(left, std::min(a, b), right, std::max(a, b), colour);
            }
            break;
        case ChartType::Line:
            canvas.polyline(line, kStroke, colour);
            break;
        case ChartType::Area:
            // The guard protects front() and back(), which are undefined on an empty vector. The
            // outline follows the values, then drops to range_lo under the last point and runs
            // back under the first; polygon closes it.
            if (!points.empty()) {
                std::vector<Point> fill = line;
                fill.push_back(map.at(static_cast<double>(points.back().first), range_lo));
                fill.push_back(map.at(static_cast<double>(points.front().first), range_lo));
                canvas.polygon(fill, colour, 0.2, true);
            }
            canvas.polyline(line, kStroke, colour);
            break;
        case ChartType::Scatter:
            for (const auto& p : line) canvas.circle(p, kDotRadius, colour);
            break;
        // render_chart_png sends pies to draw_pie; the case completes the switch.
        case ChartType::Pie:
            break;
    }
}

}  // namespace

// Stops at the first failure and may leave the canvas partly drawn; render_chart_png then returns
// the error without encoding a picture.
corvane::Result<void, std::string> draw_cartesian(Canvas& canvas, const corvane::api::ChartSpec& spec) {
    const auto frame = chart_frame(canvas.width(), canvas.height());
    if (!frame) return Err{std::string("Bad layout")};
    const std::size_t slots = slot_count(spec);
    const ValueRange range = value_range(spec);
    const auto major = y_tick_step(range.lo, range.hi, kMaxLabels);
    const auto fine = y_tick_step(range.lo, range.hi, kMaxFineLines);
    if (!major || !fine) return Err{std::string("Bad layout")};
    const PixelRect& plot = frame->plot;
    const Mapping map(plot, static_cast<double>(slots), range);

    // Caption, centred over the inner area (an empty title keeps its band).
    if (auto r = canvas.text(spec.title.value_or(""), canvas.width() / 2.0, frame->caption_top, kChartFontFamily,
                             kCaptionFontPx, HAnchor::Center, VAnchor::Top, kBlack);
        !r) {
        return Err{backend_error(r.error())};
    }

    // Horizontal grid: fine lines first, then the lines at the labels.
    const std::vector<double> ticks = y_tick_values(range.lo, range.hi, *major);
    // Kept index for index with ticks, since the label loop reads tick_rows[i] for ticks[i].
    std::vector<int> tick_rows;
    tick_rows.reserve(ticks.size());
    for (double t : ticks) tick_rows.push_back(map.row(t));
    for (double t : y_tick_values(range.lo, range.hi, *fine)) {
        const int row = map.row(t);
        // Compares pixel rows rather than values, as different values can share a row. Painting
        // both translucent lines there would darken it to 1 - 0.9 * 0.8 = 0.28 instead of 0.2.
        if (std::find(tick_rows.begin(), tick_rows.end(), row) != tick_rows.end()) continue;
        canvas.fill_rect(plot.x, row, plot.x + plot.w, row + 1, kBlack, 0.1);
    }
    for (int row : tick_rows) canvas.fill_rect(plot.x, row, plot.x + plot.w, row + 1, kBlack, 0.2);

    // Axes along the left and the bottom edge, just outside the plotting area.
    const int axis_x = plot.x - 1;
    const int axis_y = plot.y + plot.h;
    canvas.fill_rect(axis_x, plot.y, axis_x + 1, axis_y + 1, kBlack);
    canvas.fill_rect(axis_x, axis_y, plot.x + plot.w, axis_y + 1, kBlack);

    // y ticks and labels, right-aligned against the tick marks; a label that
    // would overlap the one below it is left out.
    const double label_px = frame->label_px;
    // Starts far enough below the axis for a label on the lowest row to fit. The overlap test
    // relies on ticks running from low to high values.
    double last_top = axis_y + label_px;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const int row = tick_rows[i];
        canvas.fill_rect(axis_x - frame->tick_length, row, axis_x, row + 1, kBlack);
        // Just the height is used, and it is the same for any text, so one digit will do.
        auto box = canvas.measure("0", kChartFontFamily, label_px);
        if (!box) return Err{backend_error(box.error())};
        const double top = row + 0.5 - box->height / 2;
        // The tick mark is already drawn, so only the label is dropped. With a box 10 high and a
        // label at row 200, last_top is 195.5: a label at row 192 would end at 197.5 and is
        // skipped, while one at row 190 ends at 195.5 and is drawn.
        if (top + box->height > last_top) continue;
        if (auto r = canvas.text(y_tick_label(ticks[i]), axis_x - frame->tick_length - kLabelGap, row + 0.5, kChartFontFamily,
                                 label_px, HAnchor::Right, VAnchor::Center, kBlack);
            !r) {
            return Err{backend_error(r.error())};
        }
        last_top = top;
    }

    // x ticks and labels at k·step, centred under the tick marks.
    const std::uint64_t step = x_tick_step(slots);
    // Far enough left that the first label passes the overlap test.
    double last_right = -1e300;
    for (std::uint64_t k = 0; k <= slots; k += step) {
        const int column = map.column(static_cast<double>(k));
        canvas.fill_rect(column, axis_y + 1, column + 1, axis_y + 1 + frame->tick_length, kBlack);
        const std::string label = std::to_string(k);
        // Measured for each label, because the width grows with the digits.
        auto box = canvas.measure(label, kChartFontFamily, label_px);
        if (!box) return Err{backend_error(box.error())};
        const double left = column + 0.5 - box->width / 2;
        if (left < last_right + kLabelGap) continue;
        if (auto r = canvas.text(label, column + 0.5, axis_y + 1 + frame->tick_length + kLabelGap, kChartFontFamily, label_px,
                                 HAnchor::Center, VAnchor::Top, kBlack);
            !r) {
            return Err{backend_error(r.error())};
        }
        last_right = left + box->width;
        // Stops when another step would pass slots: with 10 slots and a step of 4, k ends at 8.
        if (slots - k < step) break;
    }

    // Series in list order over the grid, a later one over an earlier one.
    for (std::size_t i = 0; i < spec.series.size(); ++i) {
        draw_series(canvas, spec.type, map, series_points(spec.series[i].values), range.lo,
                    CHART_PALETTE[i % CHART_PALETTE.size()]);
    }
    if (auto ok = canvas.status(); !ok) return Err{backend_error(ok.error())};
    return {};
}

}  // namespace brenlow::visual
