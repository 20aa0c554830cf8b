#pragma once
// Pie charts, drawn onto the whole canvas.
#include <string>

#include "canvas.hpp"
#include "corvane/api/chart.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::visual {

corvane::Result<void, std::string> draw_pie(Canvas& canvas, const corvane::api::ChartSpec& spec);

}  // namespace brenlow::visual
