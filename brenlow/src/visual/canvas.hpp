#pragma once
// A small plotter over a cairo image surface: filled rectangles on whole
// pixels, polylines, polygons (opaque or translucent), filled circles and
// anchored text. Every failure is reported as text; after the first one the
// canvas draws nothing more.
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/visual/chart_image.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::visual {

struct Point {
    double x = 0;
    double y = 0;
};

enum class HAnchor : std::uint8_t { Left, Center, Right };
enum class VAnchor : std::uint8_t { Top, Center, Bottom };

// How a chart reports a failure of the canvas.
inline std::string backend_error(const std::string& description) { return "backend error: " + description; }

class Canvas {
public:
    static corvane::Result<Canvas, std::string> create(std::uint32_t width, std::uint32_t height);

    int width() const { return width_; }
    int height() const { return height_; }

    void fill(Rgb colour);
    // Columns x0..x1-1 and rows y0..y1-1 (empty when x1 <= x0 or y1 <= y0).
    void fill_rect(int x0, int y0, int x1, int y1, Rgb colour, double opacity = 1.0);
    void polyline(const std::vector<Point>& points, double stroke_width, Rgb colour);
    // Non-zero winding; `smooth` anti-aliases the edges.
    void polygon(const std::vector<Point>& points, Rgb colour, double opacity, bool smooth);
    void circle(Point centre, double radius, Rgb colour);

    // Text whose box (its advance wide, size_px / 1.24 high) is anchored at (x, y).
    struct TextBox {
        double width = 0;
        double height = 0;
    };
    corvane::Result<TextBox, std::string> measure(std::string_view text, std::string_view family, double size_px);
    corvane::Result<void, std::string> text(std::string_view text, double x, double y, std::string_view family,
                                            double size_px, HAnchor h, VAnchor v, Rgb colour);

    // "Drawing backend error: ..." once cairo has failed.
    corvane::Result<void, std::string> status() const;

    // The picture as rows of packed 8-bit red, green, blue.
    std::vector<std::uint8_t> rgb_bytes() const;

private:
    struct SurfaceDeleter {
        void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    };
    struct ContextDeleter {
        void operator()(cairo_t* c) const { cairo_destroy(c); }
    };

    Canvas(int width, int height, cairo_surface_t* surface, cairo_t* cr);
    corvane::Result<void, std::string> use_font(std::string_view family, double size_px);
    void set_colour(Rgb colour, double opacity);

    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface_;
    std::unique_ptr<cairo_t, ContextDeleter> cr_;
};

}  // namespace brenlow::visual
