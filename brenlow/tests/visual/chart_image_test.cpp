#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "brenlow/visual/chart_image.hpp"
#include "brenlow/visual/chart_layout.hpp"
#include "png_probe.hpp"

using corvane::Json;
using corvane::api::ChartSeries;
using corvane::api::ChartSpec;
using corvane::api::ChartType;
using brenlow::visual::CHART_PALETTE;
using brenlow::visual::Rgb;
using brenlow::visual::testing::decode_png;
using brenlow::visual::testing::Picture;
namespace visual = brenlow::visual;

namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlue = CHART_PALETTE[0];
constexpr Rgb kRed = CHART_PALETTE[1];
constexpr Rgb kGreen = CHART_PALETTE[2];

// The plotting area at 800 × 500 (see the frame test) and its data mapping.
constexpr double kPlotX = 68, kPlotY = 47, kPlotW = 712, kPlotH = 403;

struct Axes {
    double slots, lo, hi;
    double x(double position) const { return kPlotX + position / slots * kPlotW; }
    double y(double value) const { return kPlotY + (hi - value) / (hi - lo) * kPlotH; }
};

ChartSpec chart(ChartType type, std::vector<std::vector<Json>> series, std::vector<Json> labels = {},
                std::optional<std::string> title = std::nullopt) {
    ChartSpec spec;
    spec.type = type;
    spec.title = std::move(title);
    spec.labels = std::move(labels);
    for (std::size_t i = 0; i < series.size(); ++i) {
        spec.series.push_back(ChartSeries{"s" + std::to_string(i), std::move(series[i])});
    }
    return spec;
}

Picture draw(const ChartSpec& spec, std::uint32_t w = 800, std::uint32_t h = 500) {
    auto png = visual::render_chart_png(spec, w, h);
    EXPECT_TRUE(png) << (png ? "" : png.error());
    if (!png) return {};
    auto picture = decode_png(*png);
    EXPECT_TRUE(picture);
    return picture ? std::move(*picture) : Picture{};
}

std::string error_of(const ChartSpec& spec, std::uint32_t w = 800, std::uint32_t h = 500) {
    auto png = visual::render_chart_png(spec, w, h);
    return png ? std::string("(no error)") : png.error();
}

::testing::AssertionResult near(Rgb got, Rgb want, int tolerance = 1) {
    const auto off = [tolerance](int a, int b) { return std::abs(a - b) > tolerance; };
    if (off(got.r, want.r) || off(got.g, want.g) || off(got.b, want.b)) {
        return ::testing::AssertionFailure() << "pixel (" << int(got.r) << "," << int(got.g) << "," << int(got.b)
                                             << ") wanted (" << int(want.r) << "," << int(want.g) << ","
                                             << int(want.b) << ")";
    }
    return ::testing::AssertionSuccess();
}

int ix(double v) { return static_cast<int>(std::floor(v)); }

// A pixel of the pie at 800 × 500 (centre 400, 250) at an angle measured
// clockwise on screen from 3 o'clock.
Rgb pie_at(const Picture& p, double angle, double radius) {
    return p.at(ix(400 + radius * std::cos(angle)), ix(250 + radius * std::sin(angle)));
}

}  // namespace

TEST(ChartImage, PngIs8BitRgbOfTheAskedSize) {
    for (auto type : {ChartType::Bar, ChartType::Line, ChartType::Area, ChartType::Scatter, ChartType::Pie}) {
        const Picture p = draw(chart(type, {{1, 2, 3}}, {"a", "b", "c"}, "T"));
        EXPECT_EQ(p.width, 800u);
        EXPECT_EQ(p.height, 500u);
        EXPECT_EQ(p.bit_depth, 8);
        EXPECT_EQ(p.colour_type, 2);  // RGB, no alpha, no palette
        EXPECT_TRUE(near(p.at(0, 0), kWhite));
        EXPECT_TRUE(near(p.at(799, 499), kWhite));
    }
    const Picture small = draw(chart(ChartType::Line, {{1, 2}}), 320, 200);
    EXPECT_EQ(small.width, 320u);
    EXPECT_EQ(small.height, 200u);
}

TEST(ChartImage, BarsRiseFromTheBottomEdgeAndTheSmallestHasNoHeight) {
    const Picture p = draw(chart(ChartType::Bar, {{1, 2, 3}}, {"a", "b", "c"}));
    const Axes a{3, 1, 3};
    const int bottom = static_cast<int>(kPlotY + kPlotH) - 1;
    // Slot 0 (value 1, the range minimum): nothing above the bottom edge.
    EXPECT_FALSE(near(p.at(ix(a.x(0.5)), bottom), kBlue));
    // Slot 1 (value 2): from the bottom edge up to the middle of the range.
    EXPECT_TRUE(near(p.at(ix(a.x(1.5)), bottom), kBlue));
    EXPECT_TRUE(near(p.at(ix(a.x(1.5)), ix(a.y(2)) + 2), kBlue));
    EXPECT_FALSE(near(p.at(ix(a.x(1.5)), ix(a.y(2)) - 3), kBlue));
    // Slot 2 (value 3): the whole height.
    EXPECT_TRUE(near(p.at(ix(a.x(2.5)), static_cast<int>(kPlotY) + 1), kBlue));
    // Insets of 5 px on both sides of a slot.
    const int left = static_cast<int>(std::lround(a.x(1)));
    EXPECT_FALSE(near(p.at(left + 4, bottom - 10), kBlue));
    EXPECT_TRUE(near(p.at(left + 5, bottom - 10), kBlue));
    const int right = static_cast<int>(std::lround(a.x(2)));
    EXPECT_TRUE(near(p.at(right - 6, bottom - 10), kBlue));
    EXPECT_FALSE(near(p.at(right - 5, bottom - 10), kBlue));
}

TEST(ChartImage, LabelTextsAreNeverDrawn) {
    const auto first = visual::render_chart_png(chart(ChartType::Bar, {{1, 2, 3}}, {"a", "b", "c"}), 800, 500);
    const auto second =
        visual::render_chart_png(chart(ChartType::Bar, {{1, 2, 3}}, {"long label", "ÿ", "zzz"}), 800, 500);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
}

TEST(ChartImage, EmptySlotsAndLongSeries) {
    // Five labels, two values: slots 2 to 4 stay empty.
    const Picture p = draw(chart(ChartType::Bar, {{1, 2}}, {"a", "b", "c", "d", "e"}));
    const Axes a{5, 1, 2};
    EXPECT_TRUE(near(p.at(ix(a.x(1.5)), ix(a.y(1.5))), kBlue));
    for (double slot : {2.5, 3.5, 4.5}) EXPECT_FALSE(near(p.at(ix(a.x(slot)), ix(a.y(1.5))), kBlue)) << slot;
    // A series longer than the labels widens the x axis to its length.
    const Picture q = draw(chart(ChartType::Bar, {{0, 0, 0, 4}}, {"a"}));
    const Axes b{4, 0, 4};
    EXPECT_TRUE(near(q.at(ix(b.x(3.5)), ix(b.y(2))), kBlue));
    EXPECT_FALSE(near(q.at(ix(b.x(2.5)), ix(b.y(2))), kBlue));
}

TEST(ChartImage, SevenSeriesCycleThePaletteAndLaterBarsCoverEarlierOnes) {
    std::vector<std::vector<Json>> series;
    for (int i = 0; i < 7; ++i) {
        std::vector<Json> values(static_cast<std::size_t>(i), Json("-"));
        values.push_back(1);
        series.push_back(std::move(values));
    }
    series[0].push_back(0);  // so that the range is 0 to 1
    const Picture p = draw(chart(ChartType::Bar, series));
    const Axes a{7, 0, 1};
    const std::vector<Rgb> want = {kBlue, kRed, kGreen, CHART_PALETTE[3], CHART_PALETTE[4], CHART_PALETTE[5], kBlue};
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(near(p.at(ix(a.x(i + 0.5)), ix(a.y(0.52))), want[i])) << i;

    const Picture q = draw(chart(ChartType::Bar, {{3, 0}, {2}}));
    const Axes b{2, 0, 3};
    EXPECT_TRUE(near(q.at(ix(b.x(0.5)), ix(b.y(1))), kRed));
    EXPECT_TRUE(near(q.at(ix(b.x(0.5)), ix(b.y(2.5))), kBlue));
}

TEST(ChartImage, LineBridgesASkippedValue) {
    const Picture p = draw(chart(ChartType::Line, {{1, "n/a", 3}}));
    const Axes a{3, 1, 3};
    // The middle of the one segment from position 0 to position 2.
    const Rgb mid = p.at(ix(a.x(1)), ix(a.y(2)));
    EXPECT_GT(mid.b, 200);
    EXPECT_LT(mid.r, 128);
    EXPECT_LT(mid.g, 128);
    // Nothing is drawn on the right of the last point.
    EXPECT_FALSE(near(p.at(ix(a.x(2.5)), ix(a.y(2))), kBlue, 60));
}

TEST(ChartImage, AreaIsFilledDownToTheRangeMinimum) {
    const Picture p = draw(chart(ChartType::Area, {{-4, 8, 5}}));
    const Axes a{3, -4, 8};
    // Below the 0 line, between two fine grid lines (every 0.2): the series
    // colour at 20 % over white.
    EXPECT_TRUE(near(p.at(ix(a.x(0.5)), ix(a.y(-3.9))), Rgb{204, 204, 255}, 2));
    EXPECT_TRUE(near(p.at(ix(a.x(1.5)), ix(a.y(-0.1))), Rgb{204, 204, 255}, 2));
    // Above the data: no fill.
    EXPECT_TRUE(near(p.at(ix(a.x(1.5)), ix(a.y(7.9))), kWhite));
    // The line along the data is opaque.
    const Rgb on_line = p.at(ix(a.x(1.5)), ix(a.y(6.5)));
    EXPECT_GT(on_line.b, 200);
    EXPECT_LT(on_line.r, 128);
}

TEST(ChartImage, ScatterDrawsDots) {
    const Picture p = draw(chart(ChartType::Scatter, {{1, 3, 2}}));
    const Axes a{3, 1, 3};
    EXPECT_TRUE(near(p.at(ix(a.x(2)), ix(a.y(2))), kBlue, 40));
    EXPECT_TRUE(near(p.at(ix(a.x(2)) + 6, ix(a.y(2))), kWhite, 60));
}

TEST(ChartImage, GridLinesAreTranslucentBlack) {
    const Picture p = draw(chart(ChartType::Bar, {{}}, {}));  // range 0 to 1
    const Axes a{1, 0, 1};
    // Labelled lines every 0.1 at 20 %, finer lines every 0.01 at 10 %.
    EXPECT_TRUE(near(p.at(400, ix(a.y(0.5))), Rgb{204, 204, 204}));
    EXPECT_TRUE(near(p.at(400, ix(a.y(0.55))), Rgb{230, 230, 230}, 2));
    EXPECT_TRUE(near(p.at(400, ix(a.y(0.555))), kWhite));
    // Axes along the left and the bottom edge.
    EXPECT_TRUE(near(p.at(static_cast<int>(kPlotX) - 1, 200), Rgb{0, 0, 0}));
    EXPECT_TRUE(near(p.at(400, static_cast<int>(kPlotY + kPlotH)), Rgb{0, 0, 0}));
}

TEST(ChartImage, CaptionBandIsKeptWithoutATitle) {
    const Picture with = draw(chart(ChartType::Line, {{1, 5, 2}}, {}, "Revenue by month"));
    const Picture without = draw(chart(ChartType::Line, {{1, 5, 2}}));
    const Picture empty = draw(chart(ChartType::Line, {{1, 5, 2}}, {}, ""));
    EXPECT_EQ(without.rgb, empty.rgb);
    bool caption_ink = false;
    // The band over the plotting area (the top y label may reach into it on
    // the left, a line at the top edge by its half width).
    for (int y = 20; y < 45; ++y) {
        for (int x = 68; x < 780; ++x) {
            if (!near(with.at(x, y), kWhite)) caption_ink = true;
            EXPECT_TRUE(near(without.at(x, y), kWhite)) << x << "," << y;
            if (HasFailure()) return;
        }
    }
    EXPECT_TRUE(caption_ink);
    // Below the band the pictures are the same.
    const std::size_t band_end = std::size_t{47} * 800 * 3;
    EXPECT_TRUE(std::equal(with.rgb.begin() + band_end, with.rgb.end(), without.rgb.begin() + band_end));
}

TEST(ChartImage, PieQuartersAndSlices) {
    const Picture p = draw(chart(ChartType::Pie, {{1, 1, 2}}));
    const double pi = std::numbers::pi;
    // Blue from 3 to 6 o'clock, red from 6 to 9, green from 9 back to 3.
    EXPECT_TRUE(near(pie_at(p, 0.1, 100), kBlue));
    EXPECT_TRUE(near(pie_at(p, pi / 4, 150), kBlue));
    EXPECT_TRUE(near(pie_at(p, pi / 2 - 0.1, 100), kBlue));
    EXPECT_TRUE(near(pie_at(p, pi / 2 + 0.1, 100), kRed));
    EXPECT_TRUE(near(pie_at(p, pi - 0.1, 100), kRed));
    EXPECT_TRUE(near(pie_at(p, pi + 0.1, 100), kGreen));
    EXPECT_TRUE(near(pie_at(p, 1.5 * pi, 150), kGreen));
    EXPECT_TRUE(near(pie_at(p, 2 * pi - 0.1, 100), kGreen));
    EXPECT_TRUE(near(pie_at(p, 0.5, 158), kBlue));  // radius 162.5
    EXPECT_TRUE(near(pie_at(p, 0.5, 167), kWhite));
    // No title: no text anywhere above the pie.
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 800; ++x) ASSERT_TRUE(near(p.at(x, y), kWhite)) << x << "," << y;
    }

    // Values of several series, in order: blue 0–60°, red 60–180°, green 180–360°.
    const Picture q = draw(chart(ChartType::Pie, {{1}, {2, 3}}));
    EXPECT_TRUE(near(pie_at(q, pi / 6, 100), kBlue));
    EXPECT_TRUE(near(pie_at(q, 2 * pi / 3, 100), kRed));
    EXPECT_TRUE(near(pie_at(q, 1.5 * pi, 100), kGreen));

    // A skipped value uses no colour.
    const Picture r = draw(chart(ChartType::Pie, {{"n/a", 1, 1}}));
    EXPECT_TRUE(near(pie_at(r, pi / 2, 100), kBlue));
    EXPECT_TRUE(near(pie_at(r, 1.5 * pi, 100), kRed));
}

TEST(ChartImage, PieCounterClockwiseSlices) {
    const double pi = std::numbers::pi;
    // 3 then -1 (total 2): one and a half turns of blue, ending at 9 o'clock,
    // then half a turn back (counter-clockwise, through 6 o'clock) in red.
    const Picture p = draw(chart(ChartType::Pie, {{3, -1}}));
    EXPECT_TRUE(near(pie_at(p, 0.5 * pi, 100), kRed));
    EXPECT_TRUE(near(pie_at(p, 0.9 * pi, 100), kRed));
    EXPECT_TRUE(near(pie_at(p, 1.5 * pi, 100), kBlue));
    // -1 then 3: half a turn counter-clockwise, then one and a half turns
    // clockwise over all of it.
    const Picture q = draw(chart(ChartType::Pie, {{-1, 3}}));
    EXPECT_TRUE(near(pie_at(q, 1.5 * pi, 100), kRed));
    EXPECT_TRUE(near(pie_at(q, 0.5 * pi, 100), kRed));
}

TEST(ChartImage, PieTitleAndErrors) {
    const Picture p = draw(chart(ChartType::Pie, {{1}}, {}, "Share"));
    bool ink = false;
    for (int y = 12; y < 40 && !ink; ++y) {
        for (int x = 300; x < 500; ++x) ink = ink || !near(p.at(x, y), kWhite);
    }
    EXPECT_TRUE(ink);
    const Picture untitled = draw(chart(ChartType::Pie, {{1}}, {}, ""));
    EXPECT_TRUE(near(untitled.at(400, 20), kWhite));

    const std::vector<std::vector<std::vector<Json>>> failing = {
        {}, {{}}, {{0, 0}}, {{-1, 1}}, {{"n/a", nullptr, true}}, {{-5}},
    };
    for (const auto& series : failing) {
        EXPECT_EQ(error_of(chart(ChartType::Pie, series)), "pie chart has no positive values");
    }
}

TEST(ChartImage, EmptyChartsAndBadLayouts) {
    // No series and no labels: caption and axes over 0 to 1, no error.
    const Picture p = draw(chart(ChartType::Line, {}, {}, "Nothing"));
    EXPECT_TRUE(near(p.at(static_cast<int>(kPlotX) - 1, 100), Rgb{0, 0, 0}));
    EXPECT_EQ(error_of(chart(ChartType::Bar, {{1}}), 800, 97), "Bad layout");
    EXPECT_EQ(error_of(chart(ChartType::Bar, {{1}}), 88, 500), "Bad layout");
    EXPECT_EQ(error_of(chart(ChartType::Bar, {{1}}), 0, 0), "Bad layout");
    // A range whose span is not finite.
    EXPECT_EQ(error_of(chart(ChartType::Line, {{-1.7e308, 1.7e308}})), "Bad layout");
    // A string of hundreds of digits is no number at all: range 0 to 1.
    EXPECT_EQ(draw(chart(ChartType::Line, {{std::string(400, '7')}})).rgb, draw(chart(ChartType::Line, {})).rgb);
    // Too large for the canvas.
    const std::string huge = error_of(chart(ChartType::Bar, {{1}}), 40000, 40000);
    EXPECT_EQ(huge.rfind("backend error: Drawing backend error: ", 0), 0u) << huge;
}

TEST(ChartImage, SameSpecSameBytesAlsoAcrossThreads) {
    const ChartSpec spec = chart(ChartType::Area, {{3, "4", 1, 7.5}, {2, 2, 6}}, {"q1", "q2", "q3", "q4"}, "Sales");
    const auto first = visual::render_chart_png(spec, 800, 500);
    ASSERT_TRUE(first);
    const auto again = visual::render_chart_png(spec, 800, 500);
    ASSERT_TRUE(again);
    EXPECT_EQ(*first, *again);
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                auto png = visual::render_chart_png(spec, 800, 500);
                results[i] = png ? *png : std::string("error");
                if (results[i] != *first) return;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_TRUE(r == *first);
}
