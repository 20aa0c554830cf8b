/*
 * Pins the numbers a chart is drawn from, without drawing a pixel. The tests follow the way from a
 * spec to its axes: JSON values become numbers or nothing, the numbers give a value range, labels
 * and series give the slot count, and the picture size gives the frame. Tick steps, tick values
 * and their labels come last. The tests share no state, and spec_of builds the specs that some of
 * them need.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenlow/visual/chart_image.hpp"
#include "brenlow/visual/chart_layout.hpp"

using corvane::Json;
using corvane::api::ChartSeries;
using corvane::api::ChartSpec;
namespace visual = brenlow::visual;

namespace {

// The label count and the series lengths may differ; the slot tests depend on that.
ChartSpec spec_of(std::vector<Json> labels, std::vector<std::vector<Json>> series) {
    ChartSpec spec;
    spec.labels = std::move(labels);
    for (auto& values : series) spec.series.push_back(ChartSeries{"s", std::move(values)});
    return spec;
}

}  // namespace

TEST(ChartNumericValue, StringsAndOtherValues) {
    struct Case {
        Json value;
        std::optional<double> number;
    };
    // Text keeps its ASCII digits, dots and signs, and the rest must read as one number:
    // "$1,200.50" becomes 1200.50 and "1e3" loses its e to give 13, while "5-3" and "1.2.3" lose
    // nothing and fail. The largest 64-bit integer has no exact double and rounds up to 2^64.
    const std::vector<Case> cases = {
        {"12 kg", 12},
        {"$1,200.50", 1200.5},
        {"-3.5%", -3.5},
        {"1e3", 13},
        {"+7", 7},
        {".5", 0.5},
        {"5.", 5},
        {"\xd9\xa3" "4", 4},  // an Arabic-Indic digit is removed
        {"", std::nullopt},
        {"n/a", std::nullopt},
        {"1.2.3", std::nullopt},
        {"+", std::nullopt},
        {"5-3", std::nullopt},
        {"0x1F", 1},  // the x and F go, leaving "01"
        {std::string(400, '9'), std::nullopt},  // no finite number
        {Json(nullptr), std::nullopt},
        {Json(true), std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json::object({{"a", 1}}), std::nullopt},
        {Json(3), 3},
        {Json(-2.25), -2.25},
        {Json(std::numeric_limits<std::uint64_t>::max()), 18446744073709551616.0},
    };
    for (const auto& c : cases) {
        // An empty optional does not equal 0, so a text without a number cannot pass as zero.
        EXPECT_EQ(visual::numeric_value(c.value), c.number) << c.value.dump();
    }
}

TEST(ChartNumericValue, PointsKeepTheirPositions) {
    const std::vector<Json> values = {1, "x", nullptr, "3"};
    // A value without a number is skipped but uses up its index, so "3" stays at position 3.
    const auto points = visual::series_points(values);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (std::pair<std::size_t, double>{0, 1}));
    EXPECT_EQ(points[1], (std::pair<std::size_t, double>{3, 3}));
    const std::vector<ChartSeries> series = {{"a", {1, "b"}}, {"b", {2, 3}}};
    // Positions do not matter here: the series are joined in order, without the unreadable "b".
    EXPECT_EQ(visual::pie_values(series), (std::vector<double>{1, 2, 3}));
}

TEST(ChartLayout, FrameAt800By500) {
    // The margins take 88 pixels of the width and 97 of the height: 800 - 88 = 712 and 500 - 97 =
    // 403.
    const auto frame = visual::chart_frame(800, 500);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->plot, (visual::PixelRect{68, 47, 712, 403}));
    EXPECT_EQ(frame->caption_top, 25);
    EXPECT_EQ(frame->tick_length, 5);
    EXPECT_EQ(frame->label_px, 12);
    // Small pictures: shorter ticks and labels, then no plotting area at all.
    const auto small = visual::chart_frame(200, 157);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->plot.h, 60);
    EXPECT_EQ(small->tick_length, 3);
    EXPECT_EQ(small->label_px, 7);
    // A width of 88 or a height of 97 is used up by the margins, and a plotting area of zero gives
    // no frame.
    EXPECT_FALSE(visual::chart_frame(88, 500));
    EXPECT_FALSE(visual::chart_frame(800, 97));
    EXPECT_FALSE(visual::chart_frame(0, 0));
}

TEST(ChartLayout, SlotsAndValueRange) {
    // The larger of the label count and the longest series wins, with a minimum of 1. Unreadable
    // values count as slots too, hence 4 for the third spec.
    EXPECT_EQ(visual::slot_count(spec_of({"a", "b", "c"}, {{1, 2, 3}})), 3u);
    EXPECT_EQ(visual::slot_count(spec_of({}, {})), 1u);
    EXPECT_EQ(visual::slot_count(spec_of({"a"}, {{1, "x", nullptr, 4}})), 4u);
    EXPECT_EQ(visual::slot_count(spec_of({"a", "b", "c", "d", "e"}, {{1}})), 5u);

    // A single value would give a range without height, so 5 is widened to 4..6. With no readable
    // number the range is 0..1.
    EXPECT_EQ(visual::value_range(spec_of({"a", "b", "c"}, {{1, 2, 3}})), (visual::ValueRange{1, 3}));
    EXPECT_EQ(visual::value_range(spec_of({}, {{5}})), (visual::ValueRange{4, 6}));
    EXPECT_EQ(visual::value_range(spec_of({}, {})), (visual::ValueRange{0, 1}));
    EXPECT_EQ(visual::value_range(spec_of({}, {{"n/a", nullptr}})), (visual::ValueRange{0, 1}));
    EXPECT_EQ(visual::value_range(spec_of({}, {{3, "x"}, {-2, "12 kg"}})), (visual::ValueRange{-2, 12}));
}

TEST(ChartLayout, XTickSteps) {
    // Steps are 1, 2 or 5 times a power of ten, and neighbouring cases sit on both sides of a
    // change: 20 slots take 2, 21 take 5.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {1, 1}, {3, 1}, {11, 1}, {12, 2}, {20, 2}, {21, 5}, {50, 5}, {51, 10}, {110, 10}, {111, 20},
        {200, 20}, {201, 50}, {1100, 100}, {1101, 200},
    };
    for (auto [slots, step] : cases) EXPECT_EQ(visual::x_tick_step(slots), step) << slots;
}

TEST(ChartLayout, YTickSteps) {
    struct Case {
        double lo, hi;
        std::size_t max;
        std::optional<double> step;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The third number limits the ticks: -4..8 at step 1 would need 13, more than 11, so the step
    // is 2 with 7 ticks.
    const std::vector<Case> cases = {
        {0, 1, 11, 0.1},     {1, 3, 11, 0.2},    {4, 6, 11, 0.2},    {0, 10, 11, 1},  {0, 100, 11, 10},
        {-4, 8, 11, 2},      {2, 8, 11, 1},      {0, 1, 110, 0.01},  {2, 8, 110, 0.1}, {0, 3, 11, 0.5},
        {0.1, 0.3, 11, 0.02}, {1e6, 2e6, 11, 1e5},
        {1, 1, 11, std::nullopt},  // no span
        {-1.7e308, 1.7e308, 11, std::nullopt},  // a span that is not finite
        {0, inf, 11, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto step = visual::y_tick_step(c.lo, c.hi, c.max);
        ASSERT_EQ(step.has_value(), c.step.has_value()) << c.lo << ".." << c.hi;
        if (step) {
            // Steps such as 0.1 have no exact binary form, so the tolerance is relative to the
            // step.
            EXPECT_NEAR(*step, *c.step, *c.step * 1e-12) << c.lo << ".." << c.hi;
        }
    }
    const auto ticks = visual::y_tick_values(1, 3, 0.2);
    ASSERT_EQ(ticks.size(), 11u);
    EXPECT_DOUBLE_EQ(ticks.front(), 1.0);
    EXPECT_DOUBLE_EQ(ticks.back(), 3.0);
    // In doubles 0.3 / 0.1 is slightly less than 3, so plain truncation would lose an end tick;
    // both ends must be among the seven.
    EXPECT_EQ(visual::y_tick_values(-0.3, 0.3, 0.1).size(), 7u);
}

TEST(ChartLayout, YTickLabels) {
    // Labels are rounded to five decimals and lose trailing zeros, but keep one digit after the
    // point: 1/3 gives "0.33333" and 0.000004 gives "0.0". A negative zero keeps its sign here.
    const std::vector<std::pair<double, std::string>> cases = {
        {10, "10.0"},    {2.5, "2.5"},     {1.0 / 3, "0.33333"}, {0, "0.0"},          {-0.0, "-0.0"},
        {0.1 * 3, "0.3"}, {-1.25, "-1.25"}, {1e20, "100000000000000000000.0"},        {0.000004, "0.0"},
        {0.00125, "0.00125"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(visual::y_tick_label(value), text) << value;
    // Tick values themselves never come out as "-0.0".
    for (double t : visual::y_tick_values(-0.3, 0.3, 0.1)) EXPECT_NE(visual::y_tick_label(t), "-0.0");
}
