#pragma once
// Bar, line, area and scatter charts: caption, grid, axes, ticks and series.
#include <string>

#include "canvas.hpp"
#include "corvane/api/chart.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::visual {

corvane::Result<void, std::string> draw_cartesian(Canvas& canvas, const corvane::api::ChartSpec& spec);

}  // namespace brenlow::visual
