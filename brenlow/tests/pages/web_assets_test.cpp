/*
 * Checks that the chart script, with its ES module export line, and the highlighter can be found
 * by path, and that other paths yield nothing.
 */
#include "brenlow/pages/web_assets.hpp"

#include <gtest/gtest.h>

namespace brenlow::pages {
namespace {

TEST(WebAssets, BundledLibrariesAreCompiledIn) {
    auto chart = pages::find("dist/chart.js");
    ASSERT_TRUE(chart);
    EXPECT_NE(chart->find("export default globalThis.Chart;"), std::string_view::npos);
    ASSERT_TRUE(pages::find("dist/vendor/highlight.min.js"));
    EXPECT_FALSE(pages::find("vendor/chart_export.js"));
    EXPECT_FALSE(pages::find("no/such/file"));
}

}  // namespace
}  // namespace brenlow::pages
