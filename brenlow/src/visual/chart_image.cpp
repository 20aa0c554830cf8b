// Chart blocks drawn as PNG pictures.
#include "brenlow/visual/chart_image.hpp"

#include "canvas.hpp"
#include "chart_cartesian.hpp"
#include "chart_font.hpp"
#include "chart_pie.hpp"
#include "png_encode.hpp"

namespace brenlow::visual {

corvane::Result<std::string, std::string> render_chart_png(const corvane::api::ChartSpec& spec, std::uint32_t width,
                                                           std::uint32_t height) {
    // Reports nothing itself: a font failure surfaces once text is measured or drawn.
    register_chart_font();
    auto canvas = Canvas::create(width, height);
    if (!canvas) return corvane::Err{backend_error(canvas.error())};
    // A new surface starts out black, so the background is painted before the chart.
    canvas->fill(Rgb{255, 255, 255});
    auto drawn = spec.type == corvane::api::ChartType::Pie ? draw_pie(*canvas, spec) : draw_cartesian(*canvas, spec);
    // Passed on unchanged, since draw_cartesian has already added the backend prefix where it
    // applies.
    if (!drawn) return corvane::Err{std::move(drawn.error())};
    return encode_png_rgb(canvas->rgb_bytes(), width, height);
}

}  // namespace brenlow::visual
