#pragma once
// The font of every text in chart pictures: Noto Sans Regular, compiled into
// the server and registered once per process under the family "sans-serif".
#include <cairo.h>

#include <string>
#include <string_view>

namespace brenlow::visual {

// The family the built-in font is registered under.
inline constexpr std::string_view kChartFontFamily = "sans-serif";

// Registers the built-in font on the first call (later calls wait for it and
// return at once). A failure is kept and reported by chart_font_face.
void register_chart_font();

// The registered face of a family, or nothing with the reason in `error`
// ("Font loading error: ..."). The face lives for the whole process.
cairo_font_face_t* chart_font_face(std::string_view family, std::string& error);

}  // namespace brenlow::visual
