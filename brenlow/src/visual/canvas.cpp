/*
 * Wraps a cairo image surface and its context in drawing calls that set the colour and edge mode
 * they need, so shapes do not depend on what was drawn before. Shape calls return nothing: cairo
 * keeps its first error in the context and ignores later drawing, and status() turns that error
 * into text. Both text calls go through use_font first, because the extents they read depend on
 * the current face and size. Once drawing is done, rgb_bytes flushes the surface and repacks its
 * pixels.
 */
#include "canvas.hpp"

#include <algorithm>
#include <cmath>

#include "chart_font.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::visual {

namespace {

// A text size of s px draws glyphs of s / 1.24 px to the em in a text box
// that high ("22 px text in a box of 17"); the baseline divides the box as
// the font's ascent and descent divide its line.
constexpr double kLineToEm = 1.24;

// Scales the ascent's share of the line to the box: ascent 15, descent 5 and a box of 16 give 16 *
// 15 / 20 = 12 px below the top. A font without height puts the baseline at the bottom of the box.
double baseline_in_box(const cairo_font_extents_t& fe, double box) {
    const double line = fe.ascent + fe.descent;
    return line > 0 ? box * fe.ascent / line : box;
}

std::string drawing_error(cairo_status_t status) {
    return std::string("Drawing backend error: ") + cairo_status_to_string(status);
}

}  // namespace

// Takes ownership of both handles. Members are destroyed in reverse order of declaration, so the
// context goes before the surface it draws on.
Canvas::Canvas(int width, int height, cairo_surface_t* surface, cairo_t* cr)
    : width_(width), height_(height), surface_(surface), cr_(cr) {}

corvane::Result<Canvas, std::string> Canvas::create(std::uint32_t width, std::uint32_t height) {
    // Tested before the casts to int, so a huge unsigned size cannot turn negative. 32767 is
    // cairo's own limit for a side of an image surface.
    if (width > 32767 || height > 32767) {
        return corvane::Err{drawing_error(CAIRO_STATUS_INVALID_SIZE)};
    }
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
    // On failure cairo returns an error object rather than null, so the status is what counts, and
    // the object is still destroyed.
    if (cairo_status_t s = cairo_surface_status(surface); s != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return corvane::Err{drawing_error(s)};
    }
    cairo_t* cr = cairo_create(surface);
    if (cairo_status_t s = cairo_status(cr); s != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return corvane::Err{drawing_error(s)};
    }
    return Canvas(static_cast<int>(width), static_cast<int>(height), surface, cr);
}

void Canvas::set_colour(Rgb colour, double opacity) {
    if (opacity >= 1.0) {
        cairo_set_source_rgb(cr_.get(), colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
    } else {
        cairo_set_source_rgba(cr_.get(), colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, opacity);
    }
}

void Canvas::fill(Rgb colour) {
    set_colour(colour, 1.0);
    cairo_paint(cr_.get());
}

void Canvas::fill_rect(int x0, int y0, int x1, int y1, Rgb colour, double opacity) {
    // cairo would fill a rectangle of negative width or height all the same, so reversed corners
    // have to be dropped here. Bars narrower than their insets rely on this.
    if (x1 <= x0 || y1 <= y0) return;
    cairo_t* cr = cr_.get();
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    set_colour(colour, opacity);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_fill(cr);
}

void Canvas::polyline(const std::vector<Point>& points, double stroke_width, Rgb colour) {
    if (points.size() < 2) return;
    cairo_t* cr = cr_.get();
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    set_colour(colour, 1.0);
    cairo_set_line_width(cr, stroke_width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
    // Stroking also clears the path, as cairo_fill does, so the next shape starts with an empty
    // one.
    cairo_stroke(cr);
}

void Canvas::polygon(const std::vector<Point>& points, Rgb colour, double opacity, bool smooth) {
    // Fewer than three points enclose no area.
    if (points.size() < 3) return;
    cairo_t* cr = cr_.get();
    cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    set_colour(colour, opacity);
    cairo_move_to(cr, points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void Canvas::circle(Point centre, double radius, Rgb colour) {
    cairo_t* cr = cr_.get();
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    set_colour(colour, 1.0);
    // cairo_arc draws a line from the current point to the start of the arc, and cairo_show_text
    // leaves such a point behind. A new sub-path drops it.
    cairo_new_sub_path(cr);
    cairo_arc(cr, centre.x, centre.y, radius, 0, 2 * M_PI);
    cairo_fill(cr);
}

// Sets face, size and rendering options on the context, where they stay until the next call. The
// face is borrowed from chart_font_face; cairo takes its own reference, so nothing is released
// here.
corvane::Result<void, std::string> Canvas::use_font(std::string_view family, double size_px) {
    std::string error;
    cairo_font_face_t* face = chart_font_face(family, error);
    if (!face) return corvane::Err{std::move(error)};
    cairo_t* cr = cr_.get();
    cairo_set_font_face(cr, face);
    // cairo expects the em size: a size_px of 24.8 gives an em of 20.
    cairo_set_font_size(cr, size_px / kLineToEm);
    // Fixed rendering options, so pictures do not depend on the host.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    // The context's status is sticky, so a failure in earlier drawing ends the call here too.
    if (cairo_status_t s = cairo_status(cr); s != CAIRO_STATUS_SUCCESS) {
        return corvane::Err{"Font loading error: " + std::string(cairo_status_to_string(s))};
    }
    return {};
}

corvane::Result<Canvas::TextBox, std::string> Canvas::measure(std::string_view text, std::string_view family,
                                                              double size_px) {
    if (auto r = use_font(family, size_px); !r) return corvane::Err{std::move(r.error())};
    // cairo answers invalid UTF-8 with a sticky error that would stop all later drawing, hence the
    // conversion first. The copy also supplies the terminating zero that a string_view need not
    // have.
    const std::string utf8 = corvane::util::to_utf8_lossy(text);
    cairo_text_extents_t te;
    cairo_font_extents_t fe;
    cairo_text_extents(cr_.get(), utf8.c_str(), &te);
    cairo_font_extents(cr_.get(), &fe);
    // The width is the pen advance, not the inked area, so trailing spaces count. The height
    // depends on size_px alone, whatever the text.
    return TextBox{te.x_advance, size_px / kLineToEm};
}

corvane::Result<void, std::string> Canvas::text(std::string_view text, double x, double y, std::string_view family,
                                                double size_px, HAnchor h, VAnchor v, Rgb colour) {
    if (auto r = use_font(family, size_px); !r) return corvane::Err{std::move(r.error())};
    // Comes after use_font, so an unusable font is reported even for empty text.
    if (text.empty()) return {};
    cairo_t* cr = cr_.get();
    const std::string utf8 = corvane::util::to_utf8_lossy(text);
    cairo_text_extents_t te;
    cairo_font_extents_t fe;
    cairo_text_extents(cr, utf8.c_str(), &te);
    cairo_font_extents(cr, &fe);
    // With an advance of 40 and x = 100, the text starts at 100, 80 or 60 for Left, Center or
    // Right.
    double left = x;
    if (h == HAnchor::Center) left = x - te.x_advance / 2;
    if (h == HAnchor::Right) left = x - te.x_advance;
    const double box = size_px / kLineToEm;
    double top = y;
    if (v == VAnchor::Center) top = y - box / 2;
    if (v == VAnchor::Bottom) top = y - box;
    // For size_px 24.8 the box is 20 high; centred on y = 50 its top is 40, and a font with three
    // quarters of its line above the baseline puts that at 55.
    const double baseline = top + baseline_in_box(fe, box);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    set_colour(colour, 1.0);
    cairo_move_to(cr, left, baseline);
    cairo_show_text(cr, utf8.c_str());
    return status();
}

corvane::Result<void, std::string> Canvas::status() const {
    if (cairo_status_t s = cairo_status(cr_.get()); s != CAIRO_STATUS_SUCCESS) return corvane::Err{drawing_error(s)};
    return {};
}

std::vector<std::uint8_t> Canvas::rgb_bytes() const {
    // cairo may still hold back drawing; the flush writes it to memory before the bytes are read
    // directly.
    cairo_surface_flush(surface_.get());
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_.get()));
    const auto w = static_cast<std::size_t>(width_);
    const auto h = static_cast<std::size_t>(height_);
    // Computed in size_t, because the largest canvas needs 3,221,028,867 bytes, more than a 32-bit
    // int holds.
    std::vector<std::uint8_t> out(w * h * 3);
    // Without pixel data the result keeps its full size and is all zeros, which is black.
    if (!data) return out;
    std::uint8_t* dst = out.data();
    for (std::size_t row = 0; row < h; ++row) {
        // Rows lie stride bytes apart, which may be more than 4 * w. Each RGB24 pixel is a
        // native-endian 32-bit word with an unused top byte, so shifting works for either byte
        // order: 0x00FF8000 gives 255, 128, 0.
        const auto* px = reinterpret_cast<const std::uint32_t*>(data + row * stride);
        for (std::size_t col = 0; col < w; ++col) {
            const std::uint32_t p = px[col];
            *dst++ = static_cast<std::uint8_t>(p >> 16);
            *dst++ = static_cast<std::uint8_t>(p >> 8);
            *dst++ = static_cast<std::uint8_t>(p);
        }
    }
    return out;
}

}  // namespace brenlow::visual
