#include "brenlow/pages/web_assets.hpp"

#include <gtest/gtest.h>

namespace brenlow {
namespace {

TEST(WebAssets, BundledLibrariesAreCompiledIn) {
    auto chart = web_assets::find("dist/chart.js");
    ASSERT_TRUE(chart);
    EXPECT_NE(chart->find("export default globalThis.Chart;"), std::string_view::npos);
    ASSERT_TRUE(web_assets::find("dist/vendor/highlight.min.js"));
    EXPECT_FALSE(web_assets::find("vendor/chart_export.js"));
    EXPECT_FALSE(web_assets::find("no/such/file"));
}

}  // namespace
}  // namespace brenlow
